// The one-file log of the protocol generator program: one plain text file per
// run, replaced at every start, and the start-up of the base library's
// main-thread executor with the lines that mark it in that log.
#pragma once

#include <string>

namespace ko {

// Opens (replaces) the log file and writes its two head lines; 1 on success,
// 0 when the file cannot be opened (nothing is logged then). A symbolic link
// in place of the file is refused.
int logOpen(const char* fileName);
// printf-style; flushed at once. Nothing happens while no log is open; after
// logClose the text goes to standard output.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "LogFile terminated" and closes; the close's result, 0 when no log
// was open.
int logClose();

// The log file's path: "gen.log" in the current folder when that folder is
// writable, else in the per-user log folder (ko::logDir(), made when
// missing).
std::string genLogPath(const std::string& fileName = "gen.log");

// The main-thread executor, counted: the first call creates it, the last
// release frees it. Each call writes its line to the log.
void initSynchronize();
void doneSynchronize();

}  // namespace ko
