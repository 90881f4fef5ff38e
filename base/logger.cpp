#include "base/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "base/text.h"

namespace ko {

namespace {

using SinkList = std::vector<Logger*>;

// The sinks are read without a lock: a dispatch takes the current list as a
// snapshot, and a change publishes a new list. Removing a sink waits until no
// dispatch on another thread still walks a list that holds it, so its owner
// may delete it right afterwards.
struct Sinks {
    std::mutex change;  // serialises changes of the list
    std::mutex guard;   // guards the pointer itself, held only to copy or swap it
    std::shared_ptr<const SinkList> list = std::make_shared<const SinkList>();
};

Sinks& sinks() {
    static Sinks* s = new Sinks;  // lives for the whole process: loggers run during static destruction
    return *s;
}

thread_local int t_dispatchDepth = 0;

std::shared_ptr<const SinkList> snapshot() {
    std::lock_guard<std::mutex> g(sinks().guard);
    return sinks().list;
}

// The caller must not hold a snapshot of its own while publishing.
void publish(std::shared_ptr<const SinkList> next) {
    std::shared_ptr<const SinkList> old;
    {
        std::lock_guard<std::mutex> g(sinks().guard);
        old = std::exchange(sinks().list, std::move(next));
    }
    if (t_dispatchDepth > 0) return;  // called from inside a sink: cannot wait for ourselves
    while (old.use_count() > 1) std::this_thread::yield();
}

Logger& raiseErrorChannel() {
    static Logger* channel = new Logger("raiseError");
    return *channel;
}

const char* const kLevelNames[] = {"USER", "INFO", "DEBUG", "WARN", "ERROR"};

}  // namespace

const char* levelName(int level) { return (level >= 0 && level <= 4) ? kLevelNames[level] : "?"; }

void Logger::write(double time, int level, const std::string& name, const std::string& message) {
    dispatch(time, level, name, message);
}

#define VX_LOG_FORMATTED(method, level)                                  \
    void Logger::method(const char* format, ...) {                       \
        va_list ap;                                                      \
        va_start(ap, format);                                            \
        std::string text = types::vformat(format, ap);                   \
        va_end(ap);                                                      \
        write(now(), level, m_name, text);                               \
    }
VX_LOG_FORMATTED(user, LOG_USER)
VX_LOG_FORMATTED(info, LOG_INFO)
VX_LOG_FORMATTED(debug, LOG_DEBUG)
VX_LOG_FORMATTED(warn, LOG_WARN)
VX_LOG_FORMATTED(error, LOG_ERROR)
#undef VX_LOG_FORMATTED

void Logger::add(Logger* sink) {
    std::lock_guard<std::mutex> g(sinks().change);
    auto cur = snapshot();
    for (Logger* l : *cur)
        if (l == sink) return;
    auto next = std::make_shared<SinkList>(*cur);
    next->push_back(sink);
    cur.reset();
    publish(std::move(next));
}

void Logger::remove(Logger* sink) {
    std::lock_guard<std::mutex> g(sinks().change);
    auto cur = snapshot();
    auto next = std::make_shared<SinkList>(*cur);
    for (auto it = next->begin(); it != next->end(); ++it)
        if (*it == sink) {
            next->erase(it);
            cur.reset();
            publish(std::move(next));
            return;
        }
}

void Logger::dispatch(double time, int level, const std::string& name, const std::string& message) {
    std::shared_ptr<const SinkList> list = snapshot();
    ++t_dispatchDepth;
    for (Logger* sink : *list) {
        try {
            sink->write(time, level, name, message);
        } catch (...) {
            // a failing sink never breaks the caller's logging
        }
    }
    --t_dispatchDepth;
}

void freeLoggers() {
    SinkList doomed;
    {
        std::lock_guard<std::mutex> g(sinks().change);
        doomed = *snapshot();
        publish(std::make_shared<const SinkList>());
    }
    for (Logger* sink : doomed) delete sink;
}

void raiseError(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = types::vformat(format, ap);
    va_end(ap);
    raiseErrorChannel().error(text);
    throw Exception(text);
}

// ---- file sink -----------------------------------------------------------

TFileLogger::TFileLogger(const std::string& name) : Logger(name) { open(logDir()); }

TFileLogger::TFileLogger(const std::string& name, const std::string& folder) : Logger(name) { open(folder); }

TFileLogger::~TFileLogger() {
    if (m_file) std::fclose(static_cast<FILE*>(m_file));
}

void TFileLogger::open(const std::string& folder) {
    if (!makeDirs(folder, 0700)) return;
    ::chmod(folder.c_str(), 0700);
    const TDateParts t = decodeDateTime(now());
    const std::string stem =
        types::format("verdilux-%d-%02d-%02d %02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    for (int n = 1; n < 1000; ++n) {
        const std::string file = n == 1 ? stem + ".log" : types::format("%s-%d.log", stem.c_str(), n);
        const std::string path = joinPath(folder, file);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        FILE* f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            return;
        }
        // every line is flushed at once anyway: unbuffered, a long message is
        // one write to the file, not a buffer's worth, the middle and the rest
        std::setvbuf(f, nullptr, _IONBF, 0);
        m_file = f;
        m_path = path;
        return;
    }
}

std::string TFileLogger::formatLine(double time, int level, const std::string& name, const std::string& message) {
    const TDateParts t = decodeDateTime(time);
    const std::string stamp =
        types::format("%02d-%02d-%d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    // the message as it is, not through the formatter: a long one costs a copy
    // only, into room that also holds the line end a file sink adds
    std::string line = types::format("%s - [%s] - %s - ", stamp.c_str(), name.c_str(), levelName(level));
    line.reserve(line.size() + message.size() + 1);
    line += message;
    return line;
}

void TFileLogger::write(double time, int level, const std::string& name, const std::string& message) {
    if (!m_file) return;
    FILE* f = static_cast<FILE*>(m_file);
    std::string line = formatLine(time, level, name, message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);  // one call per line: stdio serialises concurrent writers
    std::fflush(f);
}

}  // namespace ko
