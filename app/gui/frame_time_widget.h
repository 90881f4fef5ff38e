// The time frame as a widget: the plain frame (app/live/frame_time.h) with
// its caption and three integer edits for hours, minutes and seconds, each
// followed by its unit. The values are the edits' own.
#pragma once

#include <QWidget>

#include "app/live/frame_time.h"

class QLabel;

namespace Lmedit {
class TIntEdit;
}

namespace verdilux {

class TFrameTimeWidget : public QWidget, public TFrameTime {
public:
    explicit TFrameTimeWidget(QWidget* parent = nullptr);
    ~TFrameTimeWidget() override;

    int32_t value(TPart part) const override;
    void setValue(TPart part, int32_t v) override;
    // The frame and every child control.
    void setEnabled(bool on) override;
    bool isEnabled() const { return TFrameTime::isEnabled(); }
    void setCaptions(const std::string& caption, const std::string& hours, const std::string& minutes,
                     const std::string& seconds) override;

    Lmedit::TIntEdit* edit(TPart part) const { return m_edits[part]; }

    // The design's size, taller where the font's texts are.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void placeParts();

    QSize m_size;
    QLabel* m_caption;
    Lmedit::TIntEdit* m_edits[3];
    QLabel* m_units[3];
};

}  // namespace verdilux
