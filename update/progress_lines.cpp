#include "update/progress_lines.h"

namespace update {

TProgressLines::TProgressLines() : m_mainThread(std::this_thread::get_id()) {}

void TProgressLines::addMessage(const std::string& text) {
    if (!onMainThread()) {
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_queued.push_back(text);
            wake = m_wake;
        }
        if (wake) wake();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(text);
        m_current = text;
    }
    notify();
}

void TProgressLines::setProgress(int percent) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const std::string line = m_current + " ... " + std::to_string(percent);
        if (m_lines.empty())
            m_lines.push_back(line);
        else
            m_lines.back() = line;
    }
    notify();
}

int TProgressLines::takeQueued() {
    std::vector<std::string> queued;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        queued.swap(m_queued);
        for (const std::string& line : queued) {
            m_lines.push_back(line);
            m_current = line;
        }
    }
    if (!queued.empty()) notify();
    return int(queued.size());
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
    if (changed) changed();
}

}  // namespace update
