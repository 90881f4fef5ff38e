// The application object of the window program and of the widget tests.
// It is the last boundary of the event loop: what a handler raises into the
// dispatch of an event (a timer's call, a queued call, a socket's, an event
// handler of any window or dialog) is handed to the failure handler the
// program sets, instead of ending the program. Without a failure handler the
// failure goes on into the loop as before.
//
// The toolkit's widget code is not built to be unwound: a failure that
// passes through it leaves that code's own clean-up undone (a leak, a
// widget's state half set). A command connected to a widget's signal
// therefore catches its failures in its own slot; this boundary keeps the
// program alive for whatever was not.
#pragma once

#include <QApplication>
#include <functional>
#include <mutex>
#include <string>

namespace ko {

class TApplication : public QApplication {
public:
    // The receiver of the event, the event, and why the handler failed.
    // Called on the receiver's thread.
    using TFailureHandler = std::function<void(QObject* receiver, QEvent* event, const std::string& reason)>;

    TApplication(int& argc, char** argv);

    // The running application object when it is a TApplication.
    static TApplication* instance();

    // The handler of failures that reach the event loop; empty: none.
    void setFailureHandler(TFailureHandler handler);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    TFailureHandler failureHandler() const;

    mutable std::mutex m_lock;
    TFailureHandler m_failure;
};

}  // namespace ko
