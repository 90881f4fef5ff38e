#include "gui/style_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace ko {

namespace {

class TStyleIconEngine : public QIconEngine {
public:
    TStyleIconEngine(QStyle* style, QStyle::StandardPixmap pixmap) : m_style(style), m_pixmap(pixmap) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Asked by every button's size hint: answered without reading the
    // files once the style is known to have the picture.
    bool isNull() override {
        if (m_made) return m_icon.isNull();
        return !m_style;
    }
    QString key() const override { return QStringLiteral("TStyleIconEngine"); }
    QIconEngine* clone() const override { return new TStyleIconEngine(*this); }

private:
    const QIcon& icon() {
        if (!m_made) {
            m_made = true;
            if (m_style) m_icon = m_style->standardIcon(m_pixmap);
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_pixmap;
    bool m_made = false;
    QIcon m_icon;
};

}  // namespace

QIcon styleIcon(const QWidget* widget, QStyle::StandardPixmap pixmap) {
    return QIcon(new TStyleIconEngine(widget->style(), pixmap));
}

}  // namespace ko
