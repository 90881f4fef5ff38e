#include "update/progress_lines.h"

#include <utility>

namespace update {

TProgressLines::TProgressLines() : m_mainThread(std::this_thread::get_id()) {}

void TProgressLines::queue(TQueued entry) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queued.push_back(std::move(entry));
        wake = m_wake;
    }
    if (wake) wake();
}

void TProgressLines::take(const TQueued& entry) {
    if (entry.percent < 0) {
        m_lines.push_back(entry.text);
        m_current = entry.text;
        return;
    }
    const std::string line = m_current + " ... " + std::to_string(entry.percent);
    if (m_lines.empty())
        m_lines.push_back(line);
    else
        m_lines.back() = line;
}

void TProgressLines::addMessage(const std::string& text) {
    if (!onMainThread()) {
        queue({text, -1});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // what other threads queued came first, and keeps its place
        takeQueuedLocked();
        take({text, -1});
    }
    notify();
}

void TProgressLines::setProgress(int percent) {
    if (percent < 0) percent = 0;
    if (!onMainThread()) {
        queue({{}, percent});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        takeQueuedLocked();
        take({{}, percent});
    }
    notify();
}

int TProgressLines::takeQueuedLocked() {
    std::vector<TQueued> queued;
    queued.swap(m_queued);
    int lines = 0;
    for (const TQueued& entry : queued) {
        take(entry);
        lines += entry.percent < 0;
    }
    return lines;
}

int TProgressLines::takeQueued() {
    int lines = 0;
    bool took = false, changedAside = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        took = !m_queued.empty();
        lines = takeQueuedLocked();
        changedAside = std::exchange(m_changedAside, false);
    }
    if (took || changedAside) notify();
    return lines;
}

void TProgressLines::setWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_wake = std::move(wake);
}

void TProgressLines::clear() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
        m_queued.clear();
        m_current.clear();
    }
    notify();
}

void TProgressLines::setVisible(bool visible) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_visible = visible;
    }
    notify();
}

void TProgressLines::setRunning(bool running) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_running = running;
    }
    notify();
}

std::vector<std::string> TProgressLines::lines() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

std::string TProgressLines::currentMessage() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_current;
}

bool TProgressLines::isVisible() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_visible;
}

bool TProgressLines::isRunning() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_running;
}

void TProgressLines::notify() {
    if (onMainThread()) {
        if (changed) changed();
        return;
    }
    // the window is the main thread's: it is told there
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_changedAside = true;
        wake = m_wake;
    }
    if (wake) wake();
}

}  // namespace update
