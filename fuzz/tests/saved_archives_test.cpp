// Archives that opened but whose Save As wrote one that did not open again
// (found by fuzzing whole archives; the archive target's corpus holds them as
// member lists too). Each opens as the program opens it, is saved with Save As
// and opened again; what is kept and what is left out is checked, GNU tar
// lists the saved archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/storage/tar_storage.h"
#include "fuzz/archive_members.h"
#include "base/tests/test_util.h"
#include "experiment/tests/exp_test_util.h"
#include "processing/frame_transform.h"

namespace {

using TMembers = std::map<std::string, std::string>;

std::string fixture(const std::string& name) { return std::string(VX_TEST_DATA) + "/archives/" + name; }

TMembers readMembers(const std::string& path) {
    ko::TTarStorage tar;
    tar.openRead(path);
    TMembers members;
    for (const auto& [name, file] : tar.index()) {
        ko::iptr<ko::TStream> s = tar.open(name, "r");
        std::string bytes(size_t(s->size()), '\0');
        if (!bytes.empty()) bytes.resize(size_t(s->read(bytes.data(), int32_t(bytes.size()))));
        members[name] = bytes;
    }
    tar.close();
    return members;
}

// As the program opens an experiment (TExperiment::openFile); the message of
// a refusal, empty when it opened.
std::string open(const std::string& path, verdilux::TExpData& document) {
    ko::TTarStorage tar;
    try {
        tar.openRead(path);
        document.load(&tar);
        tar.close();
    } catch (const Exception& e) {
        tar.close();
        document.newExperiment();
        return e.Message;
    }
    return std::string();
}

// As Save As writes it (TExperiment::writeTo).
std::string saveAs(const std::string& path, verdilux::TExpData& document) {
    ko::TTarStorage tar;
    try {
        tar.openWrite(path);
        document.save(&tar);
        tar.close();
    } catch (const Exception& e) {
        tar.abandon();
        return e.Message;
    }
    return std::string();
}

class SavedArchives : public vxtest::ExperimentTest {
protected:
    // the corrections the program reads frames through, as its start installs them
    void SetUp() override {
        vxtest::ExperimentTest::SetUp();
        verdilux::installFrameChain();
    }
    void TearDown() override {
        verdilux::setFrameChainMaker(nullptr);
        vxtest::ExperimentTest::TearDown();
    }
    // Opens the archive, saves it as another and opens that: the document
    // that comes back has the same frames.
    void roundTrip(const std::string& path, verdilux::TExpData& first, verdilux::TExpData& again) {
        ASSERT_EQ(open(path, first), "");
        ASSERT_EQ(saveAs(saved, first), "");
        ASSERT_EQ(open(saved, again), "");
        EXPECT_EQ(again.Frames.count(), first.Frames.count());
        EXPECT_GT(again.Frames.count(), 0);
        EXPECT_EQ(vxtest::shellRun("tar -tf '" + saved + "' >/dev/null && echo ok"), "ok\n");
    }
    vxtest::TempDir dir;
    const std::string saved = dir / "saved.tar";
};

// CALIBRATION/LIGHT names a member that is not there, or one holding a frame
// of 3 bytes a pixel (a file from elsewhere in the calibration folder, stored
// by an older build): the calibration is left out with an error naming its
// mask, the rest of the archive opens, and Save As writes no calibration
// member nor element for it.
TEST_F(SavedArchives, LightCalibrationThatCannotBeReadIsLeftOut) {
    TMembers wide = readMembers(fixture("light_calibration_without_member.tar"));
    ASSERT_EQ(wide.count("/calibration1"), 0u);
    wide["/calibration1"] = vxtest::readFile(fixture("light_calibration_24bit.mtx"));
    const std::string widePath = dir / "light_calibration_24bit.tar";
    vxfuzz::writeArchiveMembers(widePath, wide);

    for (const std::string& path : {fixture("light_calibration_without_member.tar"), widePath}) {
        SCOPED_TRACE(path);
        vxtest::LogCapture log;
        verdilux::TExpData first, again;
        ASSERT_NO_FATAL_FAILURE(roundTrip(path, first, again));
        const std::vector<std::string> lines = log.texts("TFrameTransform");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.rfind("ERROR load -> light calibration of mask 1 left out: ", 0) == 0;
                                }),
                  1)
            << testing::PrintToString(lines);
        const TMembers members = readMembers(saved);
        EXPECT_EQ(members.count("/calibration1"), 0u);
        EXPECT_EQ(members.at("/data.xml").find("<LIGHT"), std::string::npos);
        EXPECT_EQ(readMembers(saved).count("/camera0/0.dumm"), 1u);
    }
}

// No protocol.dat and a protocol text holding a zero byte: the stored
// protocol cannot hold such a text (its string ends at the zero byte), so
// Save As keeps the text whole in its own member and writes no protocol.dat,
// and the saved archive opens with the same text, as the original did.
TEST_F(SavedArchives, ProtocolTextWithAZeroByteIsKeptWhole) {
    const std::string path = fixture("protocol_text_with_zero_byte.tar");
    const TMembers original = readMembers(path);
    ASSERT_EQ(original.count("/protocol.dat"), 0u);
    ASSERT_NE(original.at("/protocol").find('\0'), std::string::npos);
    vxtest::LogCapture log;
    verdilux::TExpData first, again;
    ASSERT_NO_FATAL_FAILURE(roundTrip(path, first, again));
    EXPECT_EQ(first.Protocol.getProtocol(), original.at("/protocol"));
    EXPECT_EQ(again.Protocol.getProtocol(), original.at("/protocol"));
    const TMembers members = readMembers(saved);
    EXPECT_EQ(members.at("/protocol"), original.at("/protocol"));
    EXPECT_EQ(members.count("/protocol.dat"), 0u);
    EXPECT_EQ(log.count("TExpProtocol", "saveTo -> the protocol text holds a zero byte: /protocol.dat is not written",
                        ko::LOG_WARN),
              1);

    // a text without one gets its stored protocol, which loads again
    TMembers plain = original;
    plain["/protocol"] = std::string(original.at("/protocol")).erase(original.at("/protocol").find('\0'), 1);
    vxfuzz::writeArchiveMembers(dir / "plain-in.tar", plain);
    verdilux::TExpData third, fourth;
    ASSERT_NO_FATAL_FAILURE(roundTrip(dir / "plain-in.tar", third, fourth));
    EXPECT_EQ(readMembers(saved).count("/protocol.dat"), 1u);
    EXPECT_EQ(fourth.Protocol.getProtocol(), plain.at("/protocol"));
}

}  // namespace
