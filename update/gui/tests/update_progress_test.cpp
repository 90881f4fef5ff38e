// The update progress window over its progress lines: the memo follows the
// lines, the window follows their visibility, lines from a worker thread
// arrive through the event loop, and closing is refused while one runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <thread>

#include "update/gui/update_progress.h"
#include "update/progress_lines.h"

using update::TfmUpdateProgress;
using update::TProgressLines;

namespace {

// Processes events until the condition holds or 20 s have passed.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

}  // namespace

TEST(UpdateProgressWindow, ShowsTheLinesAndTheProgressBehindTheLastOne) {
    auto lines = std::make_shared<TProgressLines>();
    TfmUpdateProgress form(lines);
    EXPECT_EQ(form.windowTitle(), "Update Progress");
    EXPECT_EQ(form.size(), QSize(666, 208));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form.memo()->isReadOnly());
    EXPECT_FALSE(form.isVisible());
    lines->setVisible(true);
    EXPECT_TRUE(form.isVisible());
    lines->addMessage("Open repository: verdilux at https://h/");
    lines->addMessage("Add package: core version: 1.0");
    lines->setProgress(65);
    lines->setProgress(100);
    EXPECT_EQ(form.memo()->toPlainText(),
              "Open repository: verdilux at https://h/\nAdd package: core version: 1.0 ... 100");
    lines->setVisible(false);
    EXPECT_FALSE(form.isVisible());
}

TEST(UpdateProgressWindow, LinesFromAWorkerArriveThroughTheEventLoop) {
    auto lines = std::make_shared<TProgressLines>();
    TfmUpdateProgress form(lines);
    std::thread([&] { lines->addMessage("from a worker"); }).join();
    EXPECT_TRUE(waitFor([&] { return form.memo()->toPlainText() == "from a worker"; }))
        << form.memo()->toPlainText().toStdString();
}

TEST(UpdateProgressWindow, ClosingIsRefusedWhileAnUpdateRuns) {
    auto lines = std::make_shared<TProgressLines>();
    auto form = std::make_unique<TfmUpdateProgress>(lines);
    lines->setVisible(true);
    lines->setRunning(true);
    EXPECT_FALSE(form->close());
    form->reject();  // Escape
    EXPECT_TRUE(form->isVisible());
    lines->setRunning(false);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(lines->isVisible());
    // the lines outlive the window and stop telling it
    form.reset();
    lines->addMessage("after the window");
    EXPECT_EQ(lines->currentMessage(), "after the window");
}

// A line said on the main thread (the failure's own line) while the
// worker's lines and progress still wait for the event loop comes after
// them: the progress stays behind the worker's line it belongs to.
TEST(UpdateProgressWindow, AMainThreadLineComesAfterTheWorkersQueuedOnes) {
    auto lines = std::make_shared<TProgressLines>();
    TfmUpdateProgress form(lines);
    std::thread([&] {
        lines->addMessage("Add package: core version: 1.0");
        for (int percent : {0, 50, 100}) lines->setProgress(percent);
    }).join();
    lines->addMessage("Update -> Can not download package core");
    EXPECT_EQ(form.memo()->toPlainText().toStdString(),
              "Add package: core version: 1.0 ... 100\nUpdate -> Can not download package core");
    lines->takeQueued();
    EXPECT_EQ(lines->lines(),
              (std::vector<std::string>{"Add package: core version: 1.0 ... 100", "Update -> Can not download package core"}));
}
