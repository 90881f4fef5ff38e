// The web camera's pictures with their plant areas and the thermometer's
// readings, against a real tar archive; the reading at any time, also over
// two readings taken at one time.
#include <cmath>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "exp_test_util.h"

using namespace verdilux;

namespace {

// Tests here fill the document `doc`, write it to a real tar in a temporary folder and read the
// tar back into a second document, so that nothing left in memory can pass for loaded data. Saving
// also updates the XML tree of `doc`; several tests then edit that tree and hand it to `loadFrom`
// together with the archive, which lets them feed attribute texts that a save would not write.
// Time lookup needs no archive and runs on a bare thermometer object.
class WebThermoTest : public vxtest::ExperimentTest {
protected:
    void save(const std::string& name) {
        ko::TTarStorage tar;
        tar.openWrite(dir / name);
        doc.save(&tar);
        tar.close();
    }
    void load(TExpData& into, const std::string& name) {
        ko::TTarStorage tar;
        tar.openRead(dir / name);
        into.load(&tar);
        tar.close();
    }
    // Looks the node up on each call in the tree of `doc`; the tests call it after a save, which
    // fills in the attributes.
    ko::TXmlNode* webcam() { return (*fsdataNode(&doc.tree()))["WEBCAM"]; }

    TExpData doc;
    vxtest::TempDir dir;
};

// A colour picture whose pixel x holds the given (blue, green, red).
ko::TFrameData* picture(const std::vector<std::array<uint8_t, 3>>& pixels) {
    // One row, 8 bits, three bytes a pixel. The frame is allocated here and returned as a raw
    // pointer, which the tests pass straight to `WebCam.add`.
    auto* f = new ko::TFrameData(int32_t(pixels.size()), 1, 8, 3);
    for (size_t x = 0; x < pixels.size(); ++x)
        for (int k = 0; k < 3; ++k) f->getRow(0)[3 * x + size_t(k)] = pixels[x][size_t(k)];
    return f;
}

TEST_F(WebThermoTest, PlantAreaIsGreenWithLittleBlue) {
    TExpWebCam& w = doc.WebCam;
    // With no pictures there is nothing to compute, so the flag has to stay false.
    w.compute();
    EXPECT_FALSE(w.computed);
    // Blue as a percentage of green decides, against the default limit 60: 50 is in, 70 is out,
    // and exactly 60 is still in. The third pixel has only 33 percent but stays out, its green of
    // 30 being too dark, and so does the black one.
    w.add(picture({{50, 100, 0}, {70, 100, 0}, {10, 30, 0}, {0, 0, 0}, {0, 200, 0}, {60, 100, 9}}), "one");
    w.add(picture({{50, 100, 0}}), "two");
    w.compute();
    // A second run must give the same areas as the first, not add to them.
    w.compute();
    EXPECT_TRUE(w.computed);
    ASSERT_NE(w.getArea(0), nullptr);
    // Each line is row, first and last column: pixel 0 alone, then pixels 4 and 5 joined into one
    // run.
    EXPECT_EQ(w.getArea(0)->lines(), (std::vector<ko::TAreaLine>{{0, 0, 0}, {0, 4, 5}}));
    EXPECT_EQ(w.getArea(0)->getName(), " Left ");
    EXPECT_EQ(w.getArea(1)->getName(), " Right ");
    // Raising the limit to 70 lets the 70 percent pixel in. The call must work the areas out again
    // although `computed` is already true.
    w.distance = 70;
    w.compute();
    EXPECT_EQ(w.getArea(0)->pixelCount(), 4);
    EXPECT_EQ(vxtest::errorOf([&] { w.getImage(2); }), "Index out of range");
    w.clear();
    EXPECT_EQ(w.count(), 0);
    EXPECT_FALSE(w.computed);
    // Clearing drops the pictures and their areas but keeps the setting.
    EXPECT_EQ(w.distance, 70);
}

TEST_F(WebThermoTest, PicturesAndReadingsRoundTripThroughTheArchive) {
    doc.WebCam.add(picture({{50, 100, 0}, {1, 2, 3}}), "plant A");
    doc.WebCam.add(picture({{9, 9, 9}}), "plant B");
    doc.Thermo.add(ko::TIME(1500000), 2.5);
    // 0.1 has no exact binary form, so it shows the precision of the reading back, which 2.5 could
    // not.
    doc.Thermo.add(ko::TIME(2000000), 0.1);
    save("w.tar");
    save("w.tar");  // twice: one rgb and one distance, the current ones
    EXPECT_EQ(vxtest::shellRun("tar -tf '" + dir / "w.tar" + "' | grep -E 'thermo|webcam' | sort"),
              "./thermo/data.csv\n./webcam/image0.dat\n./webcam/image1.dat\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + dir / "w.tar" + "' ./thermo/data.csv"),
              "1500000us\t2.5\r\n2000000us\t0.1\r\n");
    EXPECT_EQ(webcam()->attributes().count(), 2);
    EXPECT_EQ(webcam()->attributes()["rgb"]->asString(), "4638740");  // blue 70, green 200, red 20
    EXPECT_EQ(webcam()->attributes()["distance"]->asString(), "60");
    EXPECT_EQ(vxtest::attrOf(webcam(), 1, "file"), "/webcam/image1.dat");
    EXPECT_EQ(vxtest::attrOf(webcam(), 1, "name"), "plant B");
    ko::TXmlNode* thermo = (*fsdataNode(&doc.tree()))["THERMO"];
    EXPECT_EQ(thermo->attributes()["file"]->asString(), "/thermo/data.csv");

    TExpData back;
    load(back, "w.tar");
    ASSERT_EQ(back.WebCam.count(), 2);
    EXPECT_EQ(back.WebCam.getName(0), "plant A");
    EXPECT_EQ(back.WebCam.getImage(0)->width(), 2);
    // Byte 5 is the red of pixel 1 (3 * 1 + 2), so the channel order survives as well.
    EXPECT_EQ(back.WebCam.getImage(0)->getRow(0)[5], 3);
    // Loading computes the areas itself; no call to `compute` comes before this.
    EXPECT_TRUE(back.WebCam.computed);
    EXPECT_EQ(back.WebCam.getArea(0)->pixelCount(), 1);
    ASSERT_EQ(back.Thermo.count(), 2);
    EXPECT_EQ(back.Thermo.samples()[0].time, ko::TIME(1500000));
    // read as a single-precision number
    EXPECT_EQ(back.Thermo.samples()[1].value, double(0.1f));
}

TEST_F(WebThermoTest, ColourAndDistanceReadInAnyCNotationAndStayWithoutWebcam) {
    doc.WebCam.colour = ko::RGB_PIXEL(1, 2, 3);
    doc.WebCam.distance = 10;
    save("none.tar");
    ko::TXmlNode* fs = fsdataNode(&doc.tree());
    // Only the tree loses the node; the archive stays as saved. Loading must then leave the preset
    // 7, 7, 7 and 33 alone.
    fs->remove("WEBCAM");
    TExpData back;
    back.WebCam.colour = ko::RGB_PIXEL(7, 7, 7);
    back.WebCam.distance = 33;
    {
        ko::TTarStorage tar;
        tar.openRead(dir / "none.tar");
        back.WebCam.loadFrom(&tar, &doc.tree());
        tar.close();
    }
    EXPECT_EQ(back.WebCam.colour, ko::RGB_PIXEL(7, 7, 7));
    EXPECT_EQ(back.WebCam.distance, 33);
    auto* w = new ko::TXmlNode("WEBCAM");
    w->attributes().add(new ko::TXmlAttr("rgb", "0x46C814"));
    // A leading zero means octal, so 010 is 8, not 10.
    w->attributes().add(new ko::TXmlAttr("distance", "010"));
    w->add(new ko::TXmlNode("OTHER"));
    fs->add(w);
    // The null storage is enough because the node names no picture: the only child is of another
    // kind and is skipped.
    back.WebCam.loadFrom(nullptr, &doc.tree());
    EXPECT_EQ(back.WebCam.colour, ko::RGB_PIXEL(20, 200, 70));
    EXPECT_EQ(back.WebCam.distance, 8);
    EXPECT_EQ(back.WebCam.count(), 0);
}

// The distance is a percentage compared with each pixel's: a text beyond
// 32 bits is held at the limit (every pixel, or none, is the plant) instead
// of keeping its low bits.
TEST_F(WebThermoTest, DistancesBeyond32BitsAreHeldAtTheLimits) {
    const struct {
        const char* text;
        int32_t distance;
        int32_t pixels;  // of the picture below taken as the plant
    } cases[] = {
        {"4294967356", INT32_MAX, 3},  // once read as 60
        {"0x10000003C", INT32_MAX, 3},
        {"2147483648", INT32_MAX, 3},
        {"99999999999999999999999", INT32_MAX, 3},
        {"2147483647", INT32_MAX, 3},
        {"-4294967236", INT32_MIN, 0},  // once read as 60 as well
        {"-2147483649", INT32_MIN, 0},
        {"-2147483648", INT32_MIN, 0},
        {"60", 60, 1},
        {"100", 100, 2},
    };
    // blue 50 of green 100 (50 percent), equal (100), green too dark (10000)
    doc.WebCam.add(picture({{50, 100, 0}, {100, 100, 0}, {9, 9, 0}}), "plant");
    for (const auto& c : cases) {
        // The saved distance always differs from the expected one, so a pass proves that the text
        // set below was read.
        doc.WebCam.distance = c.distance == 60 ? 61 : 60;
        save("d.tar");
        webcam()->attributes()["distance"]->setValue(c.text);
        TExpData back;
        {
            ko::TTarStorage tar;
            tar.openRead(dir / "d.tar");
            back.WebCam.loadFrom(&tar, &doc.tree());
            tar.close();
        }
        EXPECT_EQ(back.WebCam.distance, c.distance) << c.text;
        ASSERT_EQ(back.WebCam.count(), 1) << c.text;
        // The limit is inclusive: 60 takes only the 50 percent pixel, 100 also the equal one, and
        // the upper limit even the dark one at 10000. No percentage is as low as the negative
        // limit.
        EXPECT_EQ(back.WebCam.getArea(0)->pixelCount(), c.pixels) << c.text;
    }
}

// A time without a unit counts as milliseconds, so 1500 becomes 1500000 microseconds. A line
// holding just a carriage return is not empty and gives a reading of 0 at time 0, as does
// unreadable text. The last line needs no line end.
TEST_F(WebThermoTest, ThermometerLinesStopAtTheFirstEmptyLine) {
    const struct {
        std::string csv;
        std::vector<std::pair<int64_t, double>> samples;
    } cases[] = {
        {"1500\t2.5\n2s\t3.5\n\n5000\t9\n", {{1500000, 2.5}, {2000000, 3.5}}},
        {"\r\n7us\t1", {{0, 0.0}, {7, 1.0}}},
        {"abc\txyz\n", {{0, 0.0}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        {
            ko::TTarStorage tar;
            tar.openWrite(dir / "t.tar");
            // Written directly, not through a save, under a name other than the usual one: the
            // reader must follow the `file` attribute.
            writeMember(&tar, "/thermo/other.csv", c.csv);
            tar.close();
        }
        TExpData d;
        auto* thermo = new ko::TXmlNode("THERMO");
        thermo->attributes().add(new ko::TXmlAttr("file", "/thermo/other.csv"));
        fsdataNode(&d.tree())->add(thermo);
        ko::TTarStorage tar;
        tar.openRead(dir / "t.tar");
        d.Thermo.loadFrom(&tar, &d.tree());
        tar.close();
        ASSERT_EQ(d.Thermo.count(), int32_t(c.samples.size())) << c.csv;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_EQ(d.Thermo.samples()[i].time, ko::TIME(c.samples[i].first)) << c.csv;
            EXPECT_EQ(d.Thermo.samples()[i].value, c.samples[i].second) << c.csv;
        }
    }
}

// Interpolated on the first segment that holds the time, else extrapolated
// from the last; a segment of two readings at one time has no slope and is
// passed over.
TEST_F(WebThermoTest, ReadingAtAnyTime) {
    // Microseconds in one second; `at` is in seconds.
    const int64_t s = 1000000;
    const struct {
        std::vector<std::pair<int64_t, double>> samples;
        double at;
        double value;
    } cases[] = {
        {{}, 1.0, 0.0},
        {{{s, 4}}, 9.0, 4.0},
        {{{s, 1}, {2 * s, 3}, {3 * s, 4}}, 1.5, 2.0},
        {{{s, 1}, {2 * s, 3}, {3 * s, 4}}, 0.5, 1.5},
        {{{s, 1}, {2 * s, 3}, {3 * s, 4}}, 3.5, 4.5},
        {{{s, 1}, {s, 5}, {2 * s, 7}}, 1.5, 6.0},
        {{{s, 1}, {s, 5}, {2 * s, 7}}, 1.0, 5.0},
        {{{s, 1}, {2 * s, 3}, {2 * s, 9}}, 3.0, 5.0},
        {{{s, 2}, {s, 4}}, 1.0, 4.0},
        {{{s, 2}, {s, 4}, {s, 6}}, 0.0, 6.0},
    };
    for (const auto& c : cases) {
        TExpThermo t(nullptr);
        for (const auto& p : c.samples) t.add(ko::TIME(p.first), p.second);
        // Times before the first reading also use the last segment: at 0.5 s the line through (2
        // s, 3) and (3 s, 4) gives 1.5, where the first segment would give 0. With 1, 3 and 9 at 1
        // s, 2 s and 2 s, the last usable segment is the first, so 3 s gives 5. If all readings
        // share one time, the last one's value is returned.
        const double v = t.valueAt(int64_t(c.at * double(s)));
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_DOUBLE_EQ(v, c.value) << c.samples.size() << " samples at " << c.at;
    }
}

}  // namespace
