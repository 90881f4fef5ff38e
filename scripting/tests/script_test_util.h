// Helpers of the script manager's tests: the program's start and exit order
// around each test (main-thread calls served by this thread, the job pool),
// settings and documents in a fresh folder, a plain editor and console, and
// a listener that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/factory.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/error_show.h"
#include "scheme/value.h"
#include "scripting/script_manager.h"
#include "base/tests/test_util.h"

namespace scripttest {

inline std::string operator/(const std::string& a, const std::string& b) { return a + "/" + b; }

class PlainEditor : public verdilux::TLineEditor {
public:
    std::string content;
    bool modified = false;
    int lineCount() const override { return int(lines().size()); }
    std::string line(int i) const override { return lines().at(size_t(i)); }
    void setLine(int, const std::string&) override {}
    void insertLine(int, const std::string&) override {}
    void deleteLine(int) override {}
    std::string text() const override { return content; }
    void setText(const std::string& t) override { content = t; }
    void setModified(bool m) override { modified = m; }
    bool isModified() const override { return modified; }

private:
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < content.size()) {
            size_t nl = content.find('\n', at);
            if (nl == std::string::npos) nl = content.size();
            out.push_back(content.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
};

class PlainConsole : public verdilux::TMessageView {
public:
    std::string text;
    int clears = 0;
    void clear() override {
        text.clear();
        ++clears;
    }
    void append(const std::string& t) override { text += t; }
    void addLine(const std::string& t) override { text += t + "\r\n"; }
};

// A listener of runs that keeps what it was told.
struct Recorder : verdilux::TScriptCallback {
    Recorder() {
        onStart = [this] { ++starts; };
        onEnd = [this](scm::TScmBase* result) {
            ends.push_back(result);
            endTexts.push_back(result ? result->toString() : "<none>");
            endTypes.push_back(result ? result->type : -1);
        };
        onProgress = [this](const std::string& text) { progress.push_back(text); };
    }
    int starts = 0;
    std::vector<scm::TScmBase*> ends;
    // the values are the collector's: only constants stay after the end
    std::vector<std::string> endTexts;
    std::vector<int> endTypes;
    std::vector<std::string> progress;
};

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "scripts");
        std::filesystem::create_directories(dir / "docs");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
        ko::initSync();
        ko::TFactories::instance();
        ko::initThreads();
        verdilux::setErrorShow([this](const std::string& text) { boxes.push_back(text); });
    }
    void TearDown() override {
        manager.reset();
        verdilux::setErrorShow(nullptr);
        ko::shutdownFactories();
        ko::stopThreads();
        ko::freeThreads();
        ko::freeFactories();
        ko::doneSync();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    // The manager over the test's scripts folder, bound to the plain
    // editor and console, with the recorder listening.
    verdilux::TScriptManager& make() {
        manager = std::make_unique<verdilux::TScriptManager>(dir / "scripts");
        manager->setControls(&editor, &console);
        manager->addCallback(&recorder);
        return *manager;
    }

    template <class Pred>
    static void pumpUntil(Pred done) {
        while (!done()) ko::pumpSyncRequests(5);
    }
    // Runs the text and serves the run's calls until its end was told.
    void runToEnd(const std::string& text) {
        const size_t before = recorder.ends.size();
        ASSERT_TRUE(manager->run(text));
        pumpUntil([&] { return recorder.ends.size() > before; });
    }
    void startAndWaitForStart(const std::string& text) {
        const int before = recorder.starts;
        ASSERT_TRUE(manager->run(text));
        pumpUntil([&] { return recorder.starts > before; });
    }
    // Starts an endless script and waits until it evaluates (its first
    // output is in the console).
    void startLoop() {
        startAndWaitForStart("(display 0) (define (loop) (loop)) (loop)");
        pumpUntil([&] { return !console.text.empty(); });
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    vxtest::TempDir temp;
    std::string dir = temp.path();
    PlainEditor editor;
    PlainConsole console;
    Recorder recorder;
    std::vector<std::string> boxes;
    std::unique_ptr<verdilux::TScriptManager> manager;
};

}  // namespace scripttest
