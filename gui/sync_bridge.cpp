#include "gui/sync_bridge.h"

#include <mutex>

#include "base/sync.h"

namespace ko {

// The hook may still be running in a worker while the bridge goes away: it
// posts only under the lock, and the destructor clears the receiver under the
// same lock before the object is destroyed.
struct TQtSyncBridge::State {
    std::mutex lock;
    QObject* receiver = nullptr;
};

TQtSyncBridge::TQtSyncBridge() : m_state(std::make_shared<State>()) {
    m_state->receiver = &m_receiver;
    std::shared_ptr<State> state = m_state;
    setSyncWakeup([state] {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->receiver)
            QMetaObject::invokeMethod(state->receiver, [] { processSyncRequests(); }, Qt::QueuedConnection);
    });
}

TQtSyncBridge::~TQtSyncBridge() {
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->receiver = nullptr;
    }
    setSyncWakeup({});
}

}  // namespace ko
