// What the update progress window shows, kept apart from the window: the
// lines of the memo, the current message (the last line added) and whether
// the window is shown. The updater owns it; the window (update/gui/) reads it
// and is told of every change. Lines that arrive on other threads wait in a
// queue until the main thread takes them (`takeQueued`); the window's hook
// (`setWake`) asks the main thread to do that soon.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update {

class TProgressLines {
public:
    TProgressLines();

    // Any thread: a new last line, which becomes the current message. On the
    // main thread it is shown at once, from another thread it is queued.
    void addMessage(const std::string& text);
    // Any thread: replaces the last line with the current message, " ... "
    // and the percentage; from another thread it is queued after the lines
    // queued before it.
    void setProgress(int percent);
    // Main thread: moves the queued lines (and progress) into the memo and
    // tells of what changed on other threads; the count of lines.
    int takeQueued();
    void clear();
    void setVisible(bool visible);
    void setRunning(bool running);

    std::vector<std::string> lines() const;
    std::string currentMessage() const;
    bool isVisible() const;
    bool isRunning() const;
    bool onMainThread() const { return std::this_thread::get_id() == m_mainThread; }

    // Set by the window (main thread): called on the main thread after each
    // change; a change made on another thread is told there once the main
    // thread takes what was queued (`setWake`).
    std::function<void()> changed;
    void setWake(std::function<void()> wake);
    // Set by the program's GUI: lets the window repaint during long work
    // (processes pending window events). Empty: nothing.
    static inline std::function<void()> processEvents;

private:
    // a line, or (percent >= 0) a progress of the current message
    struct TQueued {
        std::string text;
        int percent = -1;
    };
    void queue(TQueued entry);
    // under the lock
    void take(const TQueued& entry);
    // under the lock: takes what other threads queued, in order; the count of
    // lines among it
    int takeQueuedLocked();
    void notify();

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<TQueued> m_queued;
    // a state changed on another thread (running, visible, cleared)
    bool m_changedAside = false;
    std::string m_current;
    bool m_visible = false;
    bool m_running = false;
    std::thread::id m_mainThread;
    std::function<void()> m_wake;
};

}  // namespace update
