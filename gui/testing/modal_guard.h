// Keeps a Qt test from waiting for ever on a modal window nobody answers (a
// box its driver took for another window, one no driver expected): every Qt
// test program runs one guard (gui/testing/qt_test_main.cpp), which fails
// the running test once the same modal window has stood for kModalLimit,
// naming the window, and closes it so that the test goes on to its end.
// A test never waits for the guard: its drivers answer a window within
// milliseconds, and the guard is only there for a fault.
//
// The waits a test sets up for the modal windows it expects (the timers of
// gui/tests/modal.h) hang on modalWaits(), whose children go at the end of
// every test: a wait whose window never came cannot answer a later test's
// window, nor write through the references it holds into a test that ended.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <string>

namespace vxtest {

// A driver answers within a few of its 5 ms polls; a minute covers a
// loaded two-core machine under a sanitizer many times over, so only a
// window that nothing answers stands this long.
inline constexpr std::chrono::seconds kModalLimit{60};

// The class, object name, title and (a message box's) text of a window,
// for a failure message.
std::string describeModal(const QWidget* modal);

// The parent of the timers with which a test waits for its modal windows;
// they are deleted when the test ends (by endModalWaits).
QObject& modalWaits();
void endModalWaits();

// Watches the active modal window while it lives (made after the
// application object, before the tests run; a guard's own test makes one
// with a shorter limit).
class TModalGuard : public QObject {
public:
    explicit TModalGuard(std::chrono::milliseconds limit = kModalLimit);
    ~TModalGuard() override;
    TModalGuard(const TModalGuard&) = delete;
    TModalGuard& operator=(const TModalGuard&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void look();
    void forget();

    std::chrono::milliseconds m_limit;
    QTimer m_timer;
    // guarded: a window made after this one went may get its address
    QPointer<QWidget> m_standing;
    std::chrono::steady_clock::time_point m_since;
};

}  // namespace vxtest
