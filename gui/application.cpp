/*
 * Wraps event dispatch so that an exception leaving an event handler becomes a text reason for a
 * replaceable, mutex-guarded callback.
 */
#include "gui/application.h"

#include <cxxabi.h>

#include <exception>
#include <utility>

namespace ko {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Null when no application object exists or it is a plain QApplication.
TApplication* TApplication::instance() { return dynamic_cast<TApplication*>(QCoreApplication::instance()); }

void TApplication::setFailureHandler(TFailureHandler handler) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_failure = std::move(handler);
}

TApplication::TFailureHandler TApplication::failureHandler() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // The copy lets notify run the handler with the lock released, so a handler may itself call
    // setFailureHandler without deadlock.
    return m_failure;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (abi::__forced_unwind&) {
        // a thread that is being cancelled goes on ending
        throw;
    } catch (...) {
        const TFailureHandler handler = failureHandler();
        if (!handler) throw;
        std::string reason = "Unknown failure";
        try {
            // Rethrown to learn its type; anything not derived from std::exception keeps the
            // default reason.
            throw;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        handler(receiver, event, reason);
        // the event counts as handled: its handler ran, and failed
        return true;
    }
}

}  // namespace ko
