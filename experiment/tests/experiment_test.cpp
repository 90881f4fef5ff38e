// The experiment object: open, save and save-as through its dialogs, the
// remembered folder, failures that keep the last good archive, and the
// analysis job.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cerrno>
#include <cstdlib>

#include "base/storage/safe_file.h"
#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "base/visible_text.h"
#include "config/folders.h"
#include "config/registry.h"
#include "analysis_util.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"
#include "experiment/frame_chain.h"

using namespace verdilux;
using vxtest::flatFrame;

namespace {

struct FakeDialogs : TExperimentDialogs {
    bool chooseOpenFile(const std::string& f, const std::string&, std::string& path) override {
        folder = f;
        path = choice;
        return !choice.empty();
    }
    bool chooseSaveFile(const std::string& f, const std::string&, std::string& path) override {
        folder = f;
        path = choice;
        return !choice.empty();
    }
    bool askYesNo(const std::string& text) override {
        questions.push_back(text);
        return yes;
    }
    void showError(const std::string& text) override { errors.push_back(text); }
    std::string choice, folder;
    bool yes = false;
    std::vector<std::string> questions, errors;
};

class ExperimentObjectTest : public vxtest::ExperimentTest {
protected:
    void SetUp() override {
        ExperimentTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        exp = std::make_unique<TExperiment>();
        exp->setDialogs(&dialogs);
    }
    void TearDown() override {
        exp.reset();
        ExperimentTest::TearDown();
    }
    void record() {
        TCameraCallback sink;
        exp->document.getSink(sink);
        sink.onMeasureStart();
        sink.onMeasureEvent(0, 0x10000);
        std::unique_ptr<ko::TFrameData> f(flatFrame(8, 4, 77));
        sink.onMeasureFrame(0, 0x10000, f.get());
        sink.onMeasureEnd(0);
    }
    // A copy of the archive `from` as `to` with its "/data.xml" changed by
    // `edit`, every other member as it was.
    static void copyWithDataXml(const std::string& from, const std::string& to,
                                const std::function<void(std::string&)>& edit) {
        ko::TTarStorage in, out;
        in.openRead(from);
        out.openWrite(to);
        for (const auto& member : in.index()) {
            std::string bytes = readMember(&in, member.first);
            if (member.first == "/data.xml") edit(bytes);
            writeMember(&out, member.first, bytes);
        }
        in.close();
        out.close();
    }
    vxtest::TempDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<TExperiment> exp;
};

TEST_F(ExperimentObjectTest, SaveAsRemembersTheFolderAndOpenReadsItBack) {
    record();
    // "Untitled" saves as save-as
    dialogs.choice = dir / "data/exp.tar";
    ASSERT_TRUE(exp->save());
    EXPECT_EQ(exp->getFileName(), dialogs.choice);
    EXPECT_FALSE(exp->isModified());
    EXPECT_EQ(TRegIniFile().ReadString("History", "DataPath", ""), dir / "data/");
    // a second save-as onto it asks once; No keeps everything
    exp->document.Description.setText("changed");
    dialogs.yes = false;
    EXPECT_FALSE(exp->saveAs());
    EXPECT_EQ(dialogs.questions.size(), 1u);
    EXPECT_NE(dialogs.questions[0].find("already exists"), std::string::npos);
    EXPECT_TRUE(exp->isModified());
    // a name of its own, set before save
    exp->setFileName(dir / "data/Untitled2.tar");
    EXPECT_TRUE(exp->save());
    EXPECT_FALSE(vxtest::readFile(dir / "data/Untitled2.tar").empty());

    dialogs.choice = dir / "data/exp.tar";
    exp->newExperiment();
    EXPECT_TRUE(exp->isEmpty());
    EXPECT_TRUE(exp->open());
    EXPECT_EQ(dialogs.folder, dir / "data/");
    EXPECT_EQ(exp->document.Frames.count(), 1);
    EXPECT_EQ(vxtest::pixelOf(*exp->document.Frames.rawFrame(0), 3), 77);
    EXPECT_EQ(exp->getFileName(), dir / "data/exp.tar");
    dialogs.choice.clear();
    EXPECT_FALSE(exp->open());  // cancelled
    EXPECT_EQ(exp->document.Frames.count(), 1);
}

TEST_F(ExperimentObjectTest, AFailedSaveKeepsTheArchiveTheNameAndTheFlag) {
    record();
    dialogs.choice = dir / "exp.tar";
    ASSERT_TRUE(exp->saveAs());
    const std::string before = vxtest::readFile(dialogs.choice);
    exp->document.Description.setText("more");
    // a member name the archive cannot hold fails the save half-way
    auto* frames = (*cameraNode(&exp->document.tree()))["FRAMES"];
    (*frames)[0]->attributes()["file"]->setValue("/" + std::string(300, 'x'));
    exp->document.Frames.loadFrom(nullptr, &exp->document.tree());
    dialogs.choice = dir / "other.tar";
    vxtest::WorkLog work;
    exp->addCallback(&work);
    EXPECT_FALSE(exp->saveAs());
    exp->removeCallback(&work);
    // every work begun also ends: no progress window stays open; the save
    // ends as failed (kWorkFailed)
    EXPECT_EQ(work.lines, (std::vector<std::string>{"start 2 ", "start 4 Save Frames", "end 4 0", "end 2 1"}));
    EXPECT_EQ(exp->getFileName(), dir / "exp.tar");
    EXPECT_TRUE(exp->isModified());
    EXPECT_EQ(dialogs.errors.size(), 1u);
    struct stat st;
    EXPECT_NE(::stat((dir / "other.tar").c_str(), &st), 0);
    EXPECT_FALSE(exp->save());
    EXPECT_EQ(vxtest::readFile(dir / "exp.tar"), before);
    EXPECT_EQ(dialogs.errors.size(), 2u);
}

// A listener that writes its own members when a save starts and fails
// there fails the save: the last good archive stays, the end is still told (as failed),
// and the listeners after it are not asked. Other work keeps going on.
TEST_F(ExperimentObjectTest, AListenerFailingAtTheSaveStartFailsTheSave) {
    record();
    dialogs.choice = dir / "exp.tar";
    ASSERT_TRUE(exp->saveAs());
    const std::string before = vxtest::readFile(dialogs.choice);
    exp->document.Description.setText("more");
    bool fail = true;
    TExpData::TCallback failing;
    failing.startWork = [&](uint8_t kind, const std::string&) {
        if (fail && (kind == acSAVE || kind == acANALYSE)) throw Exception("member not written");
    };
    vxtest::WorkLog work;
    exp->addCallback(&failing);
    exp->addCallback(&work);
    EXPECT_FALSE(exp->save());
    EXPECT_EQ(vxtest::readFile(dir / "exp.tar"), before);
    EXPECT_TRUE(exp->isModified());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("member not written"), std::string::npos) << dialogs.errors[0];
    EXPECT_EQ(work.lines, (std::vector<std::string>{"end 2 1"}));
    // an analysis start is only logged, as before
    work.lines.clear();
    exp->document.work.startWork(acANALYSE, "");
    exp->document.work.endWork(acANALYSE, 0);
    EXPECT_EQ(work.lines, (std::vector<std::string>{"end 3 0"}));
    // the failure does not stick to the next save
    fail = false;
    EXPECT_TRUE(exp->save());
    EXPECT_FALSE(exp->isModified());
    EXPECT_NE(vxtest::readFile(dir / "exp.tar"), before);
    exp->removeCallback(&work);
    exp->removeCallback(&failing);
}

// The folder sync after the rename fails: the new archive is in place and
// complete, so the save says what happened, the document takes the new
// name and is no longer modified, and the archive opens.
TEST_F(ExperimentObjectTest, ASaveWhoseFolderSyncFailsIsSavedAndSaysSo) {
    struct SeamsReset {
        ~SeamsReset() { ko::safeFileSeams() = ko::TSafeFileSeams{}; }
    } reset;
    record();
    ko::safeFileSeams().syncFolder = [](int) {
        errno = EIO;
        return -1;
    };
    dialogs.choice = dir / "synced-not.tar";
    EXPECT_TRUE(exp->saveAs());
    EXPECT_EQ(exp->getFileName(), dialogs.choice);
    EXPECT_FALSE(exp->isModified());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("is saved, but its folder could not be synced"), std::string::npos)
        << dialogs.errors[0];
    EXPECT_NE(dialogs.errors[0].find("power cut"), std::string::npos) << dialogs.errors[0];
    // a plain save under that name says the same
    exp->document.Description.setText("again");
    EXPECT_TRUE(exp->save());
    EXPECT_FALSE(exp->isModified());
    EXPECT_EQ(dialogs.errors.size(), 2u);
    ko::safeFileSeams() = ko::TSafeFileSeams{};
    exp->newExperiment();
    ASSERT_TRUE(exp->openFile(dialogs.choice));
    EXPECT_EQ(exp->document.Frames.count(), 1);
    EXPECT_EQ(exp->document.Description.getText(), "again");
    // a save that fails before anything is in place still fails, and keeps
    // the flag, although the storage committed the archive before
    exp->document.Description.setText("changed");
    auto* frames = (*cameraNode(&exp->document.tree()))["FRAMES"];
    (*frames)[0]->attributes()["file"]->setValue("/" + std::string(300, 'x'));
    exp->document.Frames.loadFrom(nullptr, &exp->document.tree());
    EXPECT_FALSE(exp->save());
    EXPECT_TRUE(exp->isModified());
    EXPECT_NE(dialogs.errors.back().find("Can not save"), std::string::npos) << dialogs.errors.back();
}

// The raw frames as floats; the first frame read waits at the gate until
// the test opens it.
class GateChain : public TFrameChain {
public:
    GateChain(TRawFrame raw, std::atomic<bool>& entered, std::atomic<bool>& open)
        : m_raw(std::move(raw)), m_entered(entered), m_open(open) {}
    void frame(int32_t i, ko::TFloatMatrix& out) override {
        if (!m_entered.exchange(true))
            while (!m_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out.assign(*m_raw(i));
    }
    float pixel(int32_t i, int32_t x, int32_t y) override { return m_raw(i)->pixelValue(x, y); }

private:
    TRawFrame m_raw;
    std::atomic<bool>& m_entered;
    std::atomic<bool>& m_open;
};

// A save while the analysis job rebuilds the averaged kinetics waits for the
// job: the archive holds the kinetics, never the half-built lists.
TEST_F(ExperimentObjectTest, ASaveWaitsForARunningAnalysis) {
    std::atomic<bool> entered{false}, open{false};
    setFrameChainMaker([&](TFrameChain::TRawFrame raw, TFrameChain::TEventValue) -> std::unique_ptr<TFrameChain> {
        return std::make_unique<GateChain>(std::move(raw), entered, open);
    });
    struct PlainChain {
        ~PlainChain() { setFrameChainMaker(nullptr); }
    } plain;
    TExperiment busy;
    busy.setDialogs(&dialogs);
    TCameraCallback sink;
    busy.document.getSink(sink);
    sink.onMeasureStart();
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<ko::TFrameData> f(flatFrame(8, 4, uint16_t(10 + i)));
        sink.onMeasureFrame(i * 20, 0x10000, f.get());
    }
    sink.onMeasureEnd(0);
    busy.document.addArea(vxtest::rectArea(0, 0, 3, 1, "a"));
    ASSERT_TRUE(busy.analyse(nullptr, nullptr));
    // the job reads its first frame: the kinetics are being rebuilt
    for (int i = 0; i < 1000 && !entered; ++i) ko::pumpSyncRequests(5);
    ASSERT_TRUE(entered);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        open = true;
    });
    const std::string path = dir / "busy.tar";
    busy.setFileName(path);
    const bool saved = busy.save();
    const bool waited = open;
    opener.join();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(waited);
    const std::string list = vxtest::shellRun("tar -tf '" + path + "'");
    EXPECT_NE(list.find("./result/avgkin0.vct\n"), std::string::npos) << list;
    busy.waitAnalysis();
}

// A save that fails only when the storage closes wrote nothing lasting:
// the document stays modified.
TEST_F(ExperimentObjectTest, ASaveThatFailsAtTheCloseKeepsTheFlag) {
    struct FailingClose : ko::TDirStorage {
        void close() override { throw Exception("disk full"); }
    };
    record();
    exp->setStorage(new FailingClose);
    const std::string path = dir / "folder";
    exp->setFileName(path);
    exp->document.Description.setText("changed");
    ASSERT_TRUE(exp->isModified());
    EXPECT_FALSE(exp->save());
    EXPECT_TRUE(exp->isModified());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], "Can not save " + path + ": disk full");
}

// A signal's mask in an archive is read by the signals file's rule (32
// event bits, the sign or the top bit included): what does not fit them, or
// is no integer, costs that signal only, named in the log, and the rest of
// the archive opens.
TEST_F(ExperimentObjectTest, AnArchivesSignalMaskIsReadAsTheSignalsFileReadsIt) {
    record();  // one event 0x10000 and one frame
    exp->document.Signals.clear();
    exp->document.Signals.addSignal("Measuring", 0x10000);
    exp->document.Signals.addSignal("Flash", 1515870810);  // stands for the mask of each case
    const std::string measured = dir / "measured.tar";
    dialogs.choice = measured;
    ASSERT_TRUE(exp->saveAs());
    const struct {
        std::string mask;
        int32_t read;     // when taken
        const char* why;  // nullptr: taken
    } cases[] = {
        {"0xFFFFFFFF", -1, nullptr},  // once held at 0x7FFFFFFF
        {"4294967295", -1, nullptr},
        {"-1", -1, nullptr},
        {"0x80000000", INT32_MIN, nullptr},
        {"0x10000", 0x10000, nullptr},
        {"65536", 0x10000, nullptr},
        {"0x100000001", 0, "does not fit 32 bits"},  // once held at 0x7FFFFFFF
        {"4294967296", 0, "does not fit 32 bits"},
        {"-2147483649", 0, "does not fit 32 bits"},
        {"99999999999999999999999", 0, "does not fit 32 bits"},
        {"ten", 0, "is not an integer"},  // once read as 0
        {"", 0, "is not an integer"},
        {"16 bits", 0, "is not an integer"},
        {std::string("16") + '\0' + "abc", 0, "is not an integer"},  // once read as 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // the measured archive with this case's mask in its data.xml
        const std::string path = dir / "case.tar";
        copyWithDataXml(measured, path, [&](std::string& bytes) {
            const size_t at = bytes.find("mask=\"1515870810\"");
            ASSERT_NE(at, std::string::npos) << bytes;
            bytes.replace(at, 17, std::string("mask=\"") + c.mask + "\"");
        });
        vxtest::LogCapture log;
        dialogs.errors.clear();
        ASSERT_TRUE(exp->openFile(path));
        EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
        const TExpSignals& signals = exp->document.Signals;
        EXPECT_EQ(exp->document.Frames.count(), 1);
        EXPECT_EQ(signals.definitionName(0), "Measuring");
        if (!c.why) {
            ASSERT_EQ(signals.definitionCount(), 2);
            EXPECT_EQ(signals.definitionMask(1), c.read);
            EXPECT_EQ(signals.getSignal(1)->items(), (std::vector<float>{0, (c.read & 0x10000) ? 1.0f : 0.0f}));
        } else {
            EXPECT_EQ(signals.definitionCount(), 1);
            EXPECT_EQ(log.count("TExpData", std::string("TExpSignals::loadFrom -> the mask '") + ko::visibleText(c.mask) +
                                                "' of the signal \"Flash\" " + c.why + ": the signal is left out",
                                ko::LOG_ERROR),
                      1);
        }
    }
}

// A SIGNAL of an archive without its name or its mask, with an empty name
// or with the name of one before it costs only itself, named in the log
// with its name's control bytes as "\xNN"; the other signals and the rest
// of the archive open (the whole archive once failed to open). A child of
// another tag is a signal, as archives always had it.
TEST_F(ExperimentObjectTest, AnArchivesSignalThatCannotBeReadCostsOnlyItself) {
    record();  // one event 0x10000 and one frame
    exp->document.Signals.clear();
    exp->document.Signals.addSignal("Measuring", 0x10000);
    exp->document.Signals.addSignal("Flash", 1515870810);  // stands for the element of each case
    exp->document.Signals.addSignal("Light", 2);
    const std::string measured = dir / "measured.tar";
    dialogs.choice = measured;
    ASSERT_TRUE(exp->saveAs());
    const std::string stands = "<SIGNAL name=\"Flash\" mask=\"1515870810\"/>";
    const struct {
        std::string element;
        std::vector<std::string> names;
        std::vector<int32_t> masks;
        std::string why;  // the log's reason; empty: none
    } cases[] = {
        {"<SIGNAL name=\"Flash\"/>", {"Measuring", "Light"}, {0x10000, 2}, "the signal \"Flash\" has no mask"},
        {"<SIGNAL mask=\"1\"/>", {"Measuring", "Light"}, {0x10000, 2}, "the SIGNAL element 2 has no name"},
        {"<SIGNAL/>", {"Measuring", "Light"}, {0x10000, 2}, "the SIGNAL element 2 has no name"},
        {"<SIGNAL name=\"\" mask=\"1\"/>", {"Measuring", "Light"}, {0x10000, 2}, "the SIGNAL element 2 has an empty name"},
        {"<SIGNAL name=\"Measuring\" mask=\"1\"/>", {"Measuring", "Light"}, {0x10000, 2},
         "the signal \"Measuring\" is defined twice"},
        // the first of a name is kept
        {"<SIGNAL name=\"Light\" mask=\"1\"/>", {"Measuring", "Light"}, {0x10000, 1},
         "the signal \"Light\" is defined twice"},
        {"<SIGNAL name=\"Fl&#27;]0;t&#7;ash\" mask=\"ten\"/>", {"Measuring", "Light"}, {0x10000, 2},
         "the mask 'ten' of the signal \"Fl\\x1B]0;t\\x07ash\" is not an integer"},
        {"<SIGNAL name=\"Fl&#27;ash\"/>", {"Measuring", "Light"}, {0x10000, 2}, "the signal \"Fl\\x1Bash\" has no mask"},
        {"<OTHER name=\"Flash\" mask=\"1\"/>", {"Measuring", "Flash", "Light"}, {0x10000, 1, 2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // the measured archive with this case's element in its data.xml
        const std::string path = dir / "case.tar";
        copyWithDataXml(measured, path, [&](std::string& bytes) {
            const size_t at = bytes.find(stands);
            ASSERT_NE(at, std::string::npos) << bytes;
            bytes.replace(at, stands.size(), c.element);
        });
        vxtest::LogCapture log;
        dialogs.errors.clear();
        ASSERT_TRUE(exp->openFile(path));
        EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
        EXPECT_EQ(exp->document.Frames.count(), 1);
        const TExpSignals& signals = exp->document.Signals;
        std::vector<std::string> names;
        std::vector<int32_t> masks;
        for (int32_t i = 0; i < signals.definitionCount(); ++i) {
            names.push_back(signals.definitionName(i));
            masks.push_back(signals.definitionMask(i));
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(masks, c.masks);
        EXPECT_EQ(signals.count(), int32_t(c.names.size()));
        const int left = c.why.empty() ? 0 : 1;
        EXPECT_EQ(log.count("TExpData", "TExpSignals::loadFrom -> " + c.why + ": the signal is left out", ko::LOG_ERROR),
                  left);
        EXPECT_EQ(log.errors(), left) << ::testing::PrintToString(log.texts());
        for (const auto& line : log.lines()) EXPECT_EQ(line.message.find('\x1B'), std::string::npos) << line.message;
    }
}

// An archive without SIGNALS (an older one) takes the definitions of the
// program folder's signals file when it opens, by the file's rule: the
// built-in table without the file, and a file that cannot be used refuses
// the open with the file and the reason rather than giving the table.
TEST_F(ExperimentObjectTest, AnArchiveWithoutSignalsTakesTheSignalsFileOrIsRefusedWithIt) {
    setProgramDir(dir / "program");
    vxtest::AtScopeEnd reset([] { setProgramDir(""); });
    const std::string file = folders().getSignalsFile();
    record();
    const std::string measured = dir / "measured.tar", older = dir / "older.tar";
    dialogs.choice = measured;
    ASSERT_TRUE(exp->saveAs());
    copyWithDataXml(measured, older, [](std::string& bytes) {
        const size_t from = bytes.find("<SIGNALS"), to = bytes.find("</SIGNALS>");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << bytes;
        bytes.erase(from, to + 10 - from);
    });
    const struct {
        const char* what;
        const char* text;  // null: no file
        int32_t signals;   // -1: refused
        std::string why;
    } cases[] = {
        {"no file", nullptr, 8, ""},
        {"a good file", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/></SIGNALS>", 1, ""},
        {"a file cut short", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/>", -1,
         "Signal definitions " + file + ": the text ends before the document is complete"},
        {"SIGNALS inside SIGNALS", "<SIGNALS><SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/></SIGNALS></SIGNALS>", -1,
         "Signal definitions " + file + ": <SIGNALS> holds an element <SIGNALS>, where only <SIGNAL> elements stand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.text) {
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            std::ofstream(file, std::ios::binary) << c.text;
        }
        dialogs.errors.clear();
        ASSERT_TRUE(exp->openFile(measured));
        EXPECT_EQ(exp->openFile(older), c.signals >= 0);
        if (c.signals >= 0) {
            EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
            EXPECT_EQ(exp->getFileName(), older);
            EXPECT_EQ(exp->document.Signals.count(), c.signals);
        } else {
            ASSERT_EQ(dialogs.errors.size(), 1u);
            EXPECT_EQ(dialogs.errors[0], "Can not open " + older + ": " + c.why);
            EXPECT_NE(exp->getFileName(), older);
        }
    }
}

TEST_F(ExperimentObjectTest, AFailedOpenKeepsTheOpenDocumentAndSaysWhy) {
    // a measured, unsaved experiment
    record();
    ASSERT_FALSE(exp->isEmpty());
    ASSERT_TRUE(exp->isModified());
    {
        ko::TTarStorage tar;
        tar.openWrite(dir / "bad.tar");
        writeMember(&tar, "/other", "x");
        tar.close();
    }
    {
        ko::TTarStorage tar;
        tar.openWrite(dir / "badxml.tar");
        writeMember(&tar, "/data.xml", "<FSDATA");
        tar.close();
    }
    std::ofstream(dir / "text.tar") << "no archive\n";
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"bad.tar", "Can not find data.xml"},
        {"badxml.tar", ""},
        {"text.tar", ""},
        {"missing.tar", ""},
    };
    for (const auto& c : cases) {
        dialogs.errors.clear();
        const std::string path = dir / c.name;
        EXPECT_FALSE(exp->openFile(path)) << c.name;
        EXPECT_EQ(exp->getFileName(), "Untitled") << c.name;
        EXPECT_EQ(exp->document.Frames.count(), 1) << c.name;
        EXPECT_TRUE(exp->isModified()) << c.name;
        ASSERT_EQ(dialogs.errors.size(), 1u) << c.name;
        EXPECT_EQ(dialogs.errors[0].rfind("Can not open " + path + ": ", 0), 0u) << dialogs.errors[0];
        EXPECT_NE(dialogs.errors[0].find(c.reason), std::string::npos) << dialogs.errors[0];
    }
}

TEST_F(ExperimentObjectTest, AnalysisRunsOnceAtATimeAndAlwaysEnds) {
    vxtest::WorkLog log;
    exp->addCallback(&log);
    EXPECT_EQ(exp->waitAnalysis(), ko::WAIT_SIGNALED);  // no job yet
    std::atomic<int> finished{0};
    // the finish closure (main thread) may ask for the next analysis
    ASSERT_TRUE(exp->analyse(
        [&](void*, ko::TBase*) {
            if (++finished == 1) exp->analyse([&](void*, ko::TBase*) { ++finished; }, nullptr);
        },
        nullptr));
    EXPECT_EQ(exp->waitAnalysis(), ko::WAIT_SIGNALED);
    for (int i = 0; i < 100 && finished < 2; ++i) ko::pumpSyncRequests(20);
    EXPECT_EQ(finished, 2);
    exp->waitAnalysis();
    EXPECT_EQ(log.lines.front(), "start 3 ");
    EXPECT_EQ(log.lines.back(), "end 3 0");
    // while a measurement runs no analysis starts
    TCameraCallback sink;
    exp->document.getSink(sink);
    sink.onMeasureStart();
    EXPECT_FALSE(exp->analyse(nullptr, nullptr));
    sink.onMeasureEnd(1);
    EXPECT_TRUE(exp->analyse(nullptr, nullptr));
    exp->waitAnalysis();
    exp->removeCallback(&log);
}

}  // namespace
