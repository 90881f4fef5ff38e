/*
 * One mutex guards both making and deleting the shared update object; a pointer handed out by
 * GetUpdate stops being valid once deleteUpdate has run.
 */
#include "app/update.h"

#include <memory>
#include <mutex>

namespace verdilux {

namespace {
std::mutex g_updateLock;
std::unique_ptr<update::TUpdate> g_update;
}  // namespace

update::TUpdate* GetUpdate() {
    std::lock_guard<std::mutex> hold(g_updateLock);
    if (!g_update) g_update = std::make_unique<update::TUpdate>();
    return g_update.get();
}

void deleteUpdate() {
    std::lock_guard<std::mutex> hold(g_updateLock);
    g_update.reset();
}

}  // namespace verdilux
