#include "base/error_show.h"

#include <mutex>

#include "base/logger.h"
#include "base/sync.h"

namespace verdilux {

namespace {
std::mutex g_lock;
TErrorShow g_show;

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
        show = g_show;
    }
    if (!show) {
        channel().warn("%s", text.c_str());
        return;
    }
    ko::syncExecute(nullptr, [&](ko::TBase*) { show(text); });
}

}  // namespace verdilux
