// A web camera's window control: 640 x 480, it shows the live picture of
// the camera its core control opened (`ko::TWebCamControl`,
// devices/other/webcam_control.h). Given its camera number before it is
// first shown, it builds the core when its window is made: the core then
// enters the web-camera tables and the control is enabled; otherwise it
// stays disabled and shows nothing. `run` and `stop` start and end the
// frames; every frame is painted, turned right side up and fitted to the
// control.
#pragma once

#include <QImage>
#include <QWidget>
#include <mutex>

#include "devices/other/webcam_control.h"

class TWebCamControl2 : public QWidget {
public:
    explicit TWebCamControl2(QWidget* owner = nullptr);
    ~TWebCamControl2() override;

    // Before the window is made.
    void setIndex(int32_t number) { m_core.setIndex(number); }
    // Builds the core once (the window's first showing calls it).
    void CreateWindowHandle();
    int32_t run() { return m_core.run(); }
    int32_t stop() { return m_core.stop(); }

    ko::TWebCamControl& core() { return m_core; }
    // The frames painted so far.
    int32_t paintedFrames() const { return m_painted; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void take(const uint8_t* buffer, int32_t length);

    ko::TWebCamControl m_core;
    bool m_built = false;
    std::mutex m_lock;  // the picture, written on the source's thread
    QImage m_picture;
    bool m_posted = false;
    int32_t m_painted = 0;
};
