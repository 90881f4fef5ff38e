/*
 * Checks the set that holds an interval detector and a shape detector and passes operations on to
 * them. Some settings reach both detectors and others just one, so the tests set values through
 * the set and then look into each detector's own source and results. The last two tests hold a
 * detection job at a gate inside its first toMask call, then switch detectors or delete the set,
 * and expect that the finish callback never runs.
 */
#include "imaging/detectors.h"

#include <gtest/gtest.h>

#include "detect_util.h"

using namespace verdilux;
using namespace vxtest;

namespace {

class DetectorsTest : public DetectTest {
protected:
    // The base class has to come first: it sets up the factories that the three registrations then
    // fill.
    void SetUp() override {
        DetectTest::SetUp();
        registerIntervalDetect();
        registerShapeDetect();
        registerDetectors();
    }
};

}  // namespace

TEST_F(DetectorsTest, OneSetForTheWholeProgram) {
    TDetectors* set = TDetectors::instance();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(TDetectors::instance(), set);
    EXPECT_EQ(set->getCurrent(), 0);
    EXPECT_EQ(set->base(), static_cast<ko::TBase*>(set));
    EXPECT_EQ(set->detectors.size(), 2u);
    // The order is fixed: index 0 is the interval detector and index 1 the shape detector, and the
    // later tests use these numbers.
    EXPECT_EQ(set->detectors[0], static_cast<TDetect*>(&set->intervalDetect));
    EXPECT_EQ(set->detectors[1], static_cast<TDetect*>(&set->shapeDetect));
}

TEST_F(DetectorsTest, AnotherClassUnderTheNameIsAnInvalidCast) {
    // Dropping the registrations made in SetUp lets the name be given to a class that is not a
    // TDetectors, so the lookup succeeds and the cast is what fails.
    ko::freeFactories();
    ko::registerSingleton<TIntervalDetect>("TDetectors");
    try {
        TDetectors::instance();
        ADD_FAILURE() << "no error";
    } catch (const EInvalidCast& e) {
        EXPECT_NE(e.Message.find("Can not cast from: "), std::string::npos) << e.Message;
    }
}

TEST_F(DetectorsTest, OperationsReachTheCurrentOrBothDetectors) {
    TDetectors& set = *TDetectors::instance();
    // Each box has 10 x 10 = 100 pixels, above the minimum size of 50, and ten empty columns part
    // them, so two areas are expected.
    Image im(30, 20);
    im.box(0, 0, 9, 9, kClass1);
    im.box(20, 0, 29, 9, kClass2);
    im.load(set);
    set.setIntervals(testLookup());
    set.setMinSize(50);
    EXPECT_EQ(set.intervalDetect.getSource().minSize, 50);
    EXPECT_EQ(set.shapeDetect.getSource().minSize, 50);
    EXPECT_EQ(set.shapeDetect.getSource().codes.width(), 30);
    EXPECT_TRUE(set.shapeDetect.getSource().lookup.empty());  // the interval detector's only

    // A fresh set detects with the interval detector.
    ASSERT_TRUE(detect(set));
    EXPECT_EQ(set.getResult(1), set.intervalDetect.getResult(1));
    EXPECT_EQ(areasOf(set.intervalDetect)->count(), 2);
    EXPECT_FALSE(areasOf(set.shapeDetect)->valid);
    EXPECT_EQ(set.nameWizard(), static_cast<TNameWizard*>(&set.intervalDetect));

    // From here the shape detector is current, and boundaries and shapes go to it alone.
    set.setCurrent(1);
    set.setBoundaries(true);
    EXPECT_TRUE(set.shapeDetect.getSource().boundaries);
    EXPECT_FALSE(set.intervalDetect.getSource().boundaries);
    TShapeList shapes;
    shapes.append(rectangle(0, 0, 29, 19));
    set.setShapes(shapes);
    set.setIntervals(testLookup());
    EXPECT_EQ(set.intervalDetect.getSource().shapes.count(), 0);
    EXPECT_EQ(set.nameWizard(), static_cast<TNameWizard*>(&set.shapeDetect));
    ASSERT_TRUE(detect(set));
    // The one rectangle covers the whole image and counts as one area, although the image itself
    // holds two boxes.
    EXPECT_EQ(areasOf(set)->count(), 1);
    EXPECT_EQ(set.getResult(2), set.shapeDetect.getResult(2));
    // Detector 0's results whatever the current one is.
    EXPECT_EQ(set.getResult(0, 1), set.intervalDetect.getResult(1));
    EXPECT_TRUE(ko::checkedCast<TAreaDetResult>(set.getResult(0, 1))->valid);
    EXPECT_EQ(set.getResult(1, 0), set.shapeDetect.getResult(0));
    // The first index picks the detector, the second its result; the interval detector has nothing
    // at 2.
    EXPECT_EQ(set.getResult(0, 2), nullptr);

    set.reset();
    EXPECT_FALSE(areasOf(set.intervalDetect)->valid);
    EXPECT_FALSE(areasOf(set.shapeDetect)->valid);
    EXPECT_EQ(set.shapeDetect.getSource().shapes.count(), 0);
}

// Indexes may come from a stored page: they are checked.
TEST_F(DetectorsTest, DetectorIndexesOutsideTheSetAreRefused) {
    TDetectors& set = *TDetectors::instance();
    // The values lie just below, just above and far beyond the valid indexes 0 and 1.
    for (const int32_t i : {-1, 2, 1000}) {
        EXPECT_EQ(errorOf([&] { set.getResult(i, 0); }),
                  "TDetectors::getResult -> invalid detector index " + std::to_string(i));
        EXPECT_EQ(errorOf([&] { set.setCurrent(i); }),
                  "TDetectors::setCurrent -> invalid detector index " + std::to_string(i));
        EXPECT_EQ(set.getCurrent(), 0);
    }
}

// Switching to shape mode while the interval detector runs cancels its job:
// the step it was in and the later steps stay not valid and its finish is
// never called.
TEST_F(DetectorsTest, SwitchingDetectorsCancelsTheRunningDetection) {
    TDetectors& set = *TDetectors::instance();
    auto gate = gateHoldingAt(1);
    loadGated(set, Image(200, 200, kClass1), gate, Rect(0, 0, 3, 3));
    int finished = 0;
    startHeld(set, *gate, finished);
    // The switch has to come while the job is still held; after the release the job could finish
    // before it is cancelled.
    set.setCurrent(1);
    gate->release();
    // This waits on the interval detector itself, since the set's current detector is now the
    // other one.
    set.intervalDetect.wait();
    pumpAWhile();
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(ko::checkedCast<TMaskResult>(set.getResult(0, 0))->valid);
    EXPECT_FALSE(set.intervalDetect.solidPart.valid);
    EXPECT_FALSE(ko::checkedCast<TAreaDetResult>(set.getResult(0, 1))->valid);

    // Back in interval mode a new start finds the areas.
    set.setCurrent(0);
    // The gate does not hold again: it stops only call number 1, and that call has been made.
    ASSERT_TRUE(detect(set));
    EXPECT_EQ(areasOf(set)->count(), 1);
}

TEST_F(DetectorsTest, TheSetEndsWithARunningJob) {
    auto gate = gateHoldingAt(1);
    // This is a separate object, not the shared instance, so the test may delete it.
    auto* set = new TDetectors;
    loadGated(*set, Image(20, 20, kClass1), gate, Rect(0, 0, 3, 3));
    int finished = 0;
    startHeld(*set, *gate, finished);
    // The release needs its own thread. The delete below blocks this one until the job ends, and
    // the job cannot end while it waits at the gate.
    std::thread opener([&] { gate->release(); });
    delete set;  // cancels and waits for the job before anything is freed
    opener.join();
    // Pumping after the delete gives a finish still in the queue its chance to run, which would
    // show up in the count.
    pumpAWhile();
    EXPECT_EQ(finished, 0);
}
