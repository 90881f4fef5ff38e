/*
 * Runs the external protocol compiler on a source text and turns its binary output into lists of
 * records and a pair of 16-bit words per time step. runCompiler comes first and fills stream;
 * parseOpcode then reads it record by record, takes the length from the latest event and lets
 * checkEvents and checkMacros build the step words and the joined macro bytes. The record objects
 * belong to TOpcode through raw pointers and are freed by clearEntries. Parse failures return 1
 * and leave their text in parseError.
 */
#include "protocol/opcode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/file_failure.h"
#include "base/logger.h"
#include "base/process.h"
#include "base/stream.h"
#include "base/text.h"
#include "config/folders.h"

namespace verdilux {

namespace {

ko::Logger& log() {
    static ko::Logger logger("TOpcode");
    return logger;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    va_list a;
    va_start(a, f);
    char buffer[512];
    vsnprintf(buffer, sizeof buffer, f, a);
    va_end(a);
    return buffer;
}

// Seconds to whole milliseconds, rounded. Times come from the record stream
// and may be anything: beyond +-9e15 s the count stays at +-9e18 ms (where
// the cast would be undefined), which every step count check then refuses.
int64_t toMilliseconds(double seconds) {
    constexpr double kLimit = 9.0e18;
    // The half makes the cast round: 0.0196 s gives 20.1 and becomes 20, where plain cutting would
    // give 19.
    const double ms = seconds * 1000 + 0.5;
    // NaN would pass both limit tests and reach the cast.
    if (std::isnan(ms)) return 0;
    if (ms >= kLimit) return int64_t(kLimit);
    if (ms <= -kLimit) return -int64_t(kLimit);
    return int64_t(ms);
}

template <class T>
void deleteAll(std::vector<T*>& v) {
    for (T* p : v) delete p;
    v.clear();
}

// The file must be new: an old one left by a crash is removed first (unlink
// never follows a link), and the open neither follows a link nor takes over
// a file that appeared meanwhile.
void writeTempFile(const std::string& path, const char* source) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) ko::raiseCannotOpen("TFStream::open", path, "w", errno);
    const size_t n = std::strlen(source);
    size_t done = 0;
    // A write may take fewer bytes than offered, so the loop continues from done; an interrupted
    // one has taken none and is repeated.
    while (done < n) {
        const ssize_t w = ::write(fd, source + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // errno is saved before close and unlink can change it. A write of 0 bytes sets no
            // error, so a full disk is reported.
            const int err = w < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(path.c_str());
            ko::raiseCannotWrite("TOpcode", path, err);
        }
        done += size_t(w);
    }
    ::close(fd);
}

}  // namespace

TOpcode::TOpcode() = default;

TOpcode::~TOpcode() { clearEntries(); }

void TOpcode::clearEntries() {
    deleteAll(events);
    deleteAll(macros);
    deleteAll(variables);
    deleteAll(sequences);
    deleteAll(strings);
}

std::string TOpcode::getTempPath() const {
    return joinPath(dataDir.empty() ? folders().getDataDir() : dataDir, "$$$code.$$$");
}

// Returns the compiler's exit code, or NOT_STARTED, TIMED_OUT or TOO_LARGE when there is none to
// use. Its error text ends up in stdErr and its records in stream. An exception from writeTempFile
// leaves here before a process exists.
int TOpcode::runCompiler(const char* source) {
    stream.clear();
    const std::string path = getTempPath();
    writeTempFile(path, source);

    std::vector<std::string> argv = compilerCommand;
    if (argv.empty()) argv.push_back(joinPath(getProgramDir(), "compiler"));
    // the arguments stay separate words: "$$" and blanks reach the compiler as written
    argv.insert(argv.end(), {"-i", includeDir, path});
    commandLine.clear();
    for (const std::string& a : argv) commandLine += (commandLine.empty() ? "" : " ") + ("\"" + a + "\"");

    int result = 0;
    {
        ko::TProcess process(true);
        if (!process.start(argv)) {
            stdErr = format("Cannot start the protocol compiler \"%s\": %s", argv[0].c_str(),
                            std::strerror(int(process.lastError())));
            log().error("%s", stdErr.c_str());
            result = NOT_STARTED;
        } else {
            std::string err;
            const auto started = std::chrono::steady_clock::now();
            bool timedOut = false, tooLarge = false;
            // Both pipes are emptied while the compiler runs, as a full pipe would block it and it
            // would never end.
            for (;;) {
                bool ended = process.wait(10) == 1;
                uint8_t buffer[4096];
                int n;
                while ((n = process.readError(buffer, sizeof buffer)) > 0) {
                    err.append(reinterpret_cast<char*>(buffer), size_t(n));
                    // Data just read may have more behind it, so the loop ends normally only after
                    // a pass that finds the process finished and both pipes empty.
                    ended = false;
                }
                while (!tooLarge && (n = process.read(buffer, sizeof buffer)) > 0) {
                    if (int64_t(stream.size()) + n > outputLimit) {
                        tooLarge = true;
                        break;
                    }
                    stream.insert(stream.end(), buffer, buffer + n);
                    ended = false;
                }
                if (tooLarge) {
                    process.kill();
                    process.wait(5000);
                    break;
                }
                if (ended) break;
                // A negative timeLimit switches the limit off.
                if (timeLimit >= 0 && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(timeLimit)) {
                    timedOut = true;
                    process.kill();
                    process.wait(5000);
                    break;
                }
            }
            stdErr = err;
            if (timedOut) {
                stdErr += format("The protocol compiler did not finish within %d s and was stopped.\n",
                                 (timeLimit + 999) / 1000);
                log().error("runCompiler -> time limit of %d ms reached", timeLimit);
                result = TIMED_OUT;
            } else if (tooLarge) {
                // A cut stream is dropped, so that parseOpcode cannot mistake it for a complete
                // one.
                stream.clear();
                stdErr += format("The protocol compiler wrote more than %d bytes of records and was stopped.\n",
                                 int(outputLimit));
                log().error("runCompiler -> more than %d bytes of records", int(outputLimit));
                result = TOO_LARGE;
            } else {
                result = process.getExitCode();
            }
        }
    }
    // the compiler names the file it read, a temporary copy of the source:
    // the source is named as the person knows it
    if (!sourceName.empty())
        for (size_t at = stdErr.find(path); at != std::string::npos; at = stdErr.find(path, at + sourceName.size()))
            stdErr.replace(at, path.size(), sourceName);
    log().debug("stderr:\n%s", stdErr.c_str());
    ::unlink(path.c_str());
    return result;
}

void TOpcode::report(const std::string& text) {
    if (onMessage) onMessage(text);
}

void TOpcode::failParse(const std::string& text) {
    parseError = text;
    report(text);
    log().error("%s", text.c_str());
}

// Times are sorted and turned into steps; NaN and infinity can be neither.
bool TOpcode::finiteTime(const char* record, double time, int32_t at) {
    if (std::isfinite(time)) return true;
    failParse(format("Record stream damaged: the %s record at %#.10x holds the time %g\n", record, at, time));
    return false;
}

// Asks for n bytes from readPos on. Comparing with the rest instead of adding to readPos keeps a
// huge n from overflowing. The offset of the record's type byte comes in as at, for the message.
bool TOpcode::need(int32_t n, const char* record, int32_t at) {
    const int32_t left = int32_t(stream.size()) - readPos;
    if (n <= left) return true;
    failParse(format("Record stream cut short: the %s record at %#.10x needs %d more bytes, %d left\n", record, at, n,
                     left));
    return false;
}

// Copies at most what is left and returns that count; a null destination only moves readPos. The
// parser calls need first, so there it gets the full count.
int32_t TOpcode::readBytes(void* destination, int32_t n) {
    const int32_t left = int32_t(stream.size()) - readPos;
    const int32_t count = std::max(0, std::min(n, left));
    if (destination && count) std::memcpy(destination, stream.data() + readPos, size_t(count));
    readPos += count;
    return count;
}

// The closing zero byte is consumed but not returned, which leaves readPos on the next field.
std::string TOpcode::readString() {
    std::string s;
    char c;
    while (readBytes(&c, 1) == 1 && c != 0) s += c;
    return s;
}

// Returns 0 on success and 1 on failure. Each record is a type byte followed by fields whose size
// depends on the type, so even unused records must be read over exactly to find the next type
// byte.
int TOpcode::parseOpcode() {
    log().debug("TOpcode::parseOpcode");
    try {
        clearEntries();
        stdErr.clear();
        parseError.clear();
        readPos = 0;
        const int32_t size = int32_t(stream.size());
        // a string must end with its zero byte inside the stream
        auto string = [&](const char* record, int32_t at, std::string& out) {
            const auto* begin = stream.data() + readPos;
            const void* zero = std::memchr(begin, 0, size_t(size - readPos));
            if (!zero) {
                failParse(format("Record stream cut short: the %s record at %#.10x has a name without its end\n",
                                 record, at));
                return false;
            }
            out = readString();
            return true;
        };
        while (readPos < size) {
            const int32_t at = readPos;
            uint8_t type = 0;
            readBytes(&type, 1);
            // The length of an unknown record cannot be known, so parsing cannot go on behind it.
            if (type > 10) {
                parseError = format("%#.2x unknown record in %#.10x \n", type, readPos);
                report(parseError);
                log().error("%#.2x unknown record in %#.10x ", type, readPos);
                return 1;
            }
            double time = 0;
            std::string name;
            switch (type) {
            case 0: {
                // 8 bytes of time and 4 of code, read one by one because the stream has no padding
                // between them.
                if (!need(12, "event", at)) return 1;
                int32_t code = 0;
                readBytes(&time, 8);
                readBytes(&code, 4);
                if (!finiteTime("event", time, at)) return 1;
                events.push_back(new TVxEvent(time, code));
                break;
            }
            case 1: {
                if (!need(10, "macro", at)) return 1;
                readBytes(&time, 8);
                if (!finiteTime("macro", time, at)) return 1;
                uint16_t n = 0;
                readBytes(&n, 2);
                if (!need(n, "macro", at)) return 1;
                const uint8_t* bytes = stream.data() + readPos;
                readBytes(nullptr, n);
                macros.push_back(new TVxMacro(time, bytes, n));
                break;
            }
            case 2:
            case 4:
                if (!need(4, "unused", at)) return 1;
                readBytes(nullptr, 4);
                break;
            case 3:
                if (!string("unused", at, name)) return 1;
                break;
            case 6:
                if (!string("unused", at, name) || !string("unused", at, name)) return 1;
                if (!need(4, "unused", at)) return 1;
                readBytes(nullptr, 4);
                break;
            case 7: {
                // The order matters: need counts from behind the name that string has consumed.
                if (!string("variable", at, name) || !need(8, "variable", at)) return 1;
                // The value is neither sorted nor turned into steps, so it needs no finiteTime
                // check.
                double value = 0;
                readBytes(&value, 8);
                variables.push_back(new TVxVar(name, value));
                break;
            }
            case 9:
                if (!string("check point", at, name) || !need(8, "check point", at)) return 1;
                readBytes(&time, 8);
                if (!finiteTime("check point", time, at)) return 1;
                strings.push_back(new TVxString(name, time));
                break;
            case 10: {
                if (!string("sequence", at, name) || !need(4, "sequence", at)) return 1;
                int32_t n = 0;
                readBytes(&n, 4);
                std::vector<double> values;
                if (n > 0) {
                    // n * 8 overflows from n = 268435456 on; INT32_MAX is asked for instead, which
                    // need refuses because the bytes already read leave less than that. The check
                    // comes before resize, so a damaged count cannot claim gigabytes.
                    if (!need(n > INT32_MAX / 8 ? INT32_MAX : n * 8, "sequence", at)) return 1;
                    values.resize(size_t(n));
                    readBytes(values.data(), n * 8);
                }
                // sorted below: NaN has no place in an order
                for (double v : values)
                    if (!finiteTime("sequence", v, at)) return 1;
                std::sort(values.begin(), values.end());
                sequences.push_back(new TVxSeq(name, values));
                break;
            }
            default:  // 5 and 8 carry nothing
                break;
            }
        }
        if (timeStep <= 0) {
            failParse(format("Error: the time step of %d ms is not positive.\n", timeStep));
            return 1;
        }
        length = getLength();
        // The + 2 covers the most checkEvents adds: 1 s at 20 ms is 50 steps, plus one is 51, made
        // even is 52.
        if (!std::isfinite(length) || toMilliseconds(length) / timeStep + 2 > MAX_STEPS) {
            failParse(format("Error: the protocol lasts %g s, more than %lld steps of %d ms.\n", length,
                             (long long)MAX_STEPS, timeStep));
            return 1;
        }
        checkEvents();
        // checkEvents counts the steps with bit 16 set. This failure is stored and logged but not
        // sent through report.
        if (frameCount == 0) {
            parseError = NO_FRAMES;
            log().warn("%s", NO_FRAMES);
            return 1;
        }
        checkMacros();
        return 0;
    } catch (const Exception& e) {
        failParse(e.Message + "\n");
        return 1;
    }
}

// The first of several variables with the same name counts; value stays untouched when there is
// none.
bool TOpcode::getVariable(const std::string& name, double& value) const {
    for (const TVxVar* v : variables)
        if (v->name == name) {
            value = v->value;
            return true;
        }
    return false;
}

bool TOpcode::getSequence(const std::string& name, std::vector<double>& values) const {
    for (const TVxSeq* s : sequences)
        if (s->name == name) {
            values = s->values;
            return true;
        }
    return false;
}

// Macros and check points do not count. Without events the length is 0.
double TOpcode::getLength() const {
    double l = 0;
    for (const TVxEvent* e : events)
        if (e->time > l) l = e->time;
    return l;
}

// Step i gets the state after all events up to i * timeStep. Needs a positive timeStep and the
// length set, as parseOpcode ensures. The loop ends with the last event, so the words from its
// step on stay 0.
void TOpcode::checkEvents() {
    std::sort(events.begin(), events.end(), [](const TVxEvent* a, const TVxEvent* b) { return a->time < b->time; });
    int64_t n = toMilliseconds(length) / timeStep + 1;
    if (n % 2) ++n;
    stepCount = int32_t(n);
    lowWords.assign(size_t(n), 0);
    highWords.assign(size_t(n), 0);
    frameCount = 0;
    auto warn = [&](const std::string& text) {
        report(text);
        log().warn("%s", text.c_str());
    };
    // An event off the grid is reported on each pass while it is the next
    // event, but at most this many times: one far beyond the event before it
    // would flood the messages with a copy per step (millions).
    constexpr int kMaxOffGridReports = 16;
    int offGridReports = 0;  // of events[j]
    // The lower half goes to lowWords and the upper half to highWords; bit 16 marks a frame.
    uint32_t state = 0;
    size_t j = 0;
    for (int64_t i = 0; i < n && j < events.size();) {
        const TVxEvent* e = events[j];
        const int64_t v = toMilliseconds(e->time);
        const int64_t start = i * timeStep;
        // Only set codes of the lower 16 bits are checked: at 20 ms steps such an event at 50 ms
        // leaves 10 and is off the grid, while a reset at that time is not reported.
        const bool offGrid = v % timeStep != 0 && e->code >= 0 && e->code <= 0xFFFF;
        // An event between two steps takes effect at the later one: with 20 ms steps and 50 ms,
        // until is 2 + 1 = 3, so steps 0 to 2 keep the old state and step 3 (60 ms) gets the new
        // one.
        if (start < v) {
            // the steps before the event keep the state: written in one go,
            // as a protocol may hold ten million of them
            const int64_t until = std::min(n, v / timeStep + (v % timeStep != 0 ? 1 : 0));
            for (int64_t k = i; offGrid && k < until && offGridReports < kMaxOffGridReports; ++k) {
                ++offGridReports;
                warn("Warning: Invalid time of event definition.");
            }
            if (state != 0) {  // the words start at 0
                std::fill(lowWords.begin() + i, lowWords.begin() + until, uint16_t(state & 0xFFFF));
                std::fill(highWords.begin() + i, highWords.begin() + until, uint16_t(state >> 16));
                if (state & 0x10000) frameCount += int32_t(until - i);
            }
            i = until;
        } else {
            if (offGrid && offGridReports++ < kMaxOffGridReports) warn("Warning: Invalid time of event definition.");
            const uint32_t code = uint32_t(e->code);
            uint32_t next;
            if (code & 0x10000000) {
                // The flag bit itself never enters state: only codes without it are set.
                next = state & ~code;
                if (next == state)
                    warn(format("Warning at time %g s: Attempting to reset bit which has been already reset.\n", e->time));
            } else {
                next = state | code;
                if (next == state)
                    warn(format("Warning at time %g s: Attempting to set bit which has been already set.\n", e->time));
            }
            state = next;
            // i stays, so further events due at this step are applied before its word is written.
            ++j;
            offGridReports = 0;
        }
    }
}

// Needs macros sorted by time. Neighbours are compared with macro i, not with each other: for 1.0,
// 1.00006 and 1.00012 s the count at 0 is 2.
int TOpcode::countEqualTimes(size_t i) const {
    int n = 1;
    for (size_t k = i + 1; k < macros.size() && std::fabs(macros[k]->time - macros[i]->time) <= 0.0001; ++k) ++n;
    return n;
}

void TOpcode::checkMacros() {
    macroSize = 0;
    if (macros.empty()) return;
    // Sorting comes first: countEqualTimes looks only at followers, and macroBytes is joined in
    // this order.
    std::sort(macros.begin(), macros.end(), [](const TVxMacro* a, const TVxMacro* b) { return a->time < b->time; });
    for (size_t i = 0; i < macros.size(); ++i) {
        macroSize += macros[i]->size;
        if (countEqualTimes(i) > 1) log().warn("Warning: Invalid time of macro definition");
    }
    macroBytes.clear();
    macroBytes.reserve(size_t(macroSize));
    for (const TVxMacro* m : macros) macroBytes.insert(macroBytes.end(), m->data.begin(), m->data.end());
}

}  // namespace verdilux
