#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "base/platform.h"
#include "test_util.h"

namespace {

struct Line {
    int level;
    std::string name, message;
};

class Capture : public ko::Logger {
public:
    explicit Capture(std::vector<Line>* out) : Logger("capture"), m_out(out) {}
    // Several threads may log into the same sink at once.
    void write(double, int level, const std::string& name, const std::string& message) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_out->push_back({level, name, message});
    }
    std::vector<Line>* m_out;
    std::mutex m_mutex;
};

const std::regex kLine(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2} - \[([^\]]*)\] - (USER|INFO|DEBUG|WARN|ERROR) - (.*))");

}  // namespace

TEST(Logging, NoSinkDropsQuietly) {
    ko::freeLoggers();
    ko::Logger ch("Lonely");
    EXPECT_NO_THROW(ch.info("nobody listens %d", 1));
}

TEST(Logging, SinksAddOnceRemoveAndFree) {
    ko::freeLoggers();
    std::vector<Line> got;
    auto* sink = new Capture(&got);
    ko::Logger::add(sink);
    ko::Logger::add(sink);
    ko::Logger ch("TThread");
    ch.warn("w %s", "x");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, ko::LOG_WARN);
    EXPECT_EQ(got[0].name, "TThread");
    EXPECT_EQ(got[0].message, "w x");
    ko::Logger::remove(sink);
    ko::Logger::remove(sink);  // not listed any more: nothing happens
    ch.info("gone");
    EXPECT_EQ(got.size(), 1u);
    ko::Logger::add(sink);
    ko::freeLoggers();  // deletes the sink
    ch.info("after free");
    EXPECT_EQ(got.size(), 1u);
}

TEST(Logging, RaiseErrorLogsThenThrows) {
    ko::freeLoggers();
    std::vector<Line> got;
    ko::Logger::add(new Capture(&got));
    try {
        ko::raiseError("%d", 5);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "5");
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "raiseError");
    EXPECT_EQ(got[0].level, ko::LOG_ERROR);
    EXPECT_EQ(got[0].message, "5");
    ko::freeLoggers();
}

TEST(Logging, LineFormat) {
    ko::TDateParts p;
    p.year = 2026;
    p.month = 3;
    p.day = 7;
    p.hour = 9;
    p.minute = 5;
    p.second = 4;
    p.msec = 999;
    const double t = ko::encodeDateTime(p);
    EXPECT_EQ(ko::TFileLogger::formatLine(t, ko::LOG_INFO, "Main", "Init"), "07-03-2026 09:05:04 - [Main] - INFO - Init");
    const char* names[] = {"USER", "INFO", "DEBUG", "WARN", "ERROR"};
    for (int level = 0; level < 5; ++level) {
        std::smatch m;
        std::string line = ko::TFileLogger::formatLine(t, level, "X", "m");
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        EXPECT_EQ(m[2], names[level]);
    }
}

TEST(Logging, DateTimeRoundTrip) {
    ko::TDateParts p;
    p.year = 2000;
    p.month = 2;
    p.day = 29;
    p.hour = 23;
    p.minute = 59;
    p.second = 59;
    p.msec = 500;
    const double t = ko::encodeDateTime(p);
    EXPECT_NEAR(t, 36585.9999942, 1e-6);
    ko::TDateParts q = ko::decodeDateTime(t);
    EXPECT_EQ(q.year, 2000);
    EXPECT_EQ(q.month, 2);
    EXPECT_EQ(q.day, 29);
    EXPECT_EQ(q.second, 59);
    EXPECT_EQ(q.msec, 500);
    EXPECT_EQ(ko::decodeDateTime(0).year, 1899);
}

TEST(Logging, FileLoggerWritesFlushedLinesAndNeverOverwrites) {
    vxtest::TempDir dir;
    const std::string folder = dir / "log";
    auto* first = new ko::TFileLogger("verdilux.log", folder);
    auto* second = new ko::TFileLogger("verdilux.log", folder);  // same second: must not share a file
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(second->isOpen());
    EXPECT_NE(first->path(), second->path());
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(first->path()).filename().string(),
                                 std::regex(R"(verdilux-\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}(-\d+)?\.log)")));

    ko::freeLoggers();
    ko::Logger::add(first);
    ko::Logger ch("Main");
    ch.info("two\nlines");
    std::string text = vxtest::readFile(first->path());  // flushed at once
    EXPECT_NE(text.find("] - INFO - two\nlines\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ko::freeLoggers();
    delete second;
}

TEST(Logging, FileLoggerRefusesALinkInItsPlace) {
    vxtest::TempDir dir;
    const std::string folder = dir / "log";
    ko::makeDirs(folder, 0700);
    // Plant links under every name a start in the next seconds could choose.
    std::vector<std::string> planted;
    const ko::TDateParts t = ko::decodeDateTime(ko::now());
    for (int s = 0; s < 3; ++s) {
        ko::TDateParts q = t;
        q.msec = 0;
        const double when = ko::encodeDateTime(q) + s / 86400.0;
        const ko::TDateParts r = ko::decodeDateTime(when);
        std::string name = types::format("verdilux-%d-%02d-%02d %02d-%02d-%02d.log", r.year, r.month, r.day, r.hour,
                                         r.minute, r.second);
        std::filesystem::create_symlink(dir / "target", folder + "/" + name);
        planted.push_back(name);
    }
    ko::TFileLogger log("verdilux.log", folder);
    ASSERT_TRUE(log.isOpen());
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    EXPECT_FALSE(std::filesystem::is_symlink(log.path()));
}

TEST(Logging, ConcurrentLinesNeverInterleave) {
    vxtest::TempDir dir;
    auto* file = new ko::TFileLogger("verdilux.log", dir.path());
    ko::freeLoggers();
    ko::Logger::add(file);
    const std::string path = file->path();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            ko::Logger ch("T" + std::to_string(t));
            for (int i = 0; i < 200; ++i) ch.debug("message %d of thread %d", i, t);
        });
    // Sinks come and go while the others log.
    for (int i = 0; i < 50; ++i) {
        auto* extra = new Capture(new std::vector<Line>);
        ko::Logger::add(extra);
        ko::Logger::remove(extra);
        delete extra->m_out;
        delete extra;
    }
    for (auto& t : threads) t.join();
    ko::freeLoggers();
    std::istringstream in(vxtest::readFile(path));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    }
    EXPECT_EQ(n, 800);
}
