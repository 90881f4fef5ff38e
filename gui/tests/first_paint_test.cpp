#include "gui/first_paint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <vector>

namespace {

// A widget that counts its paints.
class TCounted : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// Serves the event loop until `done` answers true; false after a minute.
bool serveUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

TEST(FirstPaint, TellsOnceAfterTheFirstPaintInTheAwaitedState) {
    TCounted window;
    auto* child = new TCounted(&window);
    child->setGeometry(10, 10, 50, 50);
    window.resize(200, 100);
    bool ready = false;
    int told = 0, childPaintsWhenTold = -1;
    ko::afterFirstPaint(&window, [&ready] { return ready; },
                        [&] {
                            ++told;
                            childPaintsWhenTold = child->paints;
                        });
    window.show();
    ASSERT_TRUE(serveUntil([&] { return window.paints > 0; }));
    // drawn, but not yet as awaited
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 0);
    ready = true;
    const int before = child->paints;
    window.update();
    ASSERT_TRUE(serveUntil([&] { return told > 0; }));
    EXPECT_EQ(told, 1);
    // the whole window was drawn first, its children too
    EXPECT_GT(childPaintsWhenTold, before);
    window.update();
    const int paints = window.paints;
    ASSERT_TRUE(serveUntil([&] { return window.paints > paints; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 1);
}

// Counts the layout and polish requests that reach the watched objects.
class TRequests : public QObject {
public:
    int layouts = 0, polishes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        if (event->type() == QEvent::PolishRequest) ++polishes;
        return false;
    }
};

// Widgets made in a window that is shown (a page made at the deferred
// start) take their layout at once: the loop's next paint draws them where
// they stay, with no request left to lay the window out again.
TEST(FirstPaint, SettledLayoutsLeaveTheLoopNothingToLayOutAgain) {
    TCounted window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(serveUntil([&] { return window.paints > 0; }));
    auto* column = new QVBoxLayout(&window);
    TRequests requests;
    window.installEventFilter(&requests);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < 5; ++i) {
        buttons.push_back(new QPushButton(QStringLiteral("Button %1").arg(i), &window));
        buttons.back()->installEventFilter(&requests);
        column->addWidget(buttons.back());
        buttons.back()->show();
    }
    ko::settleLayouts();
    for (QPushButton* b : buttons) EXPECT_GT(b->height(), 0);
    const int layouts = requests.layouts, polishes = requests.polishes;
    const int paints = window.paints;
    window.update();
    ASSERT_TRUE(serveUntil([&] { return window.paints > paints; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.layouts, layouts);
    EXPECT_EQ(requests.polishes, polishes);
    window.removeEventFilter(&requests);
    for (QPushButton* b : buttons) b->removeEventFilter(&requests);
}

// A window that goes before its awaited paint takes the watch with it.
TEST(FirstPaint, AWindowThatGoesFirstTellsNothing) {
    int told = 0;
    {
        auto* window = new TCounted;
        ko::afterFirstPaint(window, [] { return true; }, [&told] { ++told; });
        delete window;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 0);
}

}  // namespace
