/*
 * Takes bottom-up camera frames on the source's thread, flips them into an image and paints that
 * on the GUI thread, stretched to the widget. The first showing hooks up the frame callback and
 * builds the core, and destruction stops the source before unhooking it. A mutex guards the
 * picture and the flag saying that a repaint is already queued.
 */
#include "devices/gui/webcam_control2.h"

#include <QMetaObject>
#include <QPainter>
#include <cstring>

TWebCamControl2::TWebCamControl2(QWidget* owner) : QWidget(owner) {
    resize(640, 480);
    setEnabled(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TWebCamControl2::~TWebCamControl2() {
    // no frame reaches this window once the source stopped
    m_core.stop();
    m_core.setPreview(nullptr);
}

void TWebCamControl2::CreateWindowHandle() {
    if (m_built) return;
    m_built = true;
    m_core.setSize(width(), height());
    m_core.setPreview([this](int32_t, const uint8_t* buffer, int32_t length) { take(buffer, length); });
    setEnabled(m_core.build() == 0);
}

void TWebCamControl2::showEvent(QShowEvent* event) {
    CreateWindowHandle();
    QWidget::showEvent(event);
}

void TWebCamControl2::take(const uint8_t* buffer, int32_t length) {
    const int32_t w = m_core.width(), h = m_core.height();
    const int64_t rowBytes = int64_t(w) * 3;
    if (int64_t(length) != rowBytes * h) return;  // another size or format: nothing to show
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_picture.size() != QSize(w, h)) m_picture = QImage(w, h, QImage::Format_BGR888);
    // rows come bottom first
    for (int32_t i = 0; i < h; ++i) std::memcpy(m_picture.scanLine(h - 1 - i), buffer + rowBytes * i, size_t(rowBytes));
    if (m_posted) return;
    m_posted = true;
    // Widgets may be updated only on the GUI thread, so the repaint is queued there. Frames that
    // arrive before it runs replace the picture and share that one repaint.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void TWebCamControl2::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::lock_guard<std::mutex> hold(m_lock);
    m_posted = false;
    if (m_picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(rect(), m_picture);
    ++m_painted;
}
