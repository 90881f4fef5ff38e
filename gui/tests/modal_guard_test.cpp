// The drivers of modal windows (gui/tests/modal.h) and the guard behind them
// (gui/testing/modal_guard.h): a wait answers the window it waits for even
// when it is made where a window that went was, a wait does not outlive its
// test, and a window nobody answers fails the test instead of holding it.
#include "gui/testing/modal_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "gui/tests/modal.h"

namespace {

// A file dialog's wait hands its window to the wait for the box after it,
// as the box that does not count; the box may be made at the address the
// closed window had (a plain build's allocator hands it out again), and is
// answered all the same.
TEST(ModalWaits, TheBoxMadeWhereTheClosedWindowWasIsAnswered) {
    // one place for either window, so that the box takes the dialog's address
    alignas(QDialog) alignas(QMessageBox) unsigned char place[std::max(sizeof(QDialog), sizeof(QMessageBox))];
    QString text;
    onNextModal([&text](QWidget* first) {
        onNextModal(
            [&text](QWidget* next) {
                auto* box = qobject_cast<QMessageBox*>(next);
                ASSERT_NE(box, nullptr) << vxtest::describeModal(next);
                text = box->text();
                box->accept();
            },
            first);
        static_cast<QDialog*>(first)->accept();
    });
    auto* dialog = new (place) QDialog;
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    dialog->~QDialog();
    auto* box = new (place) QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("made there"));
    box->exec();
    box->~QMessageBox();
    EXPECT_EQ(text, QStringLiteral("made there"));
}

// The waits a test leaves (its window never came) end with it: none
// answers the next test's window.
TEST(ModalWaits, AWaitLeftByATestIsGoneBeforeTheNextOne) {
    bool stale = false;
    onNextModal([&stale](QWidget* modal) {
        stale = true;
        static_cast<QDialog*>(modal)->reject();
    });
    vxtest::endModalWaits();  // as at the end of every test
    QString text;
    answerNextBox(text);
    QMessageBox::information(nullptr, QStringLiteral("Next"), QStringLiteral("the next test's box"));
    EXPECT_FALSE(stale);
    EXPECT_EQ(text, QStringLiteral("the next test's box"));
}

// A window that was answered and comes up again is answered again.
TEST(ModalWaits, AnswersAnswerAWindowShownAgain) {
    ModalAnswers answers(QMessageBox::No);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Again"), QStringLiteral("asked twice"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.exec(), int(QMessageBox::No));
    EXPECT_EQ(box.exec(), int(QMessageBox::No));
    EXPECT_EQ(answers.seen, (QStringList{QStringLiteral("? asked twice"), QStringLiteral("? asked twice")}));
}

// A modal window that nothing answers fails the running test once, naming
// its class and text, and is closed, so the test goes on: a box and a
// dialog that wait in their own loop, and a modal widget a caller's loop
// waits on until it closes.
TEST(ModalGuard, AWindowNobodyAnswersFailsTheTestNamingItAndIsClosed) {
    const struct {
        const char* what;
        std::function<std::unique_ptr<QWidget>()> make;
        const char* named;
    } cases[] = {
        {"a message box",
         [] {
             return std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Lost"),
                                                  QStringLiteral("nobody answers this"));
         },
         "QMessageBox titled \"Lost\" saying \"nobody answers this\""},
        {"a dialog",
         [] {
             auto dialog = std::make_unique<QDialog>();
             dialog->setObjectName(QStringLiteral("fmForgotten"));
             dialog->setWindowTitle(QStringLiteral("Settings"));
             return dialog;
         },
         "QDialog \"fmForgotten\" titled \"Settings\""},
        {"a modal widget",
         [] {
             auto widget = std::make_unique<QWidget>();
             widget->setWindowTitle(QStringLiteral("Progress"));
             widget->setWindowModality(Qt::ApplicationModal);
             return widget;
         },
         "QWidget titled \"Progress\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // short: the guard is what this test waits for
        vxtest::TModalGuard guard(std::chrono::milliseconds(300));
        std::unique_ptr<QWidget> window = c.make();
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            if (auto* dialog = qobject_cast<QDialog*>(window.get())) {
                dialog->exec();
            } else {
                window->show();
                // a bound only: the guard closes it long before
                const auto end = std::chrono::steady_clock::now() + vxtest::kModalLimit;
                while (window->isVisible() && std::chrono::steady_clock::now() < end)
                    QApplication::processEvents(QEventLoop::AllEvents, 50);
            }
        }
        EXPECT_FALSE(window->isVisible());
        ASSERT_EQ(failures.size(), 1);
        const std::string message = failures.GetTestPartResult(0).message();
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_NE(message.find("stood unanswered for more than 300 ms"), std::string::npos) << message;
    }
}

}  // namespace
