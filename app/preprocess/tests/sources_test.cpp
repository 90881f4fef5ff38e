/*
 * Checks the list of frame sources built from an experiment document and the choice of a frame by
 * time. Each test fills a document in memory with synthetic frames, whose pixel values or sizes
 * then show which frame or source answered. No camera or file is opened by the tests themselves.
 */
#include "app/preprocess/sources.h"

#include <gtest/gtest.h>

#include "experiment/exp_data.h"
#include "experiment/tests/analysis_util.h"

using namespace verdilux;

namespace {

TEST(PreprocSources, ListOrderKindsAndFrames) {
    TExpData doc;
    vxtest::addFrames(doc, 3, 4, 2, [](int32_t i, int32_t x, int32_t) { return uint16_t(100 * i + x); }, 1000);
    doc.IrFrames.addFrame(ko::TIME(0), vxtest::flatFrame(6, 5, 100), 20.0);
    std::vector<std::unique_ptr<TSource>> list = makeSources(doc);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, "Measuring");
    EXPECT_EQ(list[0]->fullScale, 4096);
    EXPECT_TRUE(list[0]->integerData && list[0]->hasFrames);
    EXPECT_EQ(list[1]->name, "Quanto");
    EXPECT_EQ(list[1]->fullScale, 16384);
    EXPECT_TRUE(list[1]->thermal);

    EXPECT_EQ(list[0]->count(), 3);
    EXPECT_EQ(list[0]->time(2).microseconds(), 2000000);
    EXPECT_THROW(list[0]->time(3), std::exception);
    ko::TFloatMatrix m;
    list[0]->getFrameAt(ko::TIME(1900000), m);
    // A failed size check ends the test here, before the pixel at column 3 is read. That pixel is
    // 100 * 2 + 3 = 203, so 1.9 s gave frame 2 at 2 s, not the earlier frame 1.
    ASSERT_EQ(m.width(), 4);
    EXPECT_EQ(*m.at(3, 0), 203.0f);

    ko::CAMERA_RESOLUTION r;
    sourceResolution(doc, *list[1], r);
    EXPECT_EQ(r.width, 6);
    EXPECT_EQ(r.height, 5);
}

TEST(PreprocSources, ThermalOnlyComesFirstAndVisualCheckpointPicksTheFrame) {
    TExpData thermal;
    thermal.IrFrames.addFrame(ko::TIME(0), vxtest::flatFrame(2, 2, 10), 0);
    std::vector<std::unique_ptr<TSource>> list = makeSources(thermal);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name, "Quanto");

    TExpData doc;
    vxtest::addFrames(doc, 3, 2, 2, [](int32_t, int32_t, int32_t) { return uint16_t(1); }, 1500);
    EXPECT_EQ(visualFrameIndex(doc), 0);  // neither check point
    doc.Checkpoints.add(TFsCheck(ko::TIME(2900000), "timeVisual"));
    EXPECT_EQ(visualFrameIndex(doc), 2);
    doc.Checkpoints.add(TFsCheck(ko::TIME(2000000), "visual"));  // wins over "timeVisual"
    // Frames stand at 0, 1.5 and 3 s: 2.0 s is nearest to frame 1, as 2.9 s was to frame 2.
    EXPECT_EQ(visualFrameIndex(doc), 1);
}

}  // namespace
