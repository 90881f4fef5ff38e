#include "base/file_failure.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/object.h"
#include "base/storage/safe_file.h"
#include "base/storage/tar_storage.h"
#include "base/stream.h"
#include "test_util.h"

using namespace ko;

// A file that cannot be opened, read or written, met through the readers
// and writers a person's commands use: the message says which file and the
// system's reason. A path below a regular file fails for root too.
TEST(FileFailure, EveryOpenThatFailsSaysTheFileAndTheSystemsReason) {
    vxtest::TempDir dir;
    std::ofstream(dir / "file") << "a file\n";
    const std::string below = dir / "file/x";
    const std::string missing = dir / "missing/x";
    const std::string notADirectory = std::strerror(ENOTDIR);
    const std::string noEntry = std::strerror(ENOENT);
    const std::string socket = dir / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(listener);
    const struct {
        const char* what;
        std::function<void()> run;
        std::string message;
    } cases[] = {
        {"file stream, read", [&] { TFStream f(below, "r"); },
         "TFStream::open -> Cannot open file '" + below + "' mode=r: " + notADirectory},
        {"file stream, write", [&] { TFStream f(missing, "w"); },
         "TFStream::open -> Cannot open file '" + missing + "' mode=w: " + noEntry},
        // a socket is there, but no file opens on it
        {"archive, read", [&] { TTarStorage().openRead(socket); },
         "TFStream::open -> Cannot open file '" + socket + "' mode=r: " + std::strerror(ENXIO)},
        {"whole-file save", [&] { writeFileSafely(below, "text"); },
         "TSafeFile::create -> Cannot open file '" + below + "' mode=w: " + notADirectory},
        // a device is never replaced by a file
        {"whole-file save onto a device", [&] { writeFileSafely("/dev/full", "x"); },
         "TSafeFile::create -> Cannot open file '/dev/full' mode=w: not a regular file"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, c.message) << c.what;
        }
    }
}

// What a box shows of a failure: the file and the reason in words, without
// the functions the failure passed through and without the open mode's code.
TEST(FileFailure, ABoxShowsTheFileAndTheReasonWithoutInternalNames) {
    const struct {
        std::string raised;
        std::string shown;
    } cases[] = {
        {"TSafeFile::create -> Cannot open file '/d/exp.tar' mode=w: Not a directory",
         "Cannot open file '/d/exp.tar' for writing: Not a directory"},
        {"TFStream::open -> Cannot open file '/d/secret.p' mode=r: Permission denied",
         "Cannot open file '/d/secret.p' for reading: Permission denied"},
        {"TFStream::open -> Cannot open file '/d/a' mode=r+: Permission denied",
         "Cannot open file '/d/a' for reading and writing: Permission denied"},
        // a chain, after the words that say what failed
        {"Can not save /d/exp.tar: TExpData::save -> saveActualSettings -> TSafeFile::write -> Cannot write file "
         "'/d/exp.tar': No space left on device",
         "Can not save /d/exp.tar: Cannot write file '/d/exp.tar': No space left on device"},
        {"raiseMeasureStart() -> exception", "exception"},
        {"meSaveTarClick -> first\nTFStream::open -> second", "first\nsecond"},
        {"TScmCore::~TScmCore -> gone", "gone"},
        {"TXmlReader:create --> stream is empty", "stream is empty"},
        {"Can not open /d/a.tar: TTarStorage::readIndex -> '/d/a.tar' is not an archive file",
         "Can not open /d/a.tar: '/d/a.tar' is not an archive file"},
        {"first -> second -> third", "third"},
        // nothing left to show: the message as it is
        {"TExpData::save -> ", "TExpData::save -> "},
        // words that only look alike stay
        {"Export as AVI -> '/d/a.avi' is the archive of the open experiment",
         "Export as AVI -> '/d/a.avi' is the archive of the open experiment"},
        {"Can not find: cfg.a -> b", "Can not find: cfg.a -> b"},
        {"the value 'mode=w' is wrong", "the value 'mode=w' is wrong"},
        {"a 'name' mode=", "a 'name' mode="},
        {"", ""},
        {"Cannot open file 'C:\\x' mode=", "Cannot open file 'C:\\x' mode="},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.raised), c.shown) << c.raised;
}

// The reason a failed open gives, for a caller that words the rest itself.
TEST(FileFailure, TheReasonOfAFailedOpen) {
    EXPECT_EQ(openFailureReason(cannotOpenText("TFStream::open", "/d/a: b", "r", EACCES)), std::strerror(EACCES));
    EXPECT_EQ(openFailureReason(cannotOpenText("TFStream::open", "/d/a", "r", 0)), "");
    EXPECT_EQ(openFailureReason("Can not find data.xml"), "");
    EXPECT_EQ(cannotWriteText("TSafeFile::write", "/d/a", ENOSPC),
              std::string("TSafeFile::write -> Cannot write file '/d/a': ") + std::strerror(ENOSPC));
}

// The system's reason of any file failure, wherever the text carries it:
// what a caller tells a person in its own words beside the file it names.
TEST(FileFailure, TheReasonOfAnyFileFailure) {
    const struct {
        std::string raised;
        std::string reason;
    } cases[] = {
        {"writeRecoveryText -> the text for 'a.p' is not written in '/d': " +
             cannotWriteText("TSafeFile::write", "/d/.vxtmp.1.a.p.000001", ENOSPC),
         std::strerror(ENOSPC)},
        {cannotOpenText("TSafeFile::create", "/d/it's here", "w", EACCES), std::strerror(EACCES)},
        {"TRecoveryFile -> the folder '/d/Documents' cannot be made: File exists", "File exists"},
        {cannotWriteText("TSafeFile::write", "/d/a", 0), ""},
        {"Can not find data.xml", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failureReason(c.raised), c.reason) << c.raised;
}

// A failure may quote a long word from outside (a class name read from a
// file runs to its first zero byte): it is shown and its reason found.
TEST(FileFailure, ALongQuotedWordIsShownWhole) {
    const std::string word(1 << 20, 'A');
    EXPECT_EQ(shownText("TStream::loadObject -> Expect TByteMatrix receive " + word),
              "Expect TByteMatrix receive " + word);
    EXPECT_EQ(shownText(word + "::" + word + " -> gone"), "gone");
    EXPECT_EQ(failureReason(cannotWriteText("TSafeFile::write", "/d/" + word, ENOSPC)), std::strerror(ENOSPC));
    EXPECT_EQ(failureReason("Cannot open file '" + word), "");
}

namespace {

// The reason as the rule says it, read the slow way: from every verb, the
// last quote of its line that a reason follows.
std::string reasonTheSlowWay(const std::string& m) {
    const auto starts = [&m](size_t at, const std::string& part) { return m.compare(at, part.size(), part) == 0; };
    const auto reasonEnd = [&](size_t at) {
        if (!starts(at, ": ")) return at;
        const size_t end = std::min(m.find('\n', at + 2), m.size());
        return end > at + 2 ? end : at;
    };
    for (size_t at = 0; at < m.size(); ++at) {
        if (starts(at, "' cannot be made"))
            if (const size_t end = reasonEnd(at + 16); end != at + 16) return m.substr(at + 18, end - at - 18);
        size_t open = at;
        for (const std::string verb : {"Cannot open file '", "Cannot read file '", "Cannot write file '"})
            if (starts(at, verb)) open = at + verb.size();
        if (open == at) continue;
        const size_t lineEnd = std::min(m.find('\n', open), m.size());
        for (size_t quote = lineEnd; quote-- > open;) {
            if (m[quote] != '\'') continue;
            size_t from = quote + 1;
            if (starts(from, " mode=")) {
                size_t mode = from + 6;
                while (mode < lineEnd && std::strchr("rwab+t", m[mode]) && m[mode] != '\0') ++mode;
                if (mode > from + 6 && reasonEnd(mode) != mode) from = mode;
            }
            if (const size_t end = reasonEnd(from); end != from) return m.substr(from + 2, end - from - 2);
        }
    }
    return "";
}

}  // namespace

// A text of many failures (a peer's reply, a log quoted whole) is read in
// one pass: the reason a megabyte of verbs on one line and on many lines
// gives, and the same reason as the rule read the slow way for texts put
// together from the pieces the rule looks at.
TEST(FileFailure, TheReasonOfATextOfManyFailures) {
    const std::string verb = "Cannot open file '";
    std::string line;
    while (line.size() < (1u << 20)) line += verb;
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {line, ""},
        {line + "a' mode=r: Permission denied", "Permission denied"},
        {line + "a': Permission denied\n" + line, "Permission denied"},
        {line + "\n" + line + "a' mode=w: No space left on device", "No space left on device"},
        {line + "a' mode=w: \n" + line, ""},
        {line + "'/d' cannot be made: File exists\n" + line, "File exists"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureReason(c.text), c.reason) << c.text.substr(c.text.size() - 60);

    const std::vector<std::string> pieces = {"Cannot open file '", "Cannot read file '", "Cannot write file '",
                                             "'", "' mode=", "rw", "+", ": ", "\n", "x", "a'b", " cannot be made",
                                             "Permission denied", " "};
    std::mt19937 random(1);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = int(random() % 12); n > 0; --n) text += pieces[random() % pieces.size()];
        ASSERT_EQ(failureReason(text), reasonTheSlowWay(text)) << text;
    }
}

// The bound of the one pass is the size, not a clock: a line of 64 MiB of
// verbs, each one's quote without a reason after it, is read at once in one
// pass (a pass through 64 MiB), where a pass that looked for the reason
// once per verb (3.7 M verbs, each scanning the rest of the line) would not
// end within the test program's time under CTest.
TEST(FileFailure, TheReasonOfALineOfSixtyFourMebibytesOfFailures) {
    const std::string verb = "Cannot read file '";
    std::string line;
    line.reserve((64u << 20) + 64);
    while (line.size() < (64u << 20)) line += verb;
    EXPECT_EQ(failureReason(line), "");
    line += "a': Input/output error";
    EXPECT_EQ(failureReason(line), "Input/output error");
}
