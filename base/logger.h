// Named loggers and sinks. A channel (`ko::Logger`) stamps each message with
// the local time, its level and its name and hands it to every registered
// sink; sinks are loggers that override `write`. `ko::TFileLogger` writes one
// new file per program start; `ko::raiseError` logs an error and throws it.
#pragma once

#include <string>

#include "base/datetime.h"
#include "base/exception.h"

namespace ko {

enum TLogLevel : int { LOG_USER = 0, LOG_INFO = 1, LOG_DEBUG = 2, LOG_WARN = 3, LOG_ERROR = 4 };

// Name written for a level number ("USER" ... "ERROR"); "?" outside 0-4.
const char* levelName(int level);

class Logger {
public:
    explicit Logger(const std::string& name) : m_name(name) {}
    virtual ~Logger() = default;
    virtual void write(double time, int level, const std::string& name, const std::string& message);

    const std::string& name() const { return m_name; }

    void user(const std::string& message) { write(now(), LOG_USER, m_name, message); }
    void info(const std::string& message) { write(now(), LOG_INFO, m_name, message); }
    void debug(const std::string& message) { write(now(), LOG_DEBUG, m_name, message); }
    void warn(const std::string& message) { write(now(), LOG_WARN, m_name, message); }
    void error(const std::string& message) { write(now(), LOG_ERROR, m_name, message); }

    void user(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Sink list: add (once), remove (does not delete), dispatch to all.
    static void add(Logger* sink);
    static void remove(Logger* sink);
    static void dispatch(double time, int level, const std::string& name, const std::string& message);

private:
    std::string m_name;
};

// Deletes every registered sink and leaves the list empty.
void freeLoggers();

[[noreturn]] void raiseError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// File sink: one new file per start in the per-user log folder, named
// "verdilux-<y>-<mm>-<dd> <hh>-<mm>-<ss>.log"; a second start in the same
// second gets "-2" (and so on) before ".log". The file is created
// exclusively and never through a symbolic link.
class TFileLogger : public Logger {
public:
    explicit TFileLogger(const std::string& name);
    // Same, in the given folder (tests, tools with a log folder of their own).
    TFileLogger(const std::string& name, const std::string& folder);
    ~TFileLogger() override;
    void write(double time, int level, const std::string& name, const std::string& message) override;

    static std::string formatLine(double time, int level, const std::string& name, const std::string& message);
    const std::string& path() const { return m_path; }
    bool isOpen() const { return m_file != nullptr; }

private:
    void open(const std::string& folder);
    std::string m_path;
    void* m_file = nullptr;  // FILE*
};

}  // namespace ko
