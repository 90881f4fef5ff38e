/*
 * Keeps one process-wide log stream and one count of executor users, each behind its own mutex, so
 * that threads neither mix their log lines nor lose a count. Where a line goes follows from g_sink
 * and g_log together: nowhere at first, to the file once logOpen succeeds, to standard output
 * after logClose. genLogPath only works out a path, which the caller hands to logOpen.
 */
#include "tools/stepsmith/gen_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/platform.h"
#include "base/sync.h"
#include "base/version.h"

namespace ko {

namespace {

enum class Sink { NONE, FILE, STDOUT };

std::mutex g_logMutex;
FILE* g_log = nullptr;
Sink g_sink = Sink::NONE;

std::mutex g_syncMutex;
int g_syncUsers = 0;

}  // namespace

int logOpen(const char* fileName) {
    std::lock_guard<std::mutex> hold(g_logMutex);
    if (g_log) {
        std::fclose(g_log);
        g_log = nullptr;
    }
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    g_log = ::fdopen(fd, "w");
    // The stream owns the descriptor only once fdopen succeeds, so after a failure the descriptor
    // is still ours to close.
    if (!g_log) {
        ::close(fd);
        return 0;
    }
    g_sink = Sink::FILE;

    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[64];
    // tm_mon counts from 0 and tm_year from 1900: tm_mon 2 picks "Mar", tm_year 100 prints 2000.
    std::snprintf(date, sizeof date, "%s %s %02d %02d:%02d:%02d %4d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    std::fprintf(g_log, "LogFile created: %s\n", date);
    std::string exe = programPath();
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) exe.erase(0, slash + 1);
    std::fprintf(g_log, "Program: %s    Version: %s\n", exe.c_str(), TFileInfo().getValue("FileVersion").c_str());
    std::fflush(g_log);
    return 1;
}

void logPrintf(const char* format, ...) {
    std::lock_guard<std::mutex> hold(g_logMutex);
    FILE* out = g_sink == Sink::FILE ? g_log : g_sink == Sink::STDOUT ? stdout : nullptr;
    if (!out) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}

int logClose() {
    std::lock_guard<std::mutex> hold(g_logMutex);
    int result = 0;
    if (g_log) {
        std::fputs("LogFile terminated", g_log);
        result = std::fclose(g_log);
        g_log = nullptr;
    }
    g_sink = Sink::STDOUT;
    return result;
}

std::string genLogPath(const std::string& fileName) {
    // The folder is tested, not the file. The name returned is relative, so the current folder
    // must stay the same until logOpen.
    if (::access(".", W_OK) == 0) return fileName;
    // The per-user folder may not exist yet on a first run.
    const std::string dir = logDir();
    makeDirs(dir, 0700);
    return joinPath(dir, fileName);
}

void initSynchronize() {
    logPrintf("init synchronize\n");
    // logPrintf has released g_logMutex by now, so the two mutexes are not held together here.
    std::lock_guard<std::mutex> hold(g_syncMutex);
    if (g_syncUsers++ == 0) initSync();
}

void doneSynchronize() {
    logPrintf("done synchronize\n");
    std::lock_guard<std::mutex> hold(g_syncMutex);
    // A release without a matching start leaves the count at 0 and frees nothing.
    if (g_syncUsers > 0 && --g_syncUsers == 0) doneSync();
}

}  // namespace ko
