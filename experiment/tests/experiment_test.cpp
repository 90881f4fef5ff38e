// The experiment object: open, save and save-as through its dialogs, the
// remembered folder, failures that keep the last good archive, and the
// analysis job.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "config/registry.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"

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
    EXPECT_NE(dialogs.questions[0].find("alredy exist"), std::string::npos);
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
    EXPECT_FALSE(exp->saveAs());
    EXPECT_EQ(exp->getFileName(), dir / "exp.tar");
    EXPECT_TRUE(exp->isModified());
    EXPECT_EQ(dialogs.errors.size(), 1u);
    struct stat st;
    EXPECT_NE(::stat((dir / "other.tar").c_str(), &st), 0);
    EXPECT_FALSE(exp->save());
    EXPECT_EQ(vxtest::readFile(dir / "exp.tar"), before);
    EXPECT_EQ(dialogs.errors.size(), 2u);
}

TEST_F(ExperimentObjectTest, AFailedOpenLeavesAnEmptyUntitledDocumentAndSaysWhy) {
    record();
    {
        ko::TTarStorage tar;
        tar.openWrite(dir / "bad.tar");
        writeMember(&tar, "/other", "x");
        tar.close();
    }
    EXPECT_FALSE(exp->openFile(dir / "bad.tar"));
    EXPECT_EQ(exp->getFileName(), "Untitled");
    EXPECT_TRUE(exp->isEmpty());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("Can not find data.xml"), std::string::npos);
    EXPECT_FALSE(exp->openFile(dir / "missing.tar"));
    EXPECT_EQ(dialogs.errors.size(), 2u);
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
