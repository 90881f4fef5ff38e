#include "imaging/interval_detect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "detect_util.h"

using namespace verdilux;
using namespace vxtest;

namespace {

class IntervalDetectTest : public DetectTest {};

struct Case {
    const char* name;
    std::function<Image()> image;
    bool boundaries;
    int32_t minSize;
    bool withAreaMask = false;
};

Image randomBlobs(uint32_t seed) {
    std::mt19937 rnd(seed);
    Image im(160, 120);
    const float values[] = {kClass1, kClass2, kOff, kClass4, 0.0f};
    for (int i = 0; i < 60; ++i) {
        const int32_t x = int32_t(rnd() % 170) - 5, y = int32_t(rnd() % 130) - 5;
        const float v = values[rnd() % 5];
        if (rnd() % 2)
            im.box(x, y, x + int32_t(rnd() % 25), y + int32_t(rnd() % 25), v);
        else
            im.disk(x, y, int32_t(rnd() % 12), v);
    }
    return im;
}

// Per pixel one of the classes or nothing: many small regions of touching classes.
Image noise(uint32_t seed, int32_t w, int32_t h) {
    std::mt19937 rnd(seed);
    Image im(w, h);
    const float values[] = {0.0f, 0.0f, kClass1, kClass2, kClass4, kOff, 999.0f, 1000.0f, 4095.0f};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) im.at(x, y) = values[rnd() % 9];
    return im;
}

// A U whose arms meet only below the row of their first pixels, and a spiral.
Image uAndSpiral() {
    Image im(70, 60);
    im.box(2, 2, 4, 40, kClass1);
    im.box(20, 2, 22, 40, kClass1);
    im.box(2, 41, 22, 43, kClass1);
    int32_t l = 30, t = 2, r = 68, b = 58;
    bool horizontal = true;
    // A square spiral of lines two pixels apart.
    while (l < r && t < b) {
        im.box(l, t, r, t, kClass2);
        im.box(r, t, r, b, kClass2);
        im.box(l, b, r, b, kClass2);
        im.box(l, t + 2, l, b, kClass2);
        l += 2;
        t += 2;
        r -= 2;
        b -= 2;
        horizontal = !horizontal;
    }
    return im;
}

Image checkerboard(int32_t w, int32_t h, float a, float b) {
    Image im(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) im.at(x, y) = (x + y) % 2 ? a : b;
    return im;
}

// Concentric rings of classes 1, 2, 4 that touch each other.
Image rings() {
    Image im(90, 90);
    const float v[] = {kClass1, kClass2, kClass4};
    for (int i = 0; i < 12; ++i) im.disk(45, 45, 44 - 3 * i, v[i % 3]);
    return im;
}

ko::TIntMatrix stripedAreaMask(int32_t w, int32_t h) {
    ko::TIntMatrix m(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) *m.at(x, y) = (x / 7) % 3 == 1 ? 0 : 5;
    return m;
}

}  // namespace

// The regions, their numbers and the areas built from them equal an
// independent union-find labelling of the same classes.
TEST_F(IntervalDetectTest, RegionsEqualAnIndependentLabellingOnSyntheticImages) {
    const std::vector<Case> cases = {
        {"blobs, merged classes", [] { return randomBlobs(1); }, false, 20},
        {"blobs, boundaries", [] { return randomBlobs(2); }, true, 20},
        {"blobs, area mask", [] { return randomBlobs(3); }, true, 5, true},
        {"noise, merged", [] { return noise(4, 120, 90); }, false, 1},
        {"noise, boundaries", [] { return noise(5, 120, 90); }, true, 1},
        {"noise, boundaries, min 3", [] { return noise(6, 120, 90); }, true, 3},
        {"U and spiral", uAndSpiral, true, 1},
        {"checkerboard, corners only", [] { return checkerboard(40, 30, kClass1, 0.0f); }, false, 1},
        {"checkerboard of two classes, merged", [] { return checkerboard(40, 30, kClass1, kClass2); }, false, 1},
        {"checkerboard of two classes, boundaries", [] { return checkerboard(40, 30, kClass1, kClass2); }, true, 1},
        {"rings, merged", rings, false, 10},
        {"rings, boundaries", rings, true, 10},
        {"one region fills the image", [] { return Image(33, 17, kClass2); }, true, 561},
        {"one column", [] { return noise(7, 1, 200); }, true, 1},
        {"one row", [] { return noise(8, 200, 1); }, false, 2},
    };
    const std::vector<uint8_t> lookup = testLookup();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image im = c.image();
        TIntervalDetect d;
        im.load(d);
        d.setIntervals(lookup);
        d.setBoundaries(c.boundaries);
        d.setMinSize(c.minSize);
        ko::TIntMatrix areaMask;
        if (c.withAreaMask) {
            areaMask = stripedAreaMask(im.width, im.height);
            d.setMask(areaMask);
        }
        ASSERT_TRUE(detect(d));

        const std::vector<uint8_t> classes =
            referenceClasses(im, lookup, c.boundaries, c.withAreaMask ? &areaMask : nullptr);
        TMaskResult* mask = maskOf(d);
        ASSERT_TRUE(mask->valid);
        EXPECT_EQ(std::vector<uint8_t>(mask->mask.elements(), mask->mask.elements() + mask->mask.count()), classes);

        const Reference ref = referenceLabels(classes, im.width, im.height, c.boundaries, c.minSize);
        TAreaDetResult* areas = areasOf(d);
        ASSERT_TRUE(areas->valid);
        ASSERT_EQ(areas->labels.width(), im.width);
        EXPECT_EQ(cellsOf(areas->labels), ref.labels);
        EXPECT_EQ(d.solidPart.count, ref.count);
        ASSERT_EQ(areas->count(), std::min(ref.count, 1024));  // noise has more regions than that
        EXPECT_GT(ref.count, 0);
        ko::TIntMatrix refMatrix(im.width, im.height);
        std::copy(ref.labels.begin(), ref.labels.end(), refMatrix.elements());
        for (int32_t r = 0; r < areas->count(); ++r) {
            const ko::TArea expected(refMatrix, r + 1);
            const ko::TArea* a = areas->getArea(r);
            EXPECT_EQ(a->lines(), expected.lines()) << "area " << r;
            EXPECT_EQ(a->pixelCount(), expected.pixelCount());
            EXPECT_EQ(a->getCenter(), expected.getCenter());
            EXPECT_EQ(a->getName(), "Area " + std::to_string(r + 1));
            EXPECT_EQ(a->tag(), 0);
        }
    }
}

// The sizes behind the minimum-size rule are exact for every shape of
// region (spans of a fill may be reached twice): at each region's size plus
// one it goes, at its size it stays.
TEST_F(IntervalDetectTest, EveryRegionSizeIsCountedExactly) {
    const std::vector<uint8_t> lookup = testLookup();
    for (const Image& im : {uAndSpiral(), rings(), randomBlobs(9), noise(10, 60, 40)}) {
        const std::vector<uint8_t> classes = referenceClasses(im, lookup, true);
        const Reference all = referenceLabels(classes, im.width, im.height, true, 1);
        std::vector<int32_t> sizes(size_t(all.count) + 1, 0);
        for (int32_t l : all.labels) ++sizes[size_t(l)];
        std::sort(sizes.begin() + 1, sizes.end());
        sizes.erase(std::unique(sizes.begin() + 1, sizes.end()), sizes.end());
        TIntervalDetect d;
        im.load(d);
        d.setIntervals(lookup);
        d.setBoundaries(true);
        for (size_t k = 1; k < sizes.size(); ++k)
            for (const int32_t minSize : {sizes[k], sizes[k] + 1}) {
                d.setMinSize(minSize);
                ASSERT_TRUE(detect(d));
                EXPECT_EQ(cellsOf(areasOf(d)->labels),
                          referenceLabels(classes, im.width, im.height, true, minSize).labels)
                    << "minimum size " << minSize;
            }
    }
}

TEST_F(IntervalDetectTest, MinimumSizeCornersAndClassBoundaries) {
    Image im(40, 20);
    im.box(0, 0, 3, 4, kClass1);    // 20 pixels: kept
    im.box(10, 0, 28, 0, kClass1);  // 19 pixels: dropped
    im.box(0, 10, 4, 13, kClass1);  // 20 pixels of class 1 ...
    im.box(5, 10, 9, 13, kClass2);  // ... touching 20 of class 2
    im.at(30, 10) = kClass1;        // corners only: never joined
    im.at(31, 11) = kClass1;
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    d.setMinSize(20);
    d.setBoundaries(true);
    ASSERT_TRUE(detect(d));
    TAreaDetResult* a = areasOf(d);
    ASSERT_EQ(a->count(), 3);
    EXPECT_EQ(a->getArea(0)->pixelCount(), 20);
    EXPECT_EQ(*a->labels.at(10, 0), 0);  // the dropped region
    EXPECT_EQ(a->getArea(1)->pixelCount(), 20);
    EXPECT_EQ(a->getArea(2)->pixelCount(), 20);
    EXPECT_EQ(*a->labels.at(4, 10), 2);
    EXPECT_EQ(*a->labels.at(5, 10), 3);

    d.setBoundaries(false);
    ASSERT_TRUE(detect(d));
    ASSERT_EQ(a->count(), 2);
    EXPECT_EQ(a->getArea(1)->pixelCount(), 40);

    d.setMinSize(1);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(a->count(), 5);  // the two corner pixels are two regions
    EXPECT_EQ(*a->labels.at(30, 10), 4);
    EXPECT_EQ(*a->labels.at(31, 11), 5);
}

TEST_F(IntervalDetectTest, NothingLeftGivesAValidEmptyResult) {
    Image im(30, 30, kOff);
    im.box(3, 3, 5, 5, kClass1);  // 9 pixels, below the default 100
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    ASSERT_TRUE(detect(d));
    EXPECT_TRUE(areasOf(d)->valid);
    EXPECT_EQ(areasOf(d)->count(), 0);
    EXPECT_EQ(d.solidPart.count, 0);
    EXPECT_EQ(cellsOf(areasOf(d)->labels), std::vector<int32_t>(900, 0));
}

TEST_F(IntervalDetectTest, OnlyTheFirst1024RegionsBecomeAreasAndTheCutIsLogged) {
    const Image im = checkerboard(70, 70, kClass1, 0.0f);  // 2450 single pixels
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    d.setMinSize(1);
    LogCapture log;
    ASSERT_TRUE(detect(d));
    TAreaDetResult* a = areasOf(d);
    EXPECT_EQ(d.solidPart.count, 2450);
    ASSERT_EQ(a->count(), 1024);
    // Numbers above 1024 stay in the labels but have no area.
    EXPECT_EQ(*a->labels.at(68, 69), 2450);
    EXPECT_EQ(a->getArea(1023)->lines(), ko::TArea(a->labels, 1024).lines());
    EXPECT_EQ(log.count("TIntervalDetect", "TIntervalAreaPart::run -> 2450 regions found, only the first 1024 become areas",
                        ko::LOG_WARN),
              1);
}

TEST_F(IntervalDetectTest, ShapesAreaMaskAndLookupLimitTheMask) {
    Image im(50, 40, kClass1);
    ko::TIntMatrix areaMask(50, 40);
    areaMask.fill(1);
    *areaMask.at(49, 39) = 0;
    TShapeList shapes;
    shapes.append(rectangle(10, 10, 19, 19));
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    d.setMask(areaMask);
    d.setShapes(shapes);
    d.setMinSize(1);
    ASSERT_TRUE(detect(d));
    TMaskResult* m = maskOf(d);
    EXPECT_EQ(*m->mask.at(10, 10), 0);
    EXPECT_EQ(*m->mask.at(19, 19), 0);
    EXPECT_EQ(*m->mask.at(20, 19), 1);
    EXPECT_EQ(*m->mask.at(49, 39), 0);
    ASSERT_EQ(areasOf(d)->count(), 1);
    EXPECT_EQ(areasOf(d)->getArea(0)->pixelCount(), 50 * 40 - 100 - 1);

    // A short table reads as padded with 0: codes 1500 have no class now.
    d.setIntervals(std::vector<uint8_t>(1000, 1));
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->count(), 0);
    d.setIntervals({});
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(maskOf(d)->mask.count(), 2000);
    EXPECT_EQ(*std::max_element(m->mask.elements(), m->mask.elements() + 2000), 0);
    EXPECT_EQ(areasOf(d)->count(), 0);
    EXPECT_TRUE(areasOf(d)->valid);
    // An area mask of another size lets every pixel take part again.
    d.setMask(ko::TIntMatrix(3, 3));
    d.setShapes(TShapeList());
    d.setIntervals(testLookup());
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->getArea(0)->pixelCount(), 2000);
}

TEST_F(IntervalDetectTest, ValueRangeOfTheDetectedCells) {
    Image im(20, 10, 500.0f);
    im.box(0, 0, 4, 4, 1200.0f);
    im.box(10, 0, 14, 4, 1900.0f);
    ko::TFloatMatrix values = im.values;
    TIntervalDetect d;
    // Values 0 .. 40.95 on codes 0 .. 4095: value = code / 100.
    values *= 0.01f;
    d.setSource(values, 0.0f, 40.95f);
    d.setIntervals(testLookup());
    d.setMinSize(1);
    ASSERT_TRUE(detect(d));
    EXPECT_NEAR(maskOf(d)->minValue, 12.0f, 0.011f);
    EXPECT_NEAR(maskOf(d)->maxValue, 19.0f, 0.011f);

    // Nothing detected: both are the offset.
    values.fill(1.0f);
    d.setSource(values, -3.0f, 40.95f);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(maskOf(d)->minValue, -3.0f);
    EXPECT_EQ(maskOf(d)->maxValue, -3.0f);
}

TEST_F(IntervalDetectTest, SourceConversionToCodes) {
    TIntervalDetect d;
    ko::TFloatMatrix m(6, 1);
    const float v[] = {1.0f, 3.0f, 0.0f, 7.0f, NAN, 2.0f};
    std::copy(v, v + 6, m.elements());
    d.setSource(m, 1.0f, 3.0f);
    const ko::TWordMatrix& c = d.getSource().codes;
    ASSERT_EQ(c.width(), 6);
    const uint16_t expected[] = {0, 4095, 0, 4095, 0, 2047};
    EXPECT_EQ(std::vector<uint16_t>(c.elements(), c.elements() + 6), std::vector<uint16_t>(expected, expected + 6));
    EXPECT_FLOAT_EQ(d.getScale(), 2.0f / 4095.0f);
    EXPECT_EQ(d.getOffset(), 1.0f);

    // The top of any range is 4095, whatever the rounding.
    for (const float max : {0.1f, 0.3f, 1.7f, 123.456f, 1e6f}) {
        ko::TFloatMatrix top(1, 1);
        top.fill(max);
        d.setSource(top, 0.0f, max);
        EXPECT_EQ(*d.getSource().codes.at(0, 0), 4095) << max;
    }

    d.setSource(m, 2.0f, 2.0f);
    EXPECT_EQ(std::vector<uint16_t>(c.elements(), c.elements() + 6), std::vector<uint16_t>(6, 0));
    EXPECT_EQ(d.getScale(), 0.0f);
}

// Frames of more than 12 bits give codes beyond the table: they take the
// class of its last entry and never read past it.
TEST_F(IntervalDetectTest, FrameCodesAboveTheTableTakeItsLastClass) {
    ko::TFrameData frame(4, 2, 14, 2);
    const uint16_t px[] = {0, 4095, 4096, 16383, 1500, 2500, 65535, 100};
    std::memcpy(frame.pixels(), px, sizeof px);
    TIntervalDetect d;
    d.setFrame(frame);
    std::vector<uint8_t> lookup = testLookup();
    d.setIntervals(lookup);
    d.setBoundaries(true);
    d.setMinSize(1);
    ASSERT_TRUE(detect(d));
    const uint8_t expected[] = {0, 4, 4, 4, 1, 2, 4, 0};
    TMaskResult* m = maskOf(d);
    EXPECT_EQ(std::vector<uint8_t>(m->mask.elements(), m->mask.elements() + 8),
              std::vector<uint8_t>(expected, expected + 8));
    EXPECT_EQ(m->maxValue, 65535.0f);  // in the frame's own units
    EXPECT_EQ(d.getScale(), 1.0f);

    // An unsupported frame: its error, the results not valid, the codes kept.
    ko::TFrameData wide(2, 2, 32, 4);
    EXPECT_EQ(errorOf([&] { d.setFrame(wide); }), "Error in createFrom -> unsoported data format");
    EXPECT_FALSE(maskOf(d)->valid);
    EXPECT_FALSE(areasOf(d)->valid);
    EXPECT_EQ(d.getSource().codes.width(), 4);
    EXPECT_EQ(*d.getSource().codes.at(3, 0), 16383);
}

TEST_F(IntervalDetectTest, ResultsByKindWaitAndResetOnAFreshDetector) {
    TIntervalDetect d;
    EXPECT_NE(dynamic_cast<TMaskResult*>(d.getResult(0)), nullptr);
    EXPECT_NE(dynamic_cast<TAreaDetResult*>(d.getResult(1)), nullptr);
    EXPECT_EQ(d.getResult(2), nullptr);
    EXPECT_EQ(d.getResult(-1), nullptr);
    EXPECT_EQ(d.base(), static_cast<ko::TBase*>(&d));
    EXPECT_EQ(d.nameWizard(), static_cast<TNameWizard*>(&d));
    try {
        ko::checkedCast<ko::TArea>(d.getResult(0));
        ADD_FAILURE() << "no error";
    } catch (const EInvalidCast& e) {
        EXPECT_NE(e.Message.find("Can not cast from: "), std::string::npos) << e.Message;
    }
    EXPECT_EQ(d.wait(), ko::WAIT_SIGNALED);

    ko::TIntMatrix zeros(4, 3);
    zeros.fill(0);
    d.setMask(zeros);
    d.reset();
    EXPECT_FALSE(maskOf(d)->valid);
    EXPECT_FALSE(areasOf(d)->valid);
    EXPECT_EQ(cellsOf(d.getSource().areaMask), std::vector<int32_t>(12, 1));
}

// After a change of the minimum size only, a new start keeps the mask
// result as it is and redoes the regions and areas.
TEST_F(IntervalDetectTest, MinimumSizeAloneKeepsTheMaskResult) {
    auto gate = std::make_shared<Gate>();
    Image im(60, 30);
    im.box(0, 0, 9, 9, kClass1);    // 100
    im.box(20, 0, 24, 9, kClass1);  // 50
    TIntervalDetect d;
    loadGated(d, im, gate, Rect(50, 20, 52, 22));
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(gate->count(), 1);
    EXPECT_EQ(areasOf(d)->count(), 1);
    TMaskResult* mask = maskOf(d);

    d.setMinSize(50);
    EXPECT_TRUE(mask->valid);
    EXPECT_FALSE(d.solidPart.valid);
    EXPECT_FALSE(areasOf(d)->valid);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(gate->count(), 1);  // the mask step did not run again
    EXPECT_EQ(maskOf(d), mask);
    EXPECT_EQ(areasOf(d)->count(), 2);

    // Any other input redoes the mask as well.
    d.setBoundaries(true);
    EXPECT_FALSE(mask->valid);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(gate->count(), 2);
}

TEST_F(IntervalDetectTest, StopDuringTheMaskStepLeavesEveryResultNotValidAndSkipsTheFinish) {
    auto gate = gateHoldingAt(1);
    TIntervalDetect d;
    loadGated(d, Image(50, 50, kClass1), gate, Rect(0, 0, 1, 1));
    int finished = 0;
    startHeld(d, *gate, finished);
    d.stop();
    gate->release();
    EXPECT_EQ(d.wait(), ko::WAIT_ABANDONED);
    pumpAWhile();
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(maskOf(d)->valid);
    EXPECT_FALSE(d.solidPart.valid);
    EXPECT_FALSE(areasOf(d)->valid);

    // The next start does the whole detection.
    ASSERT_TRUE(detect(d));
    EXPECT_TRUE(areasOf(d)->valid);
    EXPECT_EQ(areasOf(d)->count(), 1);
}

namespace {

// Holds the area step at its first name.
class THeldNames : public TIntervalDetect {
public:
    explicit THeldNames(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    std::string name(int32_t index) override {
        gate->pass();
        return TIntervalDetect::name(index);
    }
    std::shared_ptr<Gate> gate;
};

}  // namespace

TEST_F(IntervalDetectTest, StopDuringTheAreaStepKeepsTheFinishedSteps) {
    auto gate = gateHoldingAt(1);
    Image im(40, 40, kClass2);
    THeldNames d(gate);
    im.load(d);
    d.setIntervals(testLookup());
    int finished = 0;
    startHeld(d, *gate, finished);
    d.stop();
    gate->release();
    d.wait();
    pumpAWhile();
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(maskOf(d)->valid);
    EXPECT_TRUE(d.solidPart.valid);
    EXPECT_FALSE(areasOf(d)->valid);
}

// An input operation during a run waits for the job to let go first, so the
// job never sees half old and half new inputs.
TEST_F(IntervalDetectTest, AnInputOperationDuringARunStopsAndWaitsForTheJob) {
    auto gate = gateHoldingAt(1);
    TIntervalDetect d;
    loadGated(d, Image(40, 40, kClass2), gate, Rect(0, 0, 1, 1));
    int finished = 0;
    startHeld(d, *gate, finished);
    std::atomic<bool> released{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        gate->release();
    });
    d.setMinSize(7);  // returns only once the held job is over
    EXPECT_TRUE(released.load());
    opener.join();
    EXPECT_EQ(d.getSource().minSize, 7);
    EXPECT_FALSE(maskOf(d)->valid);  // the interrupted step
    pumpAWhile();
    EXPECT_EQ(finished, 0);
}

TEST_F(IntervalDetectTest, AreaNamesDefaultRememberedAndRenamed) {
    registerRenameStandIn();
    Image im(40, 20);
    im.box(0, 0, 9, 9, kClass1);
    im.box(20, 0, 29, 9, kClass1);
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    d.setMinSize(10);

    // Not valid yet: nothing is shown.
    d.rename(0);
    EXPECT_EQ(TAreaRenameDlg::shown(), 0);

    ASSERT_TRUE(detect(d));
    TAreaDetResult* a = areasOf(d);
    EXPECT_EQ(a->getArea(0)->getName(), "Area 1");
    EXPECT_EQ(a->getArea(1)->getName(), "Area 2");

    TAreaRenameDlg::script() = {"Leaf", ""};
    d.rename(0);
    EXPECT_EQ(a->getArea(0)->getName(), "Leaf");
    d.rename(1);  // cancelled: nothing changes
    EXPECT_EQ(a->getArea(1)->getName(), "Area 2");
    d.rename(2);  // no such area
    d.rename(-1);
    EXPECT_EQ(TAreaRenameDlg::shown(), 2);
    EXPECT_EQ(d.getNames().at(0), "Leaf");

    // A detection with other inputs finds the name of index 0 again.
    d.setMinSize(5);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->getArea(0)->getName(), "Leaf");
    EXPECT_EQ(areasOf(d)->getArea(1)->getName(), "Area 2");

    // A name asked for an index without an entry is the default, remembered.
    EXPECT_EQ(d.name(6), "Area 7");
    EXPECT_EQ(d.getNames().at(6), "Area 7");

    d.reset();
    EXPECT_TRUE(d.getNames().empty());
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->getArea(0)->getName(), "Area 1");
}

TEST_F(IntervalDetectTest, RenameWithoutARegisteredDialogDoesNothing) {
    Image im(20, 20, kClass1);
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    ASSERT_TRUE(detect(d));
    d.rename(0);
    EXPECT_EQ(areasOf(d)->getArea(0)->getName(), "Area 1");
}

TEST_F(IntervalDetectTest, RegisteredAsANewDetectorPerRequest) {
    registerIntervalDetect();
    std::unique_ptr<ko::TBase> a(ko::createObject("TIntervalDetect"));
    std::unique_ptr<ko::TBase> b(ko::createObject("TIntervalDetect"));
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(dynamic_cast<TIntervalDetect*>(a.get()), nullptr);
}

namespace {

// A shape whose mask cannot be made, as when memory runs out.
class TBrokenShape : public verdilux::TRectangleShape {
public:
    TBrokenShape() = default;
    TBrokenShape(const TBrokenShape& other) : ko::TBase(), verdilux::TRectangleShape(other) {}
    void toMask(ko::TByteMatrix&, uint8_t) override { throw Exception("Out of memory"); }
    ko::TBase* clone() const override { return new TBrokenShape(*this); }
};

}  // namespace

// An error inside a step ends the job; the finish still runs and finds that
// step's result and the later ones not valid.
TEST_F(IntervalDetectTest, AnErrorInAStepEndsTheJobAndTheFinishSeesNoResult) {
    Image im(20, 20, kClass1);
    TShapeList shapes;
    shapes.append(new TBrokenShape);
    TIntervalDetect d;
    im.load(d);
    d.setIntervals(testLookup());
    d.setShapes(shapes);
    std::string error;
    bool finished = false;
    d.start([&](ko::TBase* sender) {
        error = ko::checkedCast<ko::TJob>(sender)->getError();
        finished = true;
    });
    d.wait();
    pumpUntil([&] { return finished; });
    EXPECT_NE(error.find("Out of memory"), std::string::npos) << error;
    EXPECT_FALSE(maskOf(d)->valid);
    EXPECT_FALSE(areasOf(d)->valid);

    // The detector is not stuck: without the shape it detects.
    d.setShapes(TShapeList());
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->count(), 1);
}

// A detector may end before the pool thread has even taken up its job: the
// job, run later, must find it cancelled without touching the detector.
TEST_F(IntervalDetectTest, ADetectorEndedRightAfterItsStartIsNotTouchedByItsJob) {
    Image im(8, 8, kClass1);
    int finished = 0;
    for (int i = 0; i < 200; ++i) {
        auto d = std::make_unique<TIntervalDetect>();
        im.load(*d);
        d->start([&](ko::TBase*) { ++finished; });
        d.reset();
    }
    // Lets the late jobs run on the threads.
    pumpAWhile();
    EXPECT_EQ(finished, 0);
}
