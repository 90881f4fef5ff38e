#include "base/stop_event.h"

#include <atomic>

namespace ko {

namespace {
// Controls live on the main thread, but a worker may read the flag through
// a variable's change handler; the count is atomic so such a read is clean.
std::atomic<int> g_stopCount{0};
}  // namespace

bool eventsStopped() { return g_stopCount.load() > 0; }

STOP_EVENT::STOP_EVENT() { ++g_stopCount; }

STOP_EVENT::~STOP_EVENT() { --g_stopCount; }

}  // namespace ko
