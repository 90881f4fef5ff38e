#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/analysis/checkpoint_dialogs.h"
#include "app/analysis/checkpoint_file.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "base/exception.h"
#include "base/tests/test_util.h"

using namespace verdilux;

namespace {

class CheckpointFileTest : public vxanalysis::AnalysisTest {
protected:
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::vector<std::pair<int64_t, std::string>> list() const {
        std::vector<std::pair<int64_t, std::string>> out;
        for (int32_t i = 0; i < doc->Checkpoints.count(); ++i)
            out.emplace_back(doc->Checkpoints.getTime(i).value, doc->Checkpoints.getName(i));
        return out;
    }
};

const char kAB[] = "Verdilux6 Checkpoints File\r\n1000000us\tA\r\n2500000us\tB\r\n";

TEST_F(CheckpointFileTest, SavesExactBytesAndReadsThemBack) {
    doc->Checkpoints.add(TFsCheck(ko::TIME::fromUserText("1s"), "A"));
    doc->Checkpoints.add(TFsCheck(ko::TIME::fromUserText("2.5s"), "B"));
    saveCheckpointsTo(path("cp.txt"), doc->Checkpoints);
    EXPECT_EQ(vxtest::readFile(path("cp.txt")), kAB);

    TExpData back;
    back.Checkpoints.add(TFsCheck(ko::TIME(9), "old"));
    ASSERT_TRUE(loadCheckpointsFrom(path("cp.txt"), back.Checkpoints).ok);
    ASSERT_EQ(back.Checkpoints.count(), 2);
    EXPECT_EQ(back.Checkpoints.get(0).name, "A");
    EXPECT_EQ(back.Checkpoints.get(1).time, ko::TIME(2500000));

    // an empty list: the header alone, and loading it empties the list
    TExpData empty;
    saveCheckpointsTo(path("empty.txt"), empty.Checkpoints);
    EXPECT_EQ(vxtest::readFile(path("empty.txt")), "Verdilux6 Checkpoints File\r\n");
    back.setModified(false);
    ASSERT_TRUE(loadCheckpointsFrom(path("empty.txt"), back.Checkpoints).ok);
    EXPECT_EQ(back.Checkpoints.count(), 0);
    EXPECT_TRUE(back.isModified());
}

// A save that cannot be written names the file and the cause. (That the
// file goes through the project's durable write, and that a person is told
// when it fails, the Result page's tests show.)
TEST_F(CheckpointFileTest, ASaveThatCannotBeWrittenNamesTheFileAndTheCause) {
    doc->Checkpoints.add(TFsCheck(ko::TIME::fromUserText("1s"), "A"));
    // a folder that is a file
    write("blocked", "a file");
    try {
        saveCheckpointsTo(path("blocked/cp.txt"), doc->Checkpoints);
        ADD_FAILURE() << "the save did not fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.rfind("saveCheckpointsTo -> Cannot write file '" + path("blocked/cp.txt") + "': ", 0), 0u)
            << e.Message;
    }
}

// Line ends and blank lines do not matter; names keep blanks and bytes above
// 127; a time without a name is dropped; a repeated name is dropped by the list.
TEST_F(CheckpointFileTest, ReadsAnyLineEndsAndKeepsNames) {
    const std::vector<std::pair<int64_t, std::string>> ab = {{1000000, "A"}, {2500000, "B"}};
    const struct {
        std::string bytes;
        std::vector<std::pair<int64_t, std::string>> checks;
    } cases[] = {
        {kAB, ab},
        {"Verdilux6 Checkpoints File\n1000000us\tA\n2500000us\tB\n", ab},
        {"Verdilux6 Checkpoints File\r\r\n1000000us\tA\r\r\n2500000us\tB\r\r\n", ab},
        {"\n\nVerdilux6 Checkpoints File\r\n\r\n\r\n1000000us\tA\r\n\n\n2500000us\tB", ab},
        {"Verdilux6 Checkpoints File\r\n1s\tFm max\r\n250\tGr\xFC\xDF" "e\xB1\r\n", {{1000000, "Fm max"}, {250000, "Gr\xFC\xDF" "e\xB1"}}},
        {"Verdilux6 Checkpoints File\r\n1s\tA\r\n2s\tB\r\n3s\r\n", {{1000000, "A"}, {2000000, "B"}}},
        {"Verdilux6 Checkpoints File\r\n1s\tA\r\n2s\tA\r\n-5us\tC\r\n", {{1000000, "A"}, {-5, "C"}}},
    };
    for (const auto& c : cases) {
        write("in.txt", c.bytes);
        doc->Checkpoints.clear();
        ASSERT_TRUE(loadCheckpointsFrom(path("in.txt"), doc->Checkpoints).ok) << c.bytes;
        EXPECT_EQ(list(), c.checks) << c.bytes;
    }
}

// A file that is no check-point file, or holds a time that is no time, is
// refused whole with a message and leaves the list as it was.
TEST_F(CheckpointFileTest, RefusedFilesLeaveTheListAlone) {
    // the file is named; what it begins with is shown visible and bounded
    const std::string file = "This file not contain Checkpoints: '" + path("in.txt") + "' ";
    const std::string not6 = "\", not \"Verdilux6 Checkpoints File\"";
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"Verdilux7 File of Frames Visible\nFo\ttrue\n",
         file + "begins with \"Verdilux7 File of Frames Visible" + not6},
        {"Verdilux6 Checkpoints File2\r\n1s\tA\r\n", file + "begins with \"Verdilux6 Checkpoints File2" + not6},
        {"", file + "holds no text"},
        {"\r\n\r\n", file + "holds no text"},
        {"\x9B" + std::string(100, 'x'), file + "begins with \"\\x9B" + std::string(59, 'x') + "..." + not6},
        {"Verdilux6 Checkpoints File\r\n1s\tA\r\n1,5s\tB\r\n",
         "The check point 'B' in '" + path("in.txt") + "' has the time '1,5s', which is not a time"},
        {"Verdilux6 Checkpoints File\r\nsoon\tA\r\n", "in '" + path("in.txt") + "' has the time 'soon', which is not a time"},
    };
    for (const auto& c : cases) {
        doc->Checkpoints.clear();
        doc->Checkpoints.add(TFsCheck(ko::TIME(7), "kept"));
        write("in.txt", c.bytes);
        const TCheckpointRead r = loadCheckpointsFrom(path("in.txt"), doc->Checkpoints);
        EXPECT_FALSE(r.ok) << c.bytes;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
        // the header's refusal begins as it always has
        EXPECT_TRUE(r.message.rfind("This file not contain Checkpoints", 0) == 0 ||
                    r.message.rfind("The check point '", 0) == 0)
            << r.message;
        EXPECT_EQ(list(), (std::vector<std::pair<int64_t, std::string>>{{7, "kept"}})) << c.bytes;
    }
    // a file that cannot be read raises and changes nothing
    EXPECT_NE(vxtest::errorOf([&] { loadCheckpointsFrom(path("missing.txt"), doc->Checkpoints); })
                  .find("Cannot open file"),
              std::string::npos);
    EXPECT_EQ(doc->Checkpoints.count(), 1);
    // a save into a folder that is not there raises and writes nothing
    EXPECT_THROW(saveCheckpointsTo(path("no/such/folder/cp.txt"), doc->Checkpoints), Exception);
}

TEST_F(CheckpointFileTest, TruncatedFilesNeverBreakTheReader) {
    const std::string good = std::string(kAB) + "3s\tC \xE9\r\n";
    for (size_t n = 0; n <= good.size(); ++n) {
        const TCheckpointRead r = parseCheckpointFile(good.substr(0, n));
        EXPECT_LE(r.checks.size(), 3u);
        if (n >= 26) {  // the whole header
            EXPECT_TRUE(r.ok) << n;
        }
    }
}

// Dialogs that answer from a script of results.
class ScriptedDialogs : public TCheckpointDialogs {
public:
    std::vector<std::function<bool(TAddCheck&)>> adds;
    std::function<bool(TDelCheck&)> del;
    std::vector<std::string> captions;
    bool runAdd(TAddCheck& d) override {
        captions.push_back(d.caption);
        if (adds.empty()) return false;
        auto f = adds.front();
        adds.erase(adds.begin());
        return f(d);
    }
    bool runDel(TDelCheck& d) override {
        captions.push_back(d.caption);
        return del && del(d);
    }
};

TEST_F(CheckpointFileTest, AddDialogChecksTheNameAndTimeOnOkOnly) {
    const struct {
        std::string name;
        std::string time;
        bool ok;
        std::string message;
    } cases[] = {
        {"Fm", "2.5s", true, ""},
        {"a", "90", true, ""},
        {"\xC4pfel", "1s", true, ""},
        {"", "1s", false, "needs a name"},
        {"1st", "1s", false, "must begin with a letter"},
        {" Fm", "1s", false, "must begin with a letter"},
        {"Fm", "1.5x", false, "'1.5x' is not a time"},
    };
    for (const auto& c : cases) {
        TAddCheck d;
        d.name = c.name;
        d.timeText = c.time;
        std::string message;
        EXPECT_EQ(d.acceptOk(message), c.ok) << c.name << " " << c.time;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    TAddCheck d;
    d.name = "Fm";
    d.timeText = "2.5s";
    EXPECT_EQ(d.check().time, ko::TIME(2500000));
    TFsCheck c;
    c.setTime("-5us");
    EXPECT_EQ(c.time, ko::TIME(-5));
    EXPECT_THROW(c.setTime("5 s"), Exception);
}

TEST_F(CheckpointFileTest, AddDeleteAndEditRunTheirSequences) {
    TAddCheck add;
    TDelCheck del;
    ScriptedDialogs dialogs;
    TCheckpointCommands commands(*doc, dialogs, add, del);
    // an empty experiment: nothing at all
    EXPECT_FALSE(commands.add(0));
    EXPECT_TRUE(dialogs.captions.empty());

    addFrames();
    // the marked thermal frame's time is offered; the name typed last stays
    dialogs.adds = {[](TAddCheck& d) {
                        EXPECT_EQ(d.timeText, "500000us");
                        EXPECT_EQ(d.name, "") << "a first check point's name starts empty";
                        d.name = "A";
                        return true;
                    },
                    [](TAddCheck& d) {
                        EXPECT_EQ(d.name, "A");
                        d.name = "B";
                        d.timeText = "1.5s";
                        return true;
                    },
                    [](TAddCheck& d) {
                        d.timeText = "2s";  // name A again: taken
                        return true;
                    },
                    [](TAddCheck&) { return false; }};
    EXPECT_TRUE(commands.add(1));
    EXPECT_TRUE(commands.add(1));
    EXPECT_TRUE(commands.add(2));
    EXPECT_FALSE(commands.add(2));
    EXPECT_EQ(list(), (std::vector<std::pair<int64_t, std::string>>{{500000, "A"}, {1500000, "B"}}));
    EXPECT_EQ(dialogs.captions[0], "Add Checkpoint");

    // edit: rows from the last selected to the first; Cancel skips a row
    doc->Checkpoints.add(TFsCheck(ko::TIME(3000000), "C"));
    dialogs.del = [](TDelCheck& d) {
        EXPECT_EQ(d.items, (std::vector<std::string>{"500000us A", "1500000us B", "3000000us C"}));
        d.selected = {0, 2};
        return true;
    };
    dialogs.adds = {[](TAddCheck& d) {
                        EXPECT_EQ(d.name, "C");
                        EXPECT_EQ(d.timeText, "3000000us");
                        return false;
                    },
                    [](TAddCheck& d) {
                        EXPECT_EQ(d.name, "A");
                        d.name = "Start";
                        d.timeText = "0";
                        return true;
                    }};
    EXPECT_TRUE(commands.edit());
    EXPECT_EQ(list(), (std::vector<std::pair<int64_t, std::string>>{{0, "Start"}, {1500000, "B"}, {3000000, "C"}}));

    // delete: every selected row; all of them empties the list
    dialogs.del = [](TDelCheck& d) {
        d.selected = {0, 2, 7};
        return true;
    };
    EXPECT_TRUE(commands.remove());
    EXPECT_EQ(list(), (std::vector<std::pair<int64_t, std::string>>{{1500000, "B"}}));
    dialogs.del = [](TDelCheck&) { return false; };
    EXPECT_FALSE(commands.remove());
    EXPECT_EQ(doc->Checkpoints.count(), 1);
    dialogs.del = [](TDelCheck& d) {
        d.selected = {0};
        return true;
    };
    EXPECT_TRUE(commands.remove());
    EXPECT_EQ(doc->Checkpoints.count(), 0);
}

}  // namespace
