// The window's command boundary behind the controls: what a timer's or a
// queued call's handler raises into the event loop is shown in the error
// box and logged, and the program's loop runs on.
#include "app/gui/window_command.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/logger.h"
#include "base/tests/test_util.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace {

// The boundary as the program sets it, for one test.
struct Boundary {
    Boundary() { installed = installCommandBoundary(); }
    ~Boundary() { removeCommandBoundary(); }
    bool installed = false;
};

// Runs the loop until the error box has come and gone; its text.
QString awaitErrorBox(const std::function<void()>& cause) {
    QString error;
    bool seen = false;
    onNextModal([&error, &seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        error = box->text();
        seen = true;
        box->accept();
    });
    cause();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 50);
    // the box's own loop has ended once its handler returned
    QApplication::processEvents();
    return error;
}

}  // namespace

TEST(WindowCommand, AFailureThatReachesTheEventLoopIsShownAndLoggedAndTheLoopRunsOn) {
    Boundary boundary;
    ASSERT_TRUE(boundary.installed);
    QWidget window;
    window.setObjectName(QStringLiteral("fmCase"));
    window.show();
    QTimer timer;
    timer.setObjectName(QStringLiteral("tmRefresh"));
    timer.setSingleShot(true);
    std::function<void()> timerHandler;
    QObject::connect(&timer, &QTimer::timeout, &window, [&timerHandler] { timerHandler(); });

    const struct {
        const char* name;
        std::function<void(std::function<void()> fail)> cause;
        std::function<void()> fail;
        const char* shown;
        const char* logged;
    } cases[] = {
        {"timer",
         [&](std::function<void()> fail) {
             timerHandler = fail;
             timer.start(0);
         },
         [] { throw std::runtime_error("Can not write /nonexistent/h.txt"); }, "Can not write /nonexistent/h.txt",
         "tmRefresh Timer -> Can not write /nonexistent/h.txt"},
        {"queued call",
         [&](std::function<void()> fail) { QMetaObject::invokeMethod(&window, fail, Qt::QueuedConnection); },
         [] { throw std::logic_error("no such area"); }, "no such area", "fmCase MetaCall -> no such area"},
        {"not a standard exception",
         [&](std::function<void()> fail) { QMetaObject::invokeMethod(&window, fail, Qt::QueuedConnection); },
         [] { throw 42; }, "Unknown failure", "fmCase MetaCall -> Unknown failure"},
    };
    for (const auto& c : cases) {
        vxtest::LogCapture log;
        EXPECT_EQ(awaitErrorBox([&] { c.cause(c.fail); }), c.shown) << c.name;
        EXPECT_EQ(log.count("TfmMain", c.logged, ko::LOG_ERROR), 1) << c.name;
        // the loop goes on serving what comes next
        bool served = false;
        QMetaObject::invokeMethod(&window, [&served] { served = true; }, Qt::QueuedConnection);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!served && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(served) << c.name;
        EXPECT_TRUE(window.isVisible()) << c.name;
    }
}

TEST(WindowCommand, AControlsFailingHandlerIsShownAndLoggedUnderTheControlsName) {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Save"), &window);
    button->setObjectName(QStringLiteral("btSaveSel"));
    auto* unnamed = new QPushButton(QStringLiteral("Load"), &window);
    int clicks = 0;
    connectCommand(button, &QPushButton::clicked, &window, [&clicks](bool checked) {
        EXPECT_FALSE(checked);
        ++clicks;
        throw std::runtime_error("Can not create /nonexistent/a.sel");
    });
    connectCommand(unnamed, &QPushButton::clicked, &window, [] { throw std::runtime_error("gone"); });
    const struct {
        QPushButton* control;
        const char* shown;
        const char* logged;
    } cases[] = {
        {button, "Can not create /nonexistent/a.sel", "btSaveSelClick -> Can not create /nonexistent/a.sel"},
        {unnamed, "gone", "QPushButtonClick -> gone"},
    };
    for (const auto& c : cases) {
        vxtest::LogCapture log;
        QString error;
        answerNextBox(error);
        // no boundary of the loop is needed: the handler's own catches it
        c.control->click();
        EXPECT_EQ(log.count("TfmMain", c.logged, ko::LOG_ERROR), 1) << c.logged;
        EXPECT_EQ(error, c.shown) << c.logged;
    }
    EXPECT_EQ(clicks, 1);
}

TEST(WindowCommand, AMenuItemAndAGestureOnAPageWidgetRunAsCommands) {
    QWidget page;
    QMenu menu(&page);
    QAction* item = addCommand(&menu, QStringLiteral("Export"), "Export1", &page,
                               [] { throw std::runtime_error("Can not create /nonexistent/t.txt"); });
    EXPECT_EQ(item->objectName(), "Export1");
    EXPECT_EQ(item->text(), "Export");
    EXPECT_EQ(menu.actions(), QList<QAction*>{item});
    // a key hook hands its key on, and its failure ends in the box
    std::function<void(char& key)> onKey = asCommand(&page, "edMax", [](char& key) {
        key = 0;
        throw std::runtime_error("not a number");
    });
    char key = 1;
    const struct {
        std::function<void()> run;
        const char* shown;
        const char* logged;
    } cases[] = {
        {[item] { item->trigger(); }, "Can not create /nonexistent/t.txt",
         "Export1Click -> Can not create /nonexistent/t.txt"},
        {[&] { onKey(key); }, "not a number", "edMaxClick -> not a number"},
    };
    for (const auto& c : cases) {
        vxtest::LogCapture log;
        QString error;
        answerNextBox(error);
        c.run();
        EXPECT_EQ(error, c.shown) << c.logged;
        EXPECT_EQ(log.count("TfmMain", c.logged, ko::LOG_ERROR), 1) << c.logged;
    }
    EXPECT_EQ(key, 0) << "the hook's own argument";
}
