// The Live page's core on the program's real start with the simulated
// camera: the running average, the colour table and the overflow warning of
// the frame path, the sources and their buttons, the bad-pixel run with its
// time limit and Cancel, the measurement status texts, the "Live" settings
// and the stage arithmetic.
#include "app/live/live_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/main_timer.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "devices/other/lucam/lucam_sdk.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/own/testcam.h"
#include "devices/other/webcam_control.h"
#include "devices/own/webcam.h"
#include "devices/tests/testcam_env.h"
#include "experiment/bitmap24.h"

using namespace verdilux;

namespace {

// An in-memory picture that the page paints into. row hands out the address of a line's first
// pixel, so bytes written through it land directly in bitmap, where the tests read colours back.
// The bitmap is resized only when a dimension really differs.
struct RecordedSurface : TRgbSurface {
    TBitmap24 bitmap;
    void setSize(int32_t w, int32_t h) override {
        if (w != bitmap.width || h != bitmap.height) bitmap.setSize(w, h);
    }
    uint8_t* row(int32_t y) override { return reinterpret_cast<uint8_t*>(&bitmap.at(0, y)); }
};

// What the page would show, and the answers the operator gives.
struct RecordedView : TLivePageView {
    std::vector<std::string> items;
    // Starts at a value that no test expects, so a list that was never shown can't pass for a
    // selection of item 0.
    int selected = -2;
    bool comboEnabled = false;
    int sourcePage = -1, cameraPage = -1;
    bool snapshot = false, badPixels = false, getFrame = false;
    std::map<int, std::string> panels;
    // The resting value is -1, which onMeasureEnd also sets; onMeasureStart sets 0.
    int gauge = -1;
    // Starts as "unset" rather than empty, because an empty text is a real answer of the page: no
    // overflow. A test can so tell a cleared warning from a call that never came.
    std::string overflow = "unset";
    RecordedSurface surface;
    int repaints = 0;
    int paletteSelections = 0;  // one a reset
    double low = -1, high = -1;
    int snapshots = 0;
    std::vector<std::string> asked, told;
    bool answer = true;
    bool busyCursor = false;
    // what the bad-pixel wait does each round, before it serves the queue
    std::function<void(TLivePage&)> duringWait;
    // Set by the fixture for its own view. Views that a test builds locally leave it null:
    // redrawView then only counts, and waitForBadPixels must not be reached, as it uses the
    // pointer unchecked.
    TLivePage* page = nullptr;
    int waitRounds = 0;

    void showSources(const std::vector<std::string>& i, int s, bool e) override {
        items = i;
        selected = s;
        comboEnabled = e;
    }
    void setSourcePage(int p) override { sourcePage = p; }
    void setCameraPage(int p) override { cameraPage = p; }
    void enableButtons(bool s, bool b, bool g) override {
        snapshot = s;
        badPixels = b;
        getFrame = g;
    }
    void setStatusPanel(int panel, const std::string& text) override { panels[panel] = text; }
    void setGauge(int p) override { gauge = p; }
    void setOverflowText(const std::string& t) override { overflow = t; }
    TRgbSurface& picture() override { return surface; }
    void setViewResolution(const ko::CAMERA_RESOLUTION&) override {}
    // Answers a redraw request by calling onFrame at once instead of waiting for a paint event.
    // This is why a test can read the picture on the line after publish.
    void redrawView() override {
        ++repaints;
        if (page) page->onFrame();
    }
    void selectPalettes(int, int) override { ++paletteSelections; }
    void setPaletteRange(double l, double h) override {
        low = l;
        high = h;
    }
    void showRgbFrame(const ko::TFrameData&) override {}
    // Writes the window's upper limit to the same field as setPaletteRange, so high holds
    // whichever of the two calls came last.
    void openSnapshot(const ko::TFrameData&, int, const ko::CAMERA_RESOLUTION&, double, double h) override {
        ++snapshots;
        high = h;
    }
    void saveWebCamPicture(const ko::TFrameData&) override {}
    void setBusyCursor(bool b) override { busyCursor = b; }
    bool confirm(TBox, const std::string& text) override {
        asked.push_back(text);
        return answer;
    }
    void inform(TBox, const std::string& text) override { told.push_back(text); }
    // Stands in for the modal wait: each round lets the test act through duringWait, then serves
    // main-thread calls, without which results from the camera's side could not arrive. The cap of
    // 2000 rounds ends the loop if the page never stops waiting, so a broken time limit fails the
    // test rather than hanging it.
    void waitForBadPixels(int) override {
        waitRounds = 0;
        while (page->badPixelsWaiting() && waitRounds < 2000) {
            ++waitRounds;
            if (duringWait) duringWait(*page);
            ko::pumpSyncRequests(10);
        }
    }
};

// Devices of the other sources, recording what the page asks of them.
struct RecordedDevices : TLiveDevices {
    // The list belongs to the test, since the page takes ownership of the devices. It must be
    // declared before the page so that it outlives calls made while the page is destroyed.
    std::vector<std::string>* calls;
    bool web[2] = {false, false};
    bool thermal = false;
    explicit RecordedDevices(std::vector<std::string>* c) : calls(c) {}
    bool webCamPresent(int n) override { return web[n]; }
    void startWebCam(int n) override { calls->push_back("start web " + std::to_string(n)); }
    void stopWebCam(int n) override { calls->push_back("stop web " + std::to_string(n)); }
    bool thermalOpen() override { return thermal; }
    void startThermal() override { calls->push_back("start thermal"); }
    void stopThermal() override { calls->push_back("stop thermal"); }
    bool rgbOpen() override { return false; }
    void startRgb(const std::function<void(const ko::TFrameData&)>&) override { calls->push_back("start rgb"); }
    void stopRgb() override { calls->push_back("stop rgb"); }
};

// Builds a frame of two-byte pixels with one value throughout, low byte first: 4095 (0x0FFF) is
// stored as 0xFF, 0x0F. The bit count is only declared; a value above it is stored as given, which
// the mask test relies on.
ko::TFrameData flatFrame(int32_t w, int32_t h, uint16_t value, int32_t bits = 12) {
    ko::TFrameData f(w, h, bits, 2);
    for (int64_t k = 0; k < f.pixelCount(); ++k) {
        f.pixels()[2 * k] = uint8_t(value);
        f.pixels()[2 * k + 1] = uint8_t(value >> 8);
    }
    return f;
}

void setPixel(ko::TFrameData& f, int64_t k, uint16_t v) {
    f.pixels()[2 * k] = uint8_t(v);
    f.pixels()[2 * k + 1] = uint8_t(v >> 8);
}

// Joins the two bytes in the order flatFrame and setPixel write them. The index counts pixels
// through the whole frame, not within a row.
uint16_t pixel(const ko::TFrameData& f, int64_t k) { return uint16_t(f.pixels()[2 * k] | (f.pixels()[2 * k + 1] << 8)); }

// One running program serves the whole suite, while view and page are new for each test. Whatever
// a test changes in the program's variables, options or settings therefore stays for the next one
// unless it is put back.
class LivePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new vxtest::TProgramObjects([](const std::string& home) {
            // the colour camera on the simulated camera library
            vxtest::addProgramSettings(home + "/config", "Verdilux7", "[Lucam]\nSource=simulator\nCameras=453\n");
            TTestcam::setFrameFolder(home + "/testcam");
        });
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        TTestcam::setFrameFolder("");
        // the simulated colour camera's library goes with the suite's settings
        lucam::setSdk(nullptr);
    }
    void SetUp() override {
        ASSERT_NE(GetVerdilux(), nullptr);
        ASSERT_NE(frameVar(), nullptr);
        // The filter mode lives in a program variable shared by the suite, so a test that failed
        // before resetting it would otherwise hand its averaging on to the next test.
        ko::getIntVar("cfg.live.filter-mode")->set(0);
        view.page = &page;
    }
    void TearDown() override {
        // Stops the sources before the frame files are removed, because the simulated camera reads
        // that folder while it plays. The removal also means that a test which writes no frame
        // file gets no old picture.
        page.setSource(-1);
        std::filesystem::remove_all(dir->path() + "/testcam");
    }
    // Yields null both when the variable is missing and when it has another type; SetUp checks
    // this once, so the tests use the result unchecked.
    static ko::TFrameVar* frameVar() { return dynamic_cast<ko::TFrameVar*>(var::root()->find("verdilux.frame")); }
    // As a camera publishes a frame: the frame with its range, then event 3.
    static void publish(const ko::TFrameData& f) {
        ko::TFrameVar* v = frameVar();
        uint16_t low = 0, high = 0;
        {
            // The lock covers the replacement of the frame and the scan for its range, so nobody
            // who takes the same lock sees a half-copied frame. It is released before
            // raiseChanged, which keeps the handlers from running under it.
            types::locker hold(v);
            v->frame = f;
            f.getMinMax(low, high);
        }
        v->rangeLow = low;
        v->rangeHigh = high;
        v->raiseChanged();
    }
    ko::RGB_PIXEL shown(int32_t x, int32_t y) { return view.surface.bitmap.at(x, y); }
    static ko::RGB_PIXEL paletteAt(int position) { return GetPalettes()->get(0)->getColor(position); }
    // The colour of a pixel value on the camera's full scale (contrast off).
    static ko::RGB_PIXEL colourOf(int value) {
        // For 12 bits top is 4095, so a value is its own palette position: 2048 gives 2048. A
        // value above the scale takes the last colour, as 65535 does by being cut to 4095 first.
        const int top = (1 << camera().bitsPerPixel) - 1;
        return paletteAt(int(int64_t(std::min(value, top)) * 4095 / top));
    }
    static ko::CAMERA_RESOLUTION camera() {
        ko::CAMERA_RESOLUTION r;
        GetVerdilux()->getPreview().getResolution(-1, r);
        return r;
    }
    // Serves main-thread calls until the camera is in that state (5 s).
    static bool cameraState(int state) {
        // Gives up after 250 rounds of 20 ms. The state is read again after the loop, so a change
        // during the last round still counts.
        for (int i = 0; i < 250 && GetVerdilux()->getState() != state; ++i) ko::pumpSyncRequests(20);
        return GetVerdilux()->getState() == state;
    }

    static vxtest::TProgramObjects* dir;
    // Must stay ahead of page: members are built in order of declaration and destroyed in reverse,
    // so the view exists for the page's whole life.
    RecordedView view;
    TLivePage page{view};
};

vxtest::TProgramObjects* LivePage::dir = nullptr;

// ---- the running average ----------------------------------------------------------

TEST(LiveFilter, AveragesWithTheStoredFrameHalvesGoingUp) {
    fil::TFilter filter;
    ko::TFrameData out;
    filter.apply(flatFrame(3, 2, 100), out, 0.5);
    EXPECT_EQ(pixel(out, 0), 100) << "the first frame of a size is shown unchanged";
    // Half of 100 plus half of 201 is 150.5, which must come out as 151 and not be cut to 150. The
    // last of the six pixels is read, so the loop has to reach the frame's end.
    filter.apply(flatFrame(3, 2, 201), out, 0.5);
    EXPECT_EQ(pixel(out, 5), 151);
    EXPECT_EQ(out.bits(), 12);
    // another size starts again
    filter.apply(flatFrame(2, 2, 7), out, 0.5);
    EXPECT_EQ(pixel(out, 3), 7);
}

TEST(LiveFilter, WeightOutsideZeroToOneIsClampedAndTheResultMaskedToTheBits) {
    struct Case {
        double weight;
        uint16_t expected;
    } cases[] = {{2.0, 1000}, {-1.0, 4000}, {NAN, 4000}, {0.25, 3250}};
    for (const Case& c : cases) {
        fil::TFilter filter;
        ko::TFrameData out;
        filter.apply(flatFrame(1, 1, 1000), out, c.weight);
        filter.apply(flatFrame(1, 1, 4000), out, c.weight);
        EXPECT_EQ(pixel(out, 0), c.expected) << "weight " << c.weight;
    }
    // a sum above the scale keeps the low bits only, as the mask says
    fil::TFilter filter;
    ko::TFrameData out;
    // The mask applies to the first frame too, where nothing is averaged: 300 is 256 + 44, so 8
    // bits leave 44.
    filter.apply(flatFrame(1, 1, 300, 8), out, 0.5);
    EXPECT_EQ(pixel(out, 0), 300 & 255);
}

TEST(LiveFilter, FramesOfOtherPixelSizesAreRefused) {
    fil::TFilter filter;
    ko::TFrameData out;
    // One byte a pixel, where the filter works on two. The exact text is compared below, so
    // rewording the exception breaks this test.
    ko::TFrameData bytes(2, 2, 8, 1);
    try {
        filter.apply(bytes, out, 0.5);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Bytes != 2");
    }
}

// ---- frame path ---------------------------------------------------------------------

TEST_F(LivePage, OverflowShowsAtTheTopOfTheScaleOnlyWithoutContrast) {
    // Each case is a dark frame with a single bright pixel, so one pixel at the top of the scale
    // is enough for the warning. 4095 warns and 4094 does not; with contrast on, even 4095 leaves
    // the text empty.
    page.resetView();
    struct Case {
        uint16_t maximum;
        bool contrast;
        const char* text;
    } cases[] = {{4095, false, " PIXELS   OVERFLOW "}, {4094, false, ""}, {4095, true, ""}, {0, false, ""}};
    for (const Case& c : cases) {
        page.setContrast(c.contrast);
        ko::TFrameData f = flatFrame(8, 4, 0);
        setPixel(f, 5, c.maximum);
        publish(f);
        EXPECT_EQ(view.overflow, c.text) << "maximum " << c.maximum << " contrast " << c.contrast;
        // Without contrast the palette range is fixed by the bit depth and ignores the frame, so
        // even the all-zero frame reports 0 to 4095. With contrast it follows the frame, which the
        // contrast test checks.
        if (!c.contrast) {
            EXPECT_EQ(view.low, 0);
            EXPECT_EQ(view.high, 4095) << "the range of 12 bits ends at 2^12 - 1";
        }
    }
    page.setContrast(false);
}

TEST_F(LivePage, PixelsArePaintedThroughThePaletteOnTheCamerasScale) {
    page.resetView();
    // One entry for each value the camera can deliver, 4096 for 12 bits. The frame below declares
    // 16 bits, yet the table keeps the camera's scale, so its pixel of 65535 has to be held to the
    // last entry.
    ASSERT_EQ(page.colorTable().size(), size_t(1) << camera().bitsPerPixel);
    ko::TFrameData f = flatFrame(4, 1, 0, 16);
    setPixel(f, 1, 4095);
    setPixel(f, 2, 2048);
    setPixel(f, 3, 65535);
    publish(f);
    ASSERT_EQ(view.surface.bitmap.width, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(shown(x, 0), colourOf(pixel(f, x))) << "pixel " << x;
}

TEST_F(LivePage, ContrastStretchesThePaletteOverTheFrameRange) {
    page.resetView();
    page.setContrast(true);
    ko::TFrameData f = flatFrame(3, 1, 100);
    setPixel(f, 1, 200);
    publish(f);
    // The table runs from 0 to the frame's maximum, hence 200 + 1 entries. Entry i takes palette
    // position (i - 100) * 4095 / 100 in whole numbers: 100 gives 0, 150 gives 2047 and 200 gives
    // 4095.
    EXPECT_EQ(page.colorTable().size(), 201u);
    for (int i = 100; i <= 200; ++i)
        ASSERT_EQ(page.colorTable()[size_t(i)], paletteAt((i - 100) * 4095 / 100)) << "entry " << i;
    EXPECT_EQ(view.low, 100);
    EXPECT_EQ(view.high, 200);
    EXPECT_EQ(shown(0, 0), paletteAt(0));
    EXPECT_EQ(shown(1, 0), paletteAt(4095));

    // the running average shows a pixel beyond the next frame's range: the
    // table's last entry, not a read past it
    page.setFilterMode(1);
    // Published again in the averaging mode, so that the bright pixel of 200 is in the stored
    // frame before the dim one arrives.
    publish(f);
    ko::TFrameData dim = flatFrame(3, 1, 10);
    setPixel(dim, 1, 20);
    publish(dim);
    // The dim frame spans 10 to 20, so the table ends at entry 20, while the averaged pixel is
    // 110. The lookup therefore has to be limited by the table's size, not by the new frame's
    // maximum alone.
    EXPECT_EQ(page.colorTable().size(), 21u);
    EXPECT_EQ(shown(1, 0), page.colorTable().back()) << "(200 + 20) / 2 = 110 is above the table";
    page.setFilterMode(0);

    // a range wider than the palette: every entry as the formula says
    ko::TFrameData wide = flatFrame(2, 1, 3, 16);
    setPixel(wide, 1, 60003);
    publish(wide);
    ASSERT_EQ(page.colorTable().size(), 60004u);
    // A span of 60000 over 4095 steps puts 14 or 15 neighbouring values on one palette position.
    // Checking every seventh entry still visits each of these groups and keeps the loop short.
    for (int i = 3; i <= 60003; i += 7)
        ASSERT_EQ(page.colorTable()[size_t(i)], paletteAt(int(int64_t(i - 3) * 4095 / 60000))) << "entry " << i;

    // a flat frame: m + 1 entries, entry m at the palette's start
    publish(flatFrame(2, 2, 7));
    ASSERT_EQ(page.colorTable().size(), 8u);
    EXPECT_EQ(page.colorTable()[7], paletteAt(0));
    page.setContrast(false);
}

TEST_F(LivePage, FilterModesAverageOrKeepThePicture) {
    page.resetView();
    page.setFilterMode(1);
    publish(flatFrame(2, 1, 1000));
    publish(flatFrame(2, 1, 2001));
    // The mean of 1000 and 2001 is 1500.5, shown as 1501: the page rounds a half up just as the
    // filter does alone.
    EXPECT_EQ(shown(0, 0), colourOf(1501));
    page.setFilterMode(2);
    // At the top of the scale on purpose: the picture must stay at 1501 while the warning appears,
    // which shows that the overflow check does not depend on painting.
    ko::TFrameData high = flatFrame(2, 1, 4095);
    publish(high);
    EXPECT_EQ(shown(0, 0), colourOf(1501)) << "mode 2 keeps the last picture";
    EXPECT_EQ(view.overflow, TLivePage::kOverflow) << "the warning still follows the frames";
    page.setFilterMode(0);
}

TEST_F(LivePage, AnEmptyFrameChangesNothing) {
    page.resetView();
    publish(flatFrame(2, 2, 5));
    // Set back to the marker, so that even a call with an empty text would be noticed after the
    // empty frame.
    view.overflow = "unset";
    {
        // Placed in the variable by hand instead of through publish, which would also scan the
        // frame for its range; an empty frame has no pixels to scan.
        types::locker hold(frameVar());
        frameVar()->frame = ko::TFrameData();
    }
    frameVar()->raiseChanged();
    EXPECT_EQ(view.overflow, "unset");
    EXPECT_EQ(view.surface.bitmap.width, 2);
}

TEST_F(LivePage, TheSimulatedCameraFeedsThePicture) {
    vxtest::writeTestcamFrame(dir->path() + "/testcam/0.dumm", 16, 8, 4095);
    page.resetView();
    page.notebookPageChanged(srcOwn);
    // Frames come from the running camera here, so the test serves main-thread calls until the
    // warning appears, for at most about 6 seconds, and leaves as soon as it does.
    for (int i = 0; i < 300 && view.overflow != TLivePage::kOverflow; ++i) ko::pumpSyncRequests(20);
    EXPECT_EQ(view.overflow, TLivePage::kOverflow);
    EXPECT_EQ(view.surface.bitmap.width, 16);
    EXPECT_EQ(shown(3, 3), colourOf(4095));
    // the camera reads the file while it plays: the new one comes whole
    vxtest::writeTestcamFrame(dir->path() + "/testcam/next", 16, 8, 4094);
    // Renaming over the old name swaps the finished file in, so the camera does not meet one that
    // is still being written. The value 4094 is one below the top of the scale, so the warning has
    // to clear.
    std::filesystem::rename(dir->path() + "/testcam/next", dir->path() + "/testcam/0.dumm");
    for (int i = 0; i < 300 && view.overflow != ""; ++i) ko::pumpSyncRequests(20);
    EXPECT_EQ(view.overflow, "");
    page.setSource(-1);
    // Read without serving any calls first: setSource(-1) must have stopped the preview by the
    // time it returns.
    EXPECT_EQ(GetVerdilux()->getState(), 0);
}

// ---- sources ------------------------------------------------------------------------

TEST_F(LivePage, TheSourceListOffersThePresentSources) {
    // Absent sources leave no gap in the list: with only the second web camera present, "CAM 2"
    // stands at position 1. The choice is enabled only when there is more than one entry, and the
    // own camera at position 0 is selected first.
    struct Case {
        bool web0, web1, thermal;
        std::vector<std::string> items;
        bool enabled;
    } cases[] = {
        {false, false, false, {"OVU"}, false},
        {true, false, false, {"OVU", "CAM 1"}, true},
        {false, true, true, {"OVU", "CAM 2", "QUANTO"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        auto devices = std::make_unique<RecordedDevices>(&calls);
        devices->web[0] = c.web0;
        devices->web[1] = c.web1;
        devices->thermal = c.thermal;
        RecordedView v;
        TLivePage p(v, std::move(devices));
        p.fillSources();
        EXPECT_EQ(v.items, c.items);
        EXPECT_EQ(v.comboEnabled, c.enabled);
        EXPECT_EQ(v.selected, 0);
    }
}

TEST_F(LivePage, QuantoIsOfferedOnlyWhileTheThermalCameraIsOpen) {
    ko::TQuantoCam* thermal = GetVerdilux()->getQuantoCam();
    ASSERT_NE(thermal, nullptr);
    // Has to be written before GetComm, which opens the port with the simulated camera.
    verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", 1);
    ASSERT_TRUE(thermal->GetComm("QUANTO3")) << "the in-process thermal camera";
    // (the simulated colour camera is open throughout)
    page.fillSources();
    EXPECT_EQ(view.items, (std::vector<std::string>{"OVU", "QUANTO", "RGB"}));
    EXPECT_TRUE(view.comboEnabled);
    page.sourceSelected(1);
    EXPECT_EQ(view.cameraPage, cpQuanto);
    // The recorded view only stores the page number it is given. The test therefore passes it on
    // to notebookPageChanged itself, and without that second step the source would not be
    // switched.
    page.notebookPageChanged(view.sourcePage);
    EXPECT_TRUE(thermal->isGrabbing());
    page.sourceSelected(0);
    page.notebookPageChanged(view.sourcePage);
    EXPECT_FALSE(thermal->isGrabbing());
    // Closing the camera does not alter a list already shown; fillSources has to run again to drop
    // the entry.
    thermal->close();
    page.fillSources();
    EXPECT_EQ(view.items, (std::vector<std::string>{"OVU", "RGB"}));
}

TEST_F(LivePage, WebCamerasJoinTheSourcesOnceThePageWasShown) {
    ko::TWebCamControl::setDevices(std::make_shared<ko::TSimWebCams>(
        std::vector<ko::TSimWebCams::TDevice>{{"Trust Webcam 1"}, {"Trust Webcam 2"}}));
    // Restores the devices even when an ASSERT leaves the test early. It is declared outside the
    // inner block, so the page and its controls are gone before the simulated devices are.
    struct Reset {
        ~Reset() { ko::TWebCamControl::setDevices(nullptr); }
    } reset;
    {
        RecordedView v;
        TLivePage p(v);
        p.fillSources();
        EXPECT_EQ(v.items, (std::vector<std::string>{"OVU", "RGB"}));
        p.formShow();
        p.fillSources();
        EXPECT_EQ(v.items, (std::vector<std::string>{"OVU", "CAM 1", "CAM 2", "RGB"}));
        // Position 2 is "CAM 2", whose control has index 1: list positions count the own camera
        // first, control indexes do not.
        p.sourceSelected(2);
        p.notebookPageChanged(v.sourcePage);
        ASSERT_NE(ko::TWebCamControl::byIndex(1), nullptr);
        EXPECT_TRUE(ko::TWebCamControl::byIndex(1)->isRunning());
        EXPECT_FALSE(ko::TWebCamControl::byIndex(0)->isRunning());
        EXPECT_TRUE(v.snapshot);
        p.activate(false);
        EXPECT_FALSE(ko::TWebCamControl::byIndex(1)->isRunning());
    }
    EXPECT_EQ(ko::TWebCamControl::byIndex(0), nullptr) << "the controls leave with the page";
}

TEST_F(LivePage, TheColourCameraShowsItsLiveFrames) {
    // Replaces the empty showRgbFrame of the recorded view with one that counts, as these frames
    // do not pass through the painted picture.
    struct RgbView : RecordedView {
        int frames = 0;
        int32_t width = 0;
        void showRgbFrame(const ko::TFrameData& f) override {
            ++frames;
            width = f.width();
        }
    } v;
    TLivePage p(v);
    p.fillSources();
    ASSERT_EQ(v.items, (std::vector<std::string>{"OVU", "RGB"})) << "the simulated colour camera is open";
    p.sourceSelected(1);
    EXPECT_EQ(v.cameraPage, cpRgb);
    p.notebookPageChanged(v.sourcePage);
    // Waits for two frames, up to about 10 seconds: a second one shows that the camera keeps
    // delivering rather than handing over a single picture.
    for (int i = 0; i < 500 && v.frames < 2; ++i) ko::pumpSyncRequests(20);
    EXPECT_GE(v.frames, 2) << "frames handed from the camera's job to the main thread";
    EXPECT_GT(v.width, 0);
    p.setSource(-1);
    auto* rgb = dynamic_cast<rgbcam::TRgbCam*>(GetRgbCam());
    ASSERT_NE(rgb, nullptr);
    EXPECT_FALSE(rgb->isLive());
}

TEST_F(LivePage, SwitchingSourcesStartsOneAndStopsTheOthers) {
    std::vector<std::string> calls;
    auto devices = std::make_unique<RecordedDevices>(&calls);
    // With all three present the positions are 0 for the own camera, 1 and 2 for the web cameras
    // and 3 for the thermal one; the cases use these numbers.
    devices->web[0] = devices->web[1] = devices->thermal = true;
    RecordedView v;
    TLivePage p(v, std::move(devices));
    p.fillSources();
    ASSERT_EQ(v.items.size(), 4u);

    struct Case {
        int item;
        int page, cameraPage;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 1, cpDefault, {"stop web 1", "start web 0", "stop thermal", "stop rgb"}},
        {3, 3, cpQuanto, {"stop web 0", "stop web 1", "start thermal"}},
        {0, 0, cpDefault, {"stop web 0", "stop web 1", "stop thermal", "stop rgb"}},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that only the calls of this switch are compared. The comparison
        // includes their order, so moving a stop or start within the page's code changes the
        // expected lists.
        calls.clear();
        p.sourceSelected(c.item);
        EXPECT_EQ(v.sourcePage, c.page);
        EXPECT_EQ(v.cameraPage, c.cameraPage);
        p.notebookPageChanged(v.sourcePage);
        EXPECT_EQ(calls, c.calls) << "item " << c.item;
    }
    // The last case chose item 0, which starts the program's own camera and not one of the
    // recorded devices. Its state is therefore asked of the program, and may take a moment to
    // change.
    EXPECT_TRUE(cameraState(1)) << "the own camera previews";
    calls.clear();
    EXPECT_TRUE(p.activate(false));
    EXPECT_EQ(GetVerdilux()->getState(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop web 0", "stop web 1", "stop thermal", "stop rgb"}));
}

TEST_F(LivePage, TheSnapshotButtonIsOffForASourceWithoutItsPart) {
    std::vector<std::string> calls;
    auto devices = std::make_unique<RecordedDevices>(&calls);
    // Kept to change the devices after the page has taken ownership; valid only as long as p
    // lives.
    RecordedDevices* d = devices.get();
    d->web[0] = d->thermal = true;
    RecordedView v;
    TLivePage p(v, std::move(devices));
    p.fillSources();
    ASSERT_EQ(v.items, (std::vector<std::string>{"OVU", "CAM 1", "QUANTO"}));
    EXPECT_TRUE(v.snapshot);
    EXPECT_TRUE(v.badPixels);
    p.sourceSelected(1);
    EXPECT_TRUE(v.snapshot);
    EXPECT_FALSE(v.badPixels) << "bad pixels only for the own camera";
    // The page does not notice the loss by itself: the button changes when the source is selected
    // again. The same holds below, where binding thermalSnapshot takes effect on the button at the
    // next selection.
    d->web[0] = false;  // the web camera went away
    p.sourceSelected(1);
    EXPECT_FALSE(v.snapshot);
    p.snapshotClick();  // and a click does nothing
    p.sourceSelected(2);
    EXPECT_FALSE(v.snapshot) << "no thermal snapshot is bound";
    int thermalShots = 0;
    p.thermalSnapshot = [&] { ++thermalShots; };
    p.sourceSelected(2);
    EXPECT_TRUE(v.snapshot);
    p.snapshotClick();
    EXPECT_EQ(thermalShots, 1);
}

TEST_F(LivePage, ActivateWhileAScriptRunsLeavesTheSources) {
    page.resetView();
    page.notebookPageChanged(srcOwn);
    ASSERT_TRUE(cameraState(1));
    // a script run starts: the sources stop, and later activations leave them
    GetScriptManager()->raiseScriptStart();
    EXPECT_TRUE(page.scriptRunning());
    EXPECT_EQ(GetVerdilux()->getState(), 0);
    // Answers true although nothing is started: leaving the sources alone during a script is no
    // refusal, unlike the false given while a snapshot waits.
    EXPECT_TRUE(page.activate(true));
    EXPECT_EQ(GetVerdilux()->getState(), 0);
    EXPECT_FALSE(view.snapshot);
    // Filled by hand so that the clearing at the script's end can be seen; an untouched panel
    // would be empty anyway.
    view.panels[3] = "Waiting";
    GetScriptManager()->raiseScriptEnd(nullptr);
    EXPECT_FALSE(page.scriptRunning());
    EXPECT_EQ(view.panels[3], "");
}

// ---- snapshots and bad pixels ------------------------------------------------------

TEST_F(LivePage, SnapshotOfTheOwnCameraOpensTheWindowWithTheFullScale) {
    vxtest::writeTestcamFrame(dir->path() + "/testcam/0.dumm", 8, 8, 300);
    page.resetView();
    page.notebookPageChanged(srcOwn);
    page.snapshotClick();
    // The click only starts the snapshot. The buttons stay locked and the busy cursor stays on
    // until the frame arrives through the main-thread queue, which the loop below serves.
    EXPECT_TRUE(page.busy());
    EXPECT_FALSE(view.snapshot);
    EXPECT_TRUE(view.busyCursor);
    for (int i = 0; i < 500 && view.snapshots == 0; ++i) ko::pumpSyncRequests(20);
    EXPECT_EQ(view.snapshots, 1);
    // The pixels are 300, but the window gets the camera's full scale, 4095 for 12 bits, rather
    // than the frame's maximum.
    EXPECT_EQ(view.high, (1 << camera().bitsPerPixel) - 1) << "the scale's top is 2^b - 1";
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(view.snapshot);
    EXPECT_FALSE(view.busyCursor);
}

// A snapshot and "Get Frame" need the preview until their frame came: the
// page refuses to be left meanwhile and lets go once the frame is there.
TEST_F(LivePage, ThePageStaysWhileASnapshotWaitsForItsFrame) {
    vxtest::writeTestcamFrame(dir->path() + "/testcam/0.dumm", 8, 8, 30);
    auto* shutter = dynamic_cast<ko::TIntVar*>(var::root()->find("verdilux.shutter"));
    ASSERT_NE(shutter, nullptr);
    const int low = shutter->getMinimum(), high = shutter->getMaximum();
    // Widened so that the 5 ms of "Get Frame", 5000 in the variable's microseconds, lie within its
    // limits. The old limits go back at the end, since the variable outlives this test.
    shutter->setRange(0, 10000000);
    struct Case {
        const char* what;
        std::function<void(TLivePage&)> start;
    } cases[] = {
        {"snapshot", [](TLivePage& p) { p.snapshotClick(); }},
        {"Get Frame", [](TLivePage& p) { p.getFrameClick(5); }},
    };
    page.resetView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round, because the round before ended with activate(false), which stopped
        // the preview.
        page.notebookPageChanged(srcOwn);
        ASSERT_TRUE(cameraState(1));
        c.start(page);
        ASSERT_TRUE(page.busy());
        // The test has served no main-thread calls since the start, so the frame has not been
        // handed over and the snapshot still waits. Both directions of activate must be refused
        // and must leave the waiting snapshot as it was.
        EXPECT_FALSE(page.activate(false));
        EXPECT_FALSE(page.activate(true));
        EXPECT_TRUE(page.busy()) << "a refused change keeps the snapshot waiting";
        EXPECT_EQ(GetVerdilux()->getState(), 1) << "the preview runs on";
        for (int i = 0; i < 500 && page.busy(); ++i) ko::pumpSyncRequests(20);
        EXPECT_FALSE(page.busy());
        EXPECT_TRUE(page.activate(false));
        EXPECT_EQ(GetVerdilux()->getState(), 0);
    }
    EXPECT_TRUE(view.told.empty()) << (view.told.empty() ? "" : view.told[0]);
    shutter->setRange(low, high);
}

// Runs the page on a clock that moves only when a test advances it, so time limits can be reached
// without real waiting.
class LiveBadPixels : public LivePage {
protected:
    void SetUp() override {
        LivePage::SetUp();
        ko::setTimerClock(&clock);
    }
    void TearDown() override {
        // The program's timers hold a pointer to the clock, which is a member here. It has to be
        // taken back before the fixture is destroyed.
        ko::setTimerClock(nullptr);
        LivePage::TearDown();
    }
    ko::TManualClock clock;
};

TEST_F(LiveBadPixels, ASilentCameraEndsAtTheTimeLimit) {
    page.resetView();
    page.fillSources();
    const int limit = GetVerdilux()->snapshotTimeout();
    int64_t waited = 0;
    view.duringWait = [&](TLivePage&) {
        // Each round moves the clock by 100 ms and lets the timers due by then finish, so waited
        // counts simulated time. No frame file is written in this test, hence only the limit can
        // end the run.
        clock.advance(100);
        waited += 100;
        EXPECT_TRUE(ko::settleTimers(10000));
    };
    page.badPixelsClick();
    EXPECT_EQ(view.asked, (std::vector<std::string>{"This function is only for advanced user!!!", "Cover objective."}));
    EXPECT_FALSE(page.badPixelsWaiting());
    EXPECT_GE(waited, limit);
    // Allows 2000 ms, or 20 rounds, beyond the limit for the page to notice that time is up.
    EXPECT_LE(waited, limit + 2000);
    ASSERT_EQ(view.told.size(), 1u);
    EXPECT_NE(view.told[0].find("bad pixels are not changed"), std::string::npos) << view.told[0];
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(view.badPixels);
}

TEST_F(LiveBadPixels, ThePageStaysDuringTheRun) {
    page.resetView();
    page.fillSources();
    page.notebookPageChanged(srcOwn);
    ASSERT_TRUE(cameraState(1));
    std::vector<bool> answers;
    view.duringWait = [&](TLivePage& p) {
        // The refusal is recorded while the run is going on, then the run is cancelled in the same
        // round. That is why exactly one answer is expected.
        answers.push_back(p.activate(false));
        EXPECT_EQ(GetVerdilux()->getState(), 1) << "the preview runs on";
        p.cancelBadPixels();
    };
    page.badPixelsClick();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(page.activate(false));
}

// The thermal camera's snapshot waits for frames without a limit of its own:
// the page waits as long as for the own camera, then lets go and says so.
TEST_F(LiveBadPixels, AThermalSnapshotWithoutFramesEndsAtTheTimeLimit) {
    std::vector<std::string> calls;
    auto devices = std::make_unique<RecordedDevices>(&calls);
    devices->thermal = true;
    RecordedView v;
    TLivePage p(v, std::move(devices));
    int shots = 0;
    p.thermalSnapshot = [&] { ++shots; };  // never completes
    p.fillSources();
    ASSERT_EQ(v.items, (std::vector<std::string>{"OVU", "QUANTO"}));
    p.sourceSelected(1);
    p.notebookPageChanged(v.sourcePage);
    p.snapshotClick();
    ASSERT_EQ(shots, 1);
    EXPECT_TRUE(p.busy());
    EXPECT_FALSE(v.snapshot) << "no second snapshot meanwhile";
    EXPECT_FALSE(p.activate(false));
    const int limit = GetVerdilux()->snapshotTimeout();
    // Stops 100 ms short of the limit, where the page must still wait in silence; the next 200 ms
    // carry the clock 100 ms past it.
    clock.advance(limit - 100);
    EXPECT_TRUE(ko::settleTimers(10000));
    EXPECT_TRUE(p.busy());
    EXPECT_TRUE(v.told.empty());
    clock.advance(200);
    EXPECT_TRUE(ko::settleTimers(10000));
    EXPECT_FALSE(p.busy());
    EXPECT_EQ(v.told, std::vector<std::string>{"No frame came from the thermal camera."});
    EXPECT_TRUE(v.snapshot);
    EXPECT_TRUE(p.activate(false));
    // a snapshot that completes in time ends the wait: the limit says nothing
    p.snapshotClick();
    // Ends the wait as a delivered frame would. The clock then moves two whole limits on, and the
    // count of messages stays at one, so the timer of a finished snapshot no longer speaks.
    p.endSnapshot();
    clock.advance(2 * limit);
    EXPECT_TRUE(ko::settleTimers(10000));
    EXPECT_EQ(v.told.size(), 1u);
}

TEST_F(LiveBadPixels, CancelEndsTheWaitAtOnce) {
    page.resetView();
    page.fillSources();
    view.duringWait = [](TLivePage& p) { p.cancelBadPixels(); };
    page.badPixelsClick();
    // One round means that the wait looks at the cancel before going round again, without the
    // clock having moved.
    EXPECT_EQ(view.waitRounds, 1);
    EXPECT_TRUE(view.told.empty()) << "a cancelled run says nothing more";
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(view.snapshot);
}

TEST_F(LiveBadPixels, NoAnswerOrOtherSourceStartsNothing) {
    page.resetView();
    page.fillSources();
    // Refuses the first question, so the second one about covering the objective is not asked and
    // the wait is never entered.
    view.answer = false;
    page.badPixelsClick();
    EXPECT_EQ(view.asked.size(), 1u);
    EXPECT_EQ(view.waitRounds, 0);
    EXPECT_FALSE(page.busy());
}

TEST_F(LivePage, BadPixelsOfACoveredCameraAreStored) {
    // A value of 3 on the camera's scale stands for a covered objective. This test uses the real
    // clock and the frames of the running simulated camera.
    vxtest::writeTestcamFrame(dir->path() + "/testcam/0.dumm", 8, 8, 3);
    page.resetView();
    page.fillSources();
    page.notebookPageChanged(srcOwn);
    // Returns only when the run is over, since the view's wait serves the queue inside this call;
    // the message can be checked straight away.
    page.badPixelsClick();
    ASSERT_EQ(view.told.size(), 1u);
    EXPECT_EQ(view.told[0],
              "Bad Pixels Correction completed\nActivate the Bad Pixels Correction function\n"
              "Go to > Set up > Experiment > Calibrations");
    // Looks for a file whose name begins with "badpixels"; rfind with position 0 compares only the
    // start of the name.
    bool stored = false;
    for (const auto& e : std::filesystem::directory_iterator(folders().getCalibrationDir()))
        if (e.path().filename().string().rfind("badpixels", 0) == 0) stored = true;
    EXPECT_TRUE(stored);
}

// ---- measurement status ------------------------------------------------------------

TEST_F(LivePage, MeasurementProgressShowsTheRemainingSecondsRoundedUp) {
    // The text shows the whole seconds plus one: 1999 ms gives 1 + 1 = 2, and exactly 2000 ms
    // gives 3. So the display does not reach 0 while a measurement runs.
    struct Case {
        int ms;
        const char* text;
    } cases[] = {{0, "Time Remaining: 1 s"}, {1999, "Time Remaining: 2 s"}, {2000, "Time Remaining: 3 s"}};
    for (const Case& c : cases) EXPECT_EQ(TLivePage::remainingText(c.ms), c.text);
    std::vector<bool> runs;
    page.measurementRuns = [&](bool on) { runs.push_back(on); };
    page.onMeasureStart();
    EXPECT_EQ(runs, std::vector<bool>{true});
    EXPECT_EQ(view.gauge, 0);
    page.onMeasureProgress(40, 1999);
    EXPECT_EQ(view.gauge, 40);
    EXPECT_EQ(view.panels[3], "Time Remaining: 2 s");
    page.onMeasureEnd();
    EXPECT_EQ(view.gauge, -1);
    EXPECT_EQ(view.panels[3], "");
    EXPECT_EQ(runs, (std::vector<bool>{true, false}));
}

TEST_F(LivePage, MeasuredFramesReachThePictureOnlyWithShowReceive) {
    page.resetView();
    publish(flatFrame(4, 4, 0));
    const ko::RGB_PIXEL before = shown(0, 0);
    const ko::TFrameData measured = flatFrame(4, 4, 60000, 16);
    // The case that changes the picture stands last, because all of them are compared with the
    // same colour taken before the loop. The second shows that a frame with flag 0x40000 is kept
    // out even with the option on.
    struct Case {
        bool showReceive;
        int flags;
        bool shown;
    } cases[] = {{false, 0, false}, {true, 0x40000, false}, {true, 0, true}};
    for (const Case& c : cases) {
        // Assigned to value directly. Going through set would reset the page, as the last test
        // shows, and disturb the picture under comparison.
        GetConfig()->options.showReceive.value = c.showReceive;
        page.onMeasureFrame(c.flags, &measured);
        EXPECT_EQ(shown(0, 0) == before, !c.shown) << "ShowReceive " << c.showReceive << " flags " << c.flags;
    }
    GetConfig()->options.showReceive.value = false;
}

TEST_F(LivePage, GetFrameSetsTheShutterInMicrosecondsAndTakesASnapshot) {
    auto* shutter = dynamic_cast<ko::TIntVar*>(var::root()->find("verdilux.shutter"));
    ASSERT_NE(shutter, nullptr);
    const int low = shutter->getMinimum(), high = shutter->getMaximum();
    shutter->setRange(0, 10000000);
    vxtest::writeTestcamFrame(dir->path() + "/testcam/0.dumm", 8, 8, 30);
    page.resetView();
    page.notebookPageChanged(srcOwn);
    // The argument and the returned value are milliseconds while the variable holds microseconds:
    // 250 becomes 250000, which is why the range is widened first.
    EXPECT_EQ(page.getFrameClick(250), 250);
    EXPECT_EQ(shutter->getValue(), 250000);
    EXPECT_TRUE(page.busy());
    EXPECT_FALSE(view.getFrame);
    for (int i = 0; i < 500 && page.busy(); ++i) ko::pumpSyncRequests(20);
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(view.getFrame);
    EXPECT_EQ(view.snapshots, 0) << "Get Frame opens no window";
    shutter->setRange(low, high);
}

// ---- settings --------------------------------------------------------------------------

TEST_F(LivePage, TheDeviceGoesToTheRunningMessageServer) {
    struct Server : server::TInactiveMsgServer {
        bool active = false;
        std::vector<std::string> told;
        bool isActive() const override { return active; }
        void setDeviceInfo(const std::string& name, const std::string& version) override {
            told.push_back(name + " " + version);
        }
    } server;
    // The page keeps a plain pointer to this local object and outlives it, so the pointer is
    // cleared at the end of the test.
    page.msgServer = &server;
    page.start();
    EXPECT_TRUE(server.told.empty()) << "a server that does not run is told nothing";
    server.active = true;
    page.start();
    ASSERT_EQ(server.told.size(), 1u);
    EXPECT_EQ(server.told[0], GetVerdilux()->getDeviceName() + " " + GetVerdilux()->getVersion().toString());
    EXPECT_EQ(view.panels[1], "Version: " + GetVerdilux()->getVersion().toString());
    page.msgServer = nullptr;
}

TEST_F(LivePage, LiveSettingsAreReadAtResetAndWrittenAtTheEnd) {
    TRegIniFile reg;
    reg.WriteInteger("Live", "PaletteIndex", 0);
    reg.WriteInteger("Live", "IrPaletteIndex", 2);
    reg.WriteString("Live", "Epsct", "0.95");
    page.resetView();
    EXPECT_EQ(page.irPaletteIndex, 2);
    EXPECT_DOUBLE_EQ(page.emissivity, 0.95);
    EXPECT_DOUBLE_EQ(page.tRef, 20.0);
    EXPECT_EQ(view.panels[0], "Device: " + GetVerdilux()->getDeviceName());
    EXPECT_EQ(view.panels[1].rfind("Version: ", 0), 0u);
    page.tRef = 22.5;
    page.saveSettings();
    EXPECT_EQ(reg.ReadString("Live", "TRef", ""), "22.5");
    // Removes the section so that later tests in the suite start from the defaults again.
    reg.EraseSection("Live");
}

// ---- stage arithmetic --------------------------------------------------------------

TEST(LiveStage, JoystickStepsOutsideTheDeadZone) {
    // Offsets are counted from the centre, 32768. The step changes from 0 to 1 at 8170 and from 1
    // to 2 at 16365, reaches 4 at the end of travel, and is the same with opposite sign on the
    // other side.
    struct Case {
        int offset;
        int step;
    } cases[] = {{0, 0},          {8168, 0},  {8169, 0},   {8170, 1},       {16364, 1},
                 {16365, 2},      {32767, 4}, {-8170, -1}, {-16365, -2},   {-32768, -4}};
    const auto inRange = [](int v) { return v >= 0 && v <= 65535; };
    for (const Case& c : cases) {
        // Skips positions that a 16-bit axis cannot have. For an offset of -32768 the x position
        // is 0 and is checked, while the y position would be 65536 and is left out.
        if (inRange(32768 + c.offset)) {
            EXPECT_EQ(TLivePage::joystickStep(32768 + c.offset, 32768).x, c.step) << "dx " << c.offset;
        }
        if (inRange(32768 - c.offset)) {
            // The y axis runs the other way: a position below the centre gives a positive step,
            // hence the subtraction.
            EXPECT_EQ(TLivePage::joystickStep(32768, 32768 - c.offset).y, c.step) << "dy " << c.offset;
        }
    }
}

TEST(LiveStage, UnitConversionsAndDecimals) {
    EXPECT_DOUBLE_EQ(TLivePage::toInch(25.4), 1.0);
    EXPECT_DOUBLE_EQ(TLivePage::toMillimetre(2.0), 50.8);
    EXPECT_EQ(TLivePage::sameLength(3.5), 3.5);
    // The value is scaled, 0.5 is added and the rest is cut: 1.23456 gives 123.956, then 123 and
    // 1.23. For -1.26 with one decimal, -12.6 + 0.5 = -12.1 is cut to -12, so negative values can
    // differ from ordinary rounding, which would give -1.3.
    EXPECT_DOUBLE_EQ(TLivePage::toDecimals(1.23456, 2), 1.23);
    EXPECT_DOUBLE_EQ(TLivePage::toDecimals(1.235, 2), 1.24);
    EXPECT_DOUBLE_EQ(TLivePage::toDecimals(-1.26, 1), -1.2) << "truncation toward zero after + 0.5";
}

}  // namespace

TEST_F(LivePage, ASettingItShowsChangedElsewhereResetsThePageWhileItLives) {
    TOptionsCfg& options = GetConfig()->options;
    const int before = view.paletteSelections;
    // Sets the option to the value it already has: the reset follows the act of setting, not a
    // difference, and each set causes one.
    options.showReceive.set(options.showReceive.value);
    options.us.set(options.us.value);
    EXPECT_EQ(view.paletteSelections, before + 2);
    {
        RecordedView otherView;
        TLivePage other(otherView);
        // Both pages are alive here and each resets once, bringing the fixture's view to three.
        // After the block the destroyed page must no longer be called, and the final set brings
        // that view to four.
        options.us.set(options.us.value);
        EXPECT_EQ(otherView.paletteSelections, 1);
    }
    // the page gone, only the one left resets
    options.us.set(options.us.value);
    EXPECT_EQ(view.paletteSelections, before + 4);
}
