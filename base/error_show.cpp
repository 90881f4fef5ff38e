/*
 * Sends a failure text to the living hold's list, to the log when no box is installed, or to the
 * box on the main thread. One mutex guards the box, the flag and the kept texts.
 */
#include "base/error_show.h"

#include <mutex>

#include "base/logger.h"
#include "base/sync.h"

namespace verdilux {

namespace {
std::mutex g_lock;
TErrorShow g_show;
// a hold lives: the texts it keeps
bool g_holding = false;
std::vector<std::string> g_held;

ko::Logger& channel() {
    static ko::Logger log("ErrorShow");
    return log;
}
}  // namespace

void setErrorShow(TErrorShow show) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_show = std::move(show);
}

void ErrorShow(const std::string& text) {
    TErrorShow show;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_holding) {
            g_held.push_back(text);
            return;
        }
        // Copied so that the box runs with the lock released; held through a modal box, the lock
        // would stall other callers.
        show = g_show;
    }
    if (!show) {
        channel().warn("%s", text.c_str());
        return;
    }
    ko::syncExecute(nullptr, [&](ko::TBase*) { show(text); });
}

TErrorShowHold::TErrorShowHold() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_holding) return;
    g_holding = m_active = true;
}

TErrorShowHold::~TErrorShowHold() { release(); }

std::vector<std::string> TErrorShowHold::release() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!m_active) return {};
    // Clearing m_active too makes the destructor's release after this one return early.
    g_holding = m_active = false;
    std::vector<std::string> texts;
    texts.swap(g_held);
    return texts;
}

}  // namespace verdilux
