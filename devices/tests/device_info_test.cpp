/*
 * Checks what a mode's description answers from its XML element, what it keeps in files named by
 * the mode's id, and how output channels map to names and ports. The fixture loads a snippet into
 * its tree and builds a description over the first device; the tests query that and, for stored
 * values, read the files below the test's own data folder. The folder lasts for the whole test, so
 * a second description with the same id sees what the first one wrote. The last test goes through
 * a camera instead, loading cut copies of the shipped definitions.
 */
#include "devices/device_info.h"

#include <gtest/gtest.h>

#include <map>

#include "device_env.h"

using namespace verdilux;

namespace {

// Builds on DeviceEnv because the per-device files go below the data folder that it redirects into
// the test's temporary directory.
class Info : public vxtest::DeviceEnv {
protected:
    // The description of the first DEVICE of the text.
    TDeviceInfo parse(const std::string& xml) {
        tree.loadFromString("<DEVICES>" + xml + "</DEVICES>");
        // The first index picks the DEVICES root added above, the second its first child, which is
        // the element passed in.
        return TDeviceInfo((*tree[0])[0]);
    }
    // Shared by all parse calls of a test, each loading its text over the one before. Finish with
    // one description before parsing the next, as the tests here do.
    ko::TXmlTree tree;
};

// A description without a node throws for its name and id, while the other getters asked here
// answer with a fallback.
TEST_F(Info, AnEmptyDescriptionAnswersItsDefaults) {
    TDeviceInfo info;
    EXPECT_EQ(vxtest::errorOf([&] { info.getName(); }), "TDeviceInfo::getName Node is NULL");
    EXPECT_EQ(vxtest::errorOf([&] { info.getID(); }), "TDeviceInfo::getID Node is NULL");
    int n = 0, a, b, c, d, e, f;
    // False means the value was not given, yet the output is still written: n goes from 0 to 2
    // here and from 2 to 230 below.
    EXPECT_FALSE(info.getShutterLimit(n));
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(info.getCommSpeed(n));
    EXPECT_EQ(n, 230);
    // The answer has three values: -1 without an XY element, 0 with X and Y only, 1 when Z limits
    // are given too.
    EXPECT_EQ(info.getXYLimits(a, b, c, d, e, f), -1);
    EXPECT_EQ(info.getXYMask(), 0);
    EXPECT_EQ(info.getAxioType(), -1);
    EXPECT_EQ(info.hasWebCam(), -1);
    double size = 0;
    EXPECT_FALSE(info.pixelPS(size));
    // The -1.0 is written by the failing call, since size started at 0.
    EXPECT_EQ(size, -1.0);
    EXPECT_EQ(info.getChlorophylLight(), "Act1");
    EXPECT_EQ(info.getKoefA(), 0.0);
    EXPECT_EQ(info.getLightCalibrationCount(), 0);
    std::string list;
    EXPECT_EQ(info.filter(list), -1);
    EXPECT_EQ(info.chlorophylProtocol(), "");
}

TEST_F(Info, ElementsAndAttributes) {
    TDeviceInfo info = parse(R"(<D name="Cam" id="07"><SHUTTERLIMIT value="5"/><CommSpeed value="0x10"/>
        <XY minX="1" maxX="9" minZ="0" maxZ="100"/><Axio/><WebCam/><Extra lights="UV,Red"/>
        <LaserSort type="ovu"/><plc addr="10.0.0.1" type="010"/><rfid port="/dev/ttyS1"/><Quanto type="q1"/>
        <Chlorophyl lightName="Act2" koefA="1.5" koefB="-2"/>
        <Calibration><Light type="act" mask="3"/><Other/><Light type="far" mask="0x10" percent="50" caption="Far red"/></Calibration>
        </D>)");
    EXPECT_EQ(info.getName(), "Cam");
    EXPECT_EQ(info.getID(), 7);
    int n = 0;
    EXPECT_TRUE(info.getShutterLimit(n));
    EXPECT_EQ(n, 5);
    EXPECT_TRUE(info.getCommSpeed(n));
    // Numbers follow the C prefixes: "0x10" is 16 here, and the plc type "010" further down is
    // octal, so 8.
    EXPECT_EQ(n, 16);
    int a, b, c, d, e, f;
    EXPECT_EQ(info.getXYLimits(a, b, c, d, e, f), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 9);
    // There is no minY in the element, so its limit falls back to 0.
    EXPECT_EQ(c, 0);
    EXPECT_EQ(f, 100);
    EXPECT_EQ(info.getXYMask(), 1);
    // An Axio element without a type gives 0. A missing element and an unknown type, as in the
    // second description below, both give -1.
    EXPECT_EQ(info.getAxioType(), 0);
    EXPECT_EQ(info.hasWebCam(), 0);
    std::string text;
    EXPECT_EQ(info.getExtraLights(text), 0);
    EXPECT_EQ(text, "UV,Red");
    EXPECT_EQ(info.getLaserSortType(), 0);
    EXPECT_EQ(info.getPlcAddr(), "10.0.0.1");
    EXPECT_EQ(info.getPlcType(), 8);
    EXPECT_EQ(info.getRfidPort(), "/dev/ttyS1");
    EXPECT_EQ(info.getQuantoType(text), 0);
    EXPECT_EQ(text, "q1");
    EXPECT_EQ(info.getChlorophylLight(), "Act2");
    EXPECT_EQ(info.getKoefA(), 1.5);
    EXPECT_EQ(info.getKoefB(), -2.0);
    // The Other element between the two lights is not counted, so index 1 is the "far" light.
    EXPECT_EQ(info.getLightCalibrationCount(), 2);
    TDeviceInfo::PARAM p;
    info.getLightCalibration(1, p);
    EXPECT_EQ(p.type, "far");
    EXPECT_EQ(p.mask, 16);
    EXPECT_EQ(p.percent, 50);
    EXPECT_EQ(p.caption, "Far red");
    info.getLightCalibration(0, p);
    // This light has neither caption nor percent: the caption falls back to its type and the
    // percentage to 100.
    EXPECT_EQ(p.caption, "act");
    EXPECT_EQ(p.percent, 100);
    // p still holds the "act" light from the call before, so the empty type shows that an index
    // out of range resets the record rather than leaving it alone.
    info.getLightCalibration(5, p);
    EXPECT_EQ(p.type, "");

    // "ShutterLimit" wins even without a value; XY without Z has no Z axis
    TDeviceInfo other = parse(R"(<D name="x" id="1"><ShutterLimit/><SHUTTERLIMIT value="5"/><XY/><Axio type="x"/></D>)");
    // n was last 16, from the comm speed, so the 2 checked next is the default written by this
    // call.
    EXPECT_FALSE(other.getShutterLimit(n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(other.getXYLimits(a, b, c, d, e, f), 0);
    EXPECT_EQ(e, -1);
    EXPECT_EQ(other.getAxioType(), -1);
    EXPECT_EQ(vxtest::errorOf([&] { parse(R"(<D id="1"/>)").getName(); }), "TDeviceInfo::getName Can not find name");
}

// The description's numbers in any base: one beyond an int is held at its
// limit, not cut to its low 32 bits.
TEST_F(Info, NumbersBeyondAnIntAreHeldAtItsLimits) {
    // The octal row is exactly INT32_MAX. Cut to 32 bits, "0xFFFFFFFF" would come out as -1 and
    // "0x100000000" as 0; the rows of twenty nines overflow 64 bits as well. "1e308" stops at the
    // "e" and gives 1, and "nan" has no digits and gives 0.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"2147483647", INT32_MAX},  {"2147483648", INT32_MAX},           {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN}, {"0xFFFFFFFF", INT32_MAX},           {"0x100000000", INT32_MAX},
        {"-0x80000001", INT32_MIN}, {"99999999999999999999", INT32_MAX}, {"-99999999999999999999", INT32_MIN},
        {"017777777777", INT32_MAX}, {"1e308", 1},                        {"nan", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes into three attributes, so the limits, the comm speed and the plc type
        // are all held to the same rule.
        TDeviceInfo info = parse(std::string(R"(<D name="x" id="1"><XY minX=")") + c.text + R"(" maxX="1"/><CommSpeed value=")" +
                                 c.text + R"("/><plc type=")" + c.text + R"("/></D>)");
        int a = 0, b, d, e, f, g, n = 0;
        info.getXYLimits(a, b, d, e, f, g);
        EXPECT_EQ(a, c.value);
        EXPECT_TRUE(info.getCommSpeed(n));
        EXPECT_EQ(n, c.value);
        EXPECT_EQ(info.getPlcType(), c.value);
    }
}

TEST_F(Info, FilterKinds) {
    const struct {
        const char* type;
        int kind;
    } cases[] = {{"", 0}, {"type=\"ovu\"", 0}, {"type=\"olympus\"", 1}, {"type=\"axio_imager\"", -1},
                 {"type=\"zeiss_imager\"", 3}, {"type=\"other\"", -1}};
    int id = 10;
    for (const auto& c : cases) {
        // Each case takes an id of its own, from 10 upwards, because the first filter() call
        // stores the list under the id and a later case with that id would read the stored one.
        TDeviceInfo info = parse("<D name=\"f\" id=\"" + std::to_string(id++) + "\"><Filter value=\"A,B\" " + c.type + "/></D>");
        std::string list;
        // An unknown type answers -1 but still fills the list, so -1 alone does not mean that
        // there are no names.
        EXPECT_EQ(info.filter(list), c.kind) << c.type;
        EXPECT_EQ(list, "A,B");
    }
}

TEST_F(Info, TheFilterFileIsSeededOnceAndThenWins) {
    TDeviceInfo info = parse(R"(<D name="f" id="3"><Filter value="A,B"/></D>)");
    std::string list;
    // The first query finds no stored list and writes the one from the XML to "filter3".
    info.filter(list);
    EXPECT_EQ(vxtest::readFile(dir / "data/OVU/Verdilux7/filter3"), "A,B");
    // Same id but another list in the XML: the stored "A,B" must win over "C". The list is cleared
    // before each call so that a leftover value cannot pass for an answer.
    TDeviceInfo changed = parse(R"(<D name="f" id="3"><Filter value="C"/></D>)");
    list.clear();
    changed.filter(list);
    EXPECT_EQ(list, "A,B");
    // Changing the names goes through the stored file, so the next query returns them although the
    // XML still says "C".
    changed.setFilterName("X,Y");
    list.clear();
    changed.filter(list);
    EXPECT_EQ(list, "X,Y");
}

TEST_F(Info, PerDeviceFilesAreNamedByTheIdAsWritten) {
    TDeviceInfo info = parse(R"(<D name="f" id="07"/>)");
    EXPECT_TRUE(info.setPixelPS(6.0));
    // The leading zero of the id is kept in the file name, although getID would answer 7. The
    // value is stored as text.
    EXPECT_EQ(vxtest::readFile(dir / "data/OVU/Verdilux7/pixelPS07"), "6.0");
    double size = 0;
    EXPECT_TRUE(info.pixelPS(size));
    EXPECT_EQ(size, 6.0);

    EXPECT_TRUE(info.setIRCalibration(2.5f, -1.0f, 0.25f));
    const std::string ir = vxtest::readFile(dir / "data/OVU/Verdilux7/calibration/IRcalibration07");
    // Three floats of four bytes each, with no header.
    ASSERT_EQ(ir.size(), 12u);
    // The length 4 is needed: built from the literal alone, the string would end at its first zero
    // byte and be empty.
    EXPECT_EQ(ir.substr(0, 4), std::string("\x00\x00\x20\x40", 4));  // 2.5f, little-endian
    float a, b, c;
    EXPECT_TRUE(info.getIRCalibration(a, b, c));
    EXPECT_EQ(a, 2.5f);
    EXPECT_EQ(b, -1.0f);
    EXPECT_EQ(c, 0.25f);

    ko::TFrameData frame(3, 2, 12, 2), back;
    // Marks one byte, so that the frame read back is known by its content as well as its size.
    frame.pixels()[0] = 9;
    EXPECT_TRUE(info.setCalibration(frame, "act"));
    EXPECT_TRUE(info.calibration(back, "act"));
    EXPECT_EQ(back.width(), 3);
    EXPECT_EQ(back.pixels()[0], 9);
    // Calibrations are kept per light name, and nothing was stored under this one.
    EXPECT_FALSE(info.calibration(back, "none"));

    // The bad-pixel map is a frame too, here with one byte per pixel, and takes no light name.
    ko::TFrameData bad(2, 2, 8, 1), badBack;
    EXPECT_TRUE(info.setBadPixels(bad));
    EXPECT_TRUE(info.getBadPixels(badBack));
    EXPECT_EQ(badBack.width(), 2);
}

// Any id that stays one file name keeps the mode's files ("0x10" reads as
// 16 for the mode id and names "pixelPS0x10"); what would leave the folder
// or break the name is refused with a warning that names it.
TEST_F(Info, IdsThatStayOneFileNameKeepTheirFilesAndTheOthersAreNamedInTheLog) {
    for (const char* id : {"0x10", "A-7", "cam 3", "07"}) {
        SCOPED_TRACE(id);
        vxtest::LogCapture log;
        TDeviceInfo info = parse(std::string("<D name=\"f\" id=\"") + id + "\"><Filter value=\"A,B\"/></D>");
        EXPECT_TRUE(info.setPixelPS(4.5));
        double size = 0;
        EXPECT_TRUE(info.pixelPS(size));
        EXPECT_EQ(size, 4.5);
        EXPECT_EQ(vxtest::readFile(dir / ("data/OVU/Verdilux7/pixelPS" + std::string(id))), "4.5");
        // The list is read after the other file was written, and seeding it must create a second
        // file with the same id in its name.
        std::string list;
        EXPECT_EQ(info.filter(list), 0);
        EXPECT_EQ(list, "A,B");
        EXPECT_EQ(vxtest::readFile(dir / ("data/OVU/Verdilux7/filter" + std::string(id))), "A,B");
        ko::TFrameData frame(3, 2, 12, 2), back;
        EXPECT_TRUE(info.setCalibration(frame, "act"));
        EXPECT_TRUE(info.calibration(back, "act"));
        EXPECT_EQ(back.width(), 3);
        EXPECT_TRUE(info.setIRCalibration(1, 2, 3));
        float a = 0, b = 0, c = 0;
        EXPECT_TRUE(info.getIRCalibration(a, b, c));
        EXPECT_EQ(b, 2.0f);
        // An accepted id must go through all the calls above without a single line logged under
        // this source.
        EXPECT_TRUE(log.texts("TDeviceInfo").empty()) << ::testing::PrintToString(log.texts());
    }
    EXPECT_EQ(parse(R"(<D name="f" id="0x10"/>)").getID(), 16);

    // Each row pairs an element with the id as the warning shows it. The control byte appears
    // there as the four characters \x01, while the backslash of "a\b" is shown as it is.
    const struct {
        const char* xml;
        const char* shown;
    } refused[] = {{R"(<D name="f" id=""/>)", ""},         {R"(<D name="f" id="../x"/>)", "../x"},
                   {R"(<D name="f" id=".."/>)", ".."},     {R"(<D name="f" id="a/b"/>)", "a/b"},
                   {R"(<D name="f" id="a\b"/>)", "a\\b"}, {"<D name=\"f\" id=\"a\x01\"/>", "a\\x01"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.xml);
        vxtest::LogCapture log;
        TDeviceInfo info = parse(c.xml);
        EXPECT_FALSE(info.setPixelPS(1.0));
        double size = 0;
        EXPECT_FALSE(info.pixelPS(size));
        // One warning comes from setPixelPS and one from pixelPS: the refusal is logged at each
        // use, not once per description.
        EXPECT_EQ(log.count("TDeviceInfo",
                            std::string("id \"") + c.shown +
                                "\" cannot name a file: the per-device files of the mode are not used",
                            ko::LOG_WARN),
                  2)
            << ::testing::PrintToString(log.texts());
    }
}

TEST_F(Info, IdsAndProtocolNamesThatWouldLeaveTheirFoldersAreRefused) {
    vxtest::LogCapture log;
    TDeviceInfo info = parse(R"(<D name="f" id="../../x"><Chlorophyl protocol="../config/verdilux.xml"/></D>)");
    EXPECT_FALSE(info.setPixelPS(1.0));
    // Besides the warning about the id, the failed store logs an error of its own.
    EXPECT_EQ(log.count("TDeviceInfo", "setPixelPS -> Failed", ko::LOG_ERROR), 1);
    EXPECT_FALSE(info.setIRCalibration(1, 2, 3));
    ko::TFrameData frame(1, 1, 8, 1);
    EXPECT_FALSE(info.setCalibration(frame, "act"));
    EXPECT_FALSE(info.setCalibration(frame, "/../x"));
    // The protocol name would lead out of the protocols folder to a file that does exist, so the
    // empty text comes from the refusal and not from a missing file.
    EXPECT_EQ(info.chlorophylProtocol(), "");
    // no "id" at all: the attribute error reaches the caller
    TDeviceInfo noId = parse(R"(<D name="f"/>)");
    // A missing id is not treated like an empty one, which just returns false: here the call
    // throws. The text of the error is left open.
    EXPECT_NE(vxtest::errorOf([&] { noId.setPixelPS(1.0); }), "no error");

    // a plain name in the protocols folder is read up to a zero byte
    TDeviceInfo good = parse(R"(<D name="f" id="1"><Chlorophyl protocol="fvfm.p"/></D>)");
    EXPECT_EQ(good.chlorophylProtocol(), vxtest::readFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
}

TEST_F(Info, OutputNames) {
    // There is no event_bit7 in the table, so the names after it sit one channel lower than their
    // number: event_bit8 is channel 7. Names are matched with their case, and unknown ones give
    // -1.
    const std::pair<const char*, int> cases[] = {{"event_bit0", 0},       {"event_bit7", -1}, {"event_bit8", 7},
                                                 {"super_on", 27},        {"dac_adr_3_reg_3", 40},
                                                 {"Event_bit0", -1},      {"NA", -1}};
    for (auto [name, index] : cases) EXPECT_EQ(TDeviceInfo::getOutputIndex(name), index) << name;
}

// Every channel's part agrees with its name in the output table; the
// channels each controller sends its own way, and those outside, have none.
TEST_F(Info, OutputPortsFollowTheOutputNames) {
    using Port = TDeviceInfo::OUTPUT_PORT;
    // Runs from one below the table's first channel to one above its last, 40, so both edges are
    // covered.
    for (int channel = -1; channel <= 41; ++channel) {
        SCOPED_TRACE(channel);
        const Port port = TDeviceInfo::getOutputPort(channel);
        std::string name;
        // The name is rebuilt from the parts of the port. The index is the number in the name, not
        // the channel: channel 7 has to give index 8 to match event_bit8.
        if (port.kind == Port::EVENT) name = "event_bit" + std::to_string(port.index);
        if (port.kind == Port::AD5311) name = "ad5311_" + std::to_string(port.index);
        if (port.kind == Port::DAC) name = "dac_adr_" + std::to_string(port.unit) + "_reg_" + std::to_string(port.index);
        if (port.kind == Port::NONE)
            EXPECT_TRUE(channel < 0 || (channel >= 27 && channel <= 32) || channel > 40);
        else
            EXPECT_EQ(TDeviceInfo::getOutputName(channel), name);
    }
}

TEST_F(Info, TheGeneratorReadsTheControlsThroughTheModeNode) {
    // XY has no "var" attribute, which gives the lookup below a child where it must fail.
    TDeviceInfo info = parse(R"(<D name="f" id="1"><CHECKBOX caption="Flashes" var="event_bit0"/><XY/></D>)");
    TDeviceModeNode node(info.getNode());
    // All child elements count, controls or not, so the XY element is the second one.
    ASSERT_EQ(node.count(), 2);
    EXPECT_EQ(node.getName(0), "CHECKBOX");
    std::string v;
    EXPECT_TRUE(node.getAttribute(0, "var", v));
    EXPECT_EQ(v, "event_bit0");
    EXPECT_FALSE(node.getAttribute(1, "var", v));
}

// Every prefix of the shipped definitions file fails with a clear error and
// leaves the camera without modes, until the prefix holds the whole
// document; from there on it loads the modes of the whole file.
TEST_F(Info, TruncatedDefinitionsNeverCrash) {
    const std::string full = vxtest::readFile(std::string(VX_BUNDLE_DIR) + "/config/verdilux.xml");
    ASSERT_FALSE(full.empty());
    const size_t end = full.rfind("</DEVICES>");
    ASSERT_NE(end, std::string::npos);
    // Length of the shortest prefix that holds the closing tag. Whatever follows the tag in the
    // file is not needed for a successful load.
    const size_t whole = end + std::string("</DEVICES>").size();
    const size_t devicesStart = full.find("<DEVICES");
    std::vector<std::string> names;
    {
        // The uncut file is loaded first and its mode names kept as the reference for the prefixes
        // that are long enough.
        vxtest::writeText(dir / "whole.xml", full);
        vxtest::TestCamera camera(dir / "whole.xml", dir / "settings");
        camera.updateDeviceList();
        for (const TDeviceInfo& mode : camera.getModes()) names.push_back(mode.getName());
        ASSERT_EQ(names.size(), 2u);
    }
    std::map<std::string, int> errors;
    // The bounds take in both the empty file and the complete one.
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        vxtest::writeText(dir / "cut.xml", full.substr(0, n));
        // A new camera for each prefix, so modes loaded from an earlier one cannot hide a failure.
        vxtest::TestCamera camera(dir / "cut.xml", dir / "settings");
        std::string error;
        try {
            camera.updateDeviceList();
        } catch (const Exception& e) {
            error = e.Message;
        }
        if (n < whole) {
            // before the list starts, a prefix that ends between the prolog
            // and the comment is a whole document without modes
            if (n > devicesStart || !error.empty()) {
                // rfind with position 0 matches at the start only, so this tests that the message
                // begins with the reader's name.
                EXPECT_EQ(error.rfind("TXmlReader::", 0), 0u) << error;
                // The text from " at " on is dropped, so messages that differ only after it are
                // counted as one reason.
                ++errors[error.substr(0, error.find(" at "))];
            }
            // Holds with or without an error: a failed load must not leave the modes read before
            // the cut.
            EXPECT_TRUE(camera.getModes().empty());
            continue;
        }
        EXPECT_EQ(error, "");
        std::vector<std::string> loaded;
        for (const TDeviceInfo& mode : camera.getModes()) {
            loaded.push_back(mode.getName());
            int limit = 0;
            // The results are not compared. The calls show that the elements of a loaded mode can
            // be read without an exception.
            mode.getShutterLimit(limit);
            std::string list;
            mode.getExtraLights(list);
        }
        EXPECT_EQ(loaded, names);
    }
    // the reader's reasons: a stream that ends, an open comment, open tags
    EXPECT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
}

}  // namespace
