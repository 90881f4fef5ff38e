// Queued main-thread calls in Qt's event loop. While a bridge exists, a
// worker's `ko::syncExecute` posts a queued invocation to the bridge's object
// on the main thread, whose event loop then runs `ko::processSyncRequests`
// between its other events. Make the bridge on the main thread right after
// `ko::initSync` and the application object; destroy it before either goes.
#pragma once

#include <QObject>
#include <memory>

namespace ko {

class TQtSyncBridge {
public:
    TQtSyncBridge();
    ~TQtSyncBridge();
    TQtSyncBridge(const TQtSyncBridge&) = delete;
    TQtSyncBridge& operator=(const TQtSyncBridge&) = delete;

    struct State;

private:
    QObject m_receiver;
    std::shared_ptr<State> m_state;
};

}  // namespace ko
