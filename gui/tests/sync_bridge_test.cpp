/*
 * Has a worker thread hand three calls to ko::syncExecute while the main thread spins an event
 * loop, then checks that all three ran and that the last one ran on the main thread.
 */
#include "gui/sync_bridge.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "base/sync.h"

TEST(QtSyncBridge, WorkerCallsRunOnTheMainThreadWhileTheEventLoopSpins) {
    ko::initSync();
    {
        ko::TQtSyncBridge bridge;
        const std::thread::id mainId = std::this_thread::get_id();
        QEventLoop loop;
        std::thread::id ranOn;
        int calls = 0;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            for (int i = 0; i < 3; ++i)
                ko::syncExecute(nullptr, [&](ko::TBase*) {
                    ranOn = std::this_thread::get_id();
                    ++calls;
                });
            finished = true;
            // Queued to the loop's own thread and sent after finished is set, so unless the timer
            // ended it, exec returns with finished already true.
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        // A guard against a hang: a missing wake-up fails rather than blocks.
        QTimer::singleShot(20000, &loop, [&loop] { loop.quit(); });
        loop.exec();
        if (!finished) ko::doneSync();  // frees the worker with ESyncCancelled
        worker.join();
        EXPECT_TRUE(finished);
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(ranOn, mainId);
    }
    ko::doneSync();
}
