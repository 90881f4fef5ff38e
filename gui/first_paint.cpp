#include "gui/first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace ko {

namespace {

class TFirstPaint : public QObject {
public:
    TFirstPaint(QWidget* window, std::function<bool()> ready, std::function<void()> then)
        : QObject(window), m_window(window), m_ready(std::move(ready)), m_then(std::move(then)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen && (!m_ready || m_ready())) {
            m_seen = true;
            m_window->removeEventFilter(this);
            // the window's children are drawn in the same pass, after it
            QTimer::singleShot(0, this, [this] {
                if (m_then) m_then();
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget* m_window;
    std::function<bool()> m_ready;
    std::function<void()> m_then;
    bool m_seen = false;
};

}  // namespace

void settleLayouts() {
    // a layout that is served can post requests of its parents and of the
    // widgets it moves; a few rounds take the deepest pages' chains
    constexpr int kRounds = 10;
    for (int i = 0; i < kRounds; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

void afterFirstPaint(QWidget* window, std::function<bool()> ready, std::function<void()> then) {
    new TFirstPaint(window, std::move(ready), std::move(then));
}

}  // namespace ko
