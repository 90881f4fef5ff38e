#include "update/update.h"

#include <mutex>
#include <stdexcept>

#include "update/package_updater.h"

namespace update {

namespace {

std::mutex g_lock;
std::unique_ptr<TUpdater> g_updater;

}  // namespace

TUpdater* TUpdater::getInstance() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_updater) g_updater = std::make_unique<TPackageUpdater>();
    return g_updater.get();
}

void TUpdater::setInstance(std::unique_ptr<TUpdater> updater) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_updater = std::move(updater);
}

bool TFakeUpdater::check() {
    ++checks;
    checkedPriority = priority;
    checkedForce = force;
    if (!failure.empty()) throw std::runtime_error(failure);
    return newer;
}

}  // namespace update
