#pragma once
// How a file that cannot be opened, read or written is told: the function
// that failed, the file and the system's reason (the text of the errno at
// the failure), in one form wherever the program touches files. The log
// keeps the whole text; a box shows a person the file and the reason only
// (`shownText`).
#include <cstdint>
#include <string>

namespace ko {

// Reads the whole regular file at the path, of at most `limit` bytes, into
// `bytes` without waiting for anything: a pipe or a device is opened
// without blocking and refused as no regular file, never read. Empty on
// success, else why in words: the system's reason ("No such file or
// directory", "Permission denied"), "it is a folder, not a file", "it is
// no regular file", or `tooLarge` for a file beyond the limit.
std::string readRegularFile(const std::string& path, int64_t limit, const std::string& tooLarge, std::string& bytes);

// "<who> -> Cannot open file '<path>' mode=<mode>: <reason>"; no reason
// where err is 0.
std::string cannotOpenText(const char* who, const std::string& path, const char* mode, int err);
// Raises PersistException with the text above.
[[noreturn]] void raiseCannotOpen(const char* who, const std::string& path, const char* mode, int err);
// "<who> -> Cannot write file '<path>': <reason>"; no reason where err is 0.
std::string cannotWriteText(const char* who, const std::string& path, int err);
[[noreturn]] void raiseCannotWrite(const char* who, const std::string& path, int err);
// "<who> -> Cannot read file '<path>': <reason>"; no reason where err is 0.
[[noreturn]] void raiseCannotRead(const char* who, const std::string& path, int err);

// The reason a text of `cannotOpenText` gives ("Permission denied"); empty
// where it gives none.
std::string openFailureReason(const std::string& message);

// The system's reason a text of the three forms above gives ("No space left
// on device"), or one of a folder or file "'<path>' cannot be made: <reason>",
// wherever it stands in a message; empty where it gives none.
std::string failureReason(const std::string& message);

// A failure's message as a box shows it to a person: without the names of
// the functions it came through ("TExpData::save -> ", at the start of the
// message or of a part after ": "), and a file's open mode in words
// ("mode=w" is "for writing"). The log keeps the message as raised. Read
// in one pass: a message of any length (a word of megabytes from a file)
// is shown.
std::string shownText(const std::string& message);

}  // namespace ko
