/*
 * Runs the shape detector on small synthetic images and checks its three results: a mask of the
 * classes inside the shapes, one area per large enough shape with a label image, and the
 * detector's own shape list. Each test fills an image, passes it with the intervals and settings
 * to the detector, lets it run and reads the results. Areas are numbered without gaps while their
 * tags and default names follow the shape's index, so the two numberings drift apart once a shape
 * is dropped. Further tests follow names through renaming, new lists and reset, and stop a run
 * halfway.
 */
#include "imaging/shape_detect.h"

#include <gtest/gtest.h>

#include "detect_util.h"

using namespace verdilux;
using namespace vxtest;

namespace {

// Adds nothing to the shared fixture; the separate name gives these tests their own suite.
class ShapeDetectTest : public DetectTest {};

// The corners give the rectangle around the circle. The new shape is meant to be passed on to a
// list's append, as the tests here do.
verdilux::TBaseShape* circle(int32_t l, int32_t t, int32_t r, int32_t b, const std::string& name = "") {
    auto* s = new TCircleShape;
    s->rect = Rect(l, t, r, b);
    s->name = name;
    return s;
}

// Sets every input but does not start a run. The pointer returned is the detector passed in, so
// the call can stand inside detect(*loaded(...)).
TShapeDetect* loaded(TShapeDetect& d, const Image& im, const TShapeList& shapes, int32_t minSize, bool boundaries) {
    im.load(d);
    d.setIntervals(testLookup());
    d.setShapes(shapes);
    d.setMinSize(minSize);
    d.setBoundaries(boundaries);
    return &d;
}

}  // namespace

// Each shape's area is the classified cells inside it, checked against the
// shapes' own masks and a class image computed here.
TEST_F(ShapeDetectTest, AreasEqualTheClassifiedCellsInsideEachShape) {
    // A fixed seed gives the same image and shapes on each run, so a failure can be repeated.
    std::mt19937 rnd(11);
    Image im(120, 90);
    const float values[] = {0.0f, kClass1, kClass2, kOff, kClass4};
    // Blocks of 9 by 7 cells step through the five values, and the random 0 or 1 frays them. At
    // (20, 15) the sum is 2 + 2, so the cell gets kClass4, or 0.0f when the random part is 1.
    for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x) im.at(x, y) = values[(x / 9 + y / 7 + rnd() % 2) % 5];
    TShapeList shapes;
    for (int i = 0; i < 12; ++i) {
        // Corners start between -10 and 119 across and -10 and 89 down, with up to 39 added, so
        // shapes can stick out of the image on any side.
        const int32_t x = int32_t(rnd() % 130) - 10, y = int32_t(rnd() % 100) - 10;
        const int32_t w = int32_t(rnd() % 40), h = int32_t(rnd() % 40);
        shapes.append(i % 2 ? circle(x, y, x + w, y + h) : rectangle(x, y, x + w, y + h));
    }
    for (const bool boundaries : {false, true}) {
        SCOPED_TRACE(boundaries);
        TShapeDetect d;
        ASSERT_TRUE(detect(*loaded(d, im, shapes, 30, boundaries)));
        const std::vector<uint8_t> classes = referenceClasses(im, testLookup(), boundaries);

        ko::TByteMatrix inside(im.width, im.height);
        inside.fill(0);
        // All shapes go into one matrix, where overlaps make no difference: the mask asks whether
        // a cell is in some shape, not in which.
        for (int32_t s = 0; s < shapes.count(); ++s) shapes.get(s)->toMask(inside, 1);
        TMaskResult* m = maskOf(d);
        ASSERT_TRUE(m->valid);
        for (size_t i = 0; i < classes.size(); ++i)
            ASSERT_EQ(m->mask.elements()[i], inside.elements()[i] ? classes[i] : 0) << i;

        TAreaDetResult* a = areasOf(d);
        ASSERT_TRUE(a->valid);
        std::vector<int32_t> labels(classes.size(), 0);
        // Counts the areas expected so far. After getArea(made++) it is also the label of that
        // area, since labels start at 1 and area indexes at 0.
        int32_t made = 0;
        for (int32_t s = 0; s < shapes.count(); ++s) {
            ko::TByteMatrix cells(im.width, im.height);
            cells.fill(0);
            shapes.get(s)->toMask(cells, 1);
            int32_t n = 0;
            for (size_t i = 0; i < classes.size(); ++i) {
                // The && reduces a class number to 0 or 1, so adding the cells up counts them.
                cells.elements()[i] = cells.elements()[i] && classes[i];
                n += cells.elements()[i];
            }
            // A dropped shape uses up no area number. If shape 0 is too small, shape 1 becomes
            // area 0 with label 1, yet keeps tag 1 and the name "Area 2".
            if (n < 30) continue;
            ASSERT_LT(made, a->count());
            const ko::TArea* area = a->getArea(made++);
            EXPECT_EQ(area->tag(), s);
            EXPECT_EQ(area->pixelCount(), n);
            EXPECT_EQ(area->lines(), ko::TArea(cells).lines());
            EXPECT_EQ(area->getName(), "Area " + std::to_string(s + 1));
            // Written shape by shape, so where two overlap the later label replaces the earlier
            // one.
            for (size_t i = 0; i < classes.size(); ++i)
                if (cells.elements()[i]) labels[i] = made;
        }
        EXPECT_EQ(a->count(), made);
        // Guards against a comparison that passes because nearly all shapes were dropped.
        EXPECT_GT(made, 3);
        EXPECT_EQ(cellsOf(a->labels), labels);
    }
}

// With "Boundaries" on, every class survives inside the shapes.
TEST_F(ShapeDetectTest, ClassesAboveOneSurviveInsideTheShapes) {
    Image im(30, 10, kClass2);
    im.box(0, 0, 9, 9, kClass1);
    im.box(20, 0, 29, 9, kClass4);
    TShapeList shapes;
    shapes.append(rectangle(0, 0, 29, 9));
    TShapeDetect d;
    ASSERT_TRUE(detect(*loaded(d, im, shapes, 1, true)));
    EXPECT_EQ(*maskOf(d)->mask.at(5, 5), 1);
    EXPECT_EQ(*maskOf(d)->mask.at(15, 5), 2);
    EXPECT_EQ(*maskOf(d)->mask.at(25, 5), 4);
    ASSERT_EQ(areasOf(d)->count(), 1);
    // All 30 x 10 cells count as one area: borders between classes do not split a shape.
    EXPECT_EQ(areasOf(d)->getArea(0)->pixelCount(), 300);
}

TEST_F(ShapeDetectTest, EmptyListSmallShapesOverlapsAndTheImageEdge) {
    Image im(40, 30, kClass1);
    TShapeDetect d;
    ASSERT_TRUE(detect(*loaded(d, im, TShapeList(), 1, false)));
    // The whole 40 x 30 image is classified, yet without shapes nothing may reach the mask. The
    // empty area result still counts as valid.
    EXPECT_EQ(*std::max_element(maskOf(d)->mask.elements(), maskOf(d)->mask.elements() + 1200), 0);
    EXPECT_TRUE(areasOf(d)->valid);
    EXPECT_EQ(areasOf(d)->count(), 0);

    TShapeList shapes;
    shapes.append(rectangle(0, 0, 9, 9));      // 100
    shapes.append(rectangle(20, 0, 21, 1));    // 4: too small
    shapes.append(rectangle(5, 5, 14, 14));    // overlaps the first
    shapes.append(rectangle(35, 25, 60, 60));  // 5 x 5 inside the image
    ASSERT_TRUE(detect(*loaded(d, im, shapes, 10, false)));
    TAreaDetResult* a = areasOf(d);
    ASSERT_EQ(a->count(), 3);
    EXPECT_EQ(a->getArea(1)->tag(), 2);
    EXPECT_EQ(a->getArea(1)->getName(), "Area 3");  // named by its shape, not its position
    EXPECT_EQ(a->getArea(2)->pixelCount(), 25);
    EXPECT_EQ(*a->labels.at(2, 2), 1);
    EXPECT_EQ(*a->labels.at(7, 7), 2);  // the later shape in the overlap
    // The cell is classified and inside a shape, but that shape was too small for an area, so no
    // label is written.
    EXPECT_EQ(*a->labels.at(20, 0), 0);
    EXPECT_EQ(*a->labels.at(39, 29), 3);
    EXPECT_EQ(a->getArea(0)->pixelCount(), 100);  // overlapping areas share pixels
}

// Areas beyond 255 keep their own numbers in the labels, so a click on the
// 257th area renames that one and not the first.
TEST_F(ShapeDetectTest, LabelsKeepTheFullAreaNumberForRenaming) {
    registerRenameStandIn();
    Image im(60, 60, kClass1);
    TShapeList shapes;
    // Squares of 2 x 2 cells at a spacing of 3, 20 to a row: 15 rows fill 60 x 45 cells and no two
    // squares touch.
    for (int32_t i = 0; i < 300; ++i) shapes.append(rectangle((i % 20) * 3, (i / 20) * 3, (i % 20) * 3 + 1, (i / 20) * 3 + 1));
    TShapeDetect d;
    ASSERT_TRUE(detect(*loaded(d, im, shapes, 1, false)));
    TAreaDetResult* a = areasOf(d);
    ASSERT_EQ(a->count(), 300);
    // Shape 256 is in column 16 of row 12, so its corner is at (48, 36).
    const int32_t x = (256 % 20) * 3, y = (256 / 20) * 3;
    // In 8 bits 257 would become 1 and point to the first area; 256 would become 0, which means no
    // area.
    ASSERT_EQ(*a->labels.at(x, y), 257);
    EXPECT_EQ(*a->labels.at(x + 1, y + 1), 257);
    EXPECT_EQ(*a->labels.at((255 % 20) * 3, (255 / 20) * 3), 256);

    TAreaRenameDlg::script() = {"Clicked"};
    // Labels start at 1, rename takes the area's index.
    d.rename(*a->labels.at(x, y) - 1);
    EXPECT_EQ(a->getArea(256)->getName(), "Clicked");
    EXPECT_EQ(a->getArea(0)->getName(), "Area 1");
    auto* own = ko::checkedCast<TShapeList>(d.getResult(2));
    EXPECT_EQ(own->get(256)->name, "Clicked");
    EXPECT_EQ(shapes.get(256)->name, "");  // the caller's list is a copy
}

TEST_F(ShapeDetectTest, ShapeNamesWinAndRenamingRenamesTheShape) {
    registerRenameStandIn();
    Image im(40, 20, kClass1);
    TShapeList shapes;
    shapes.append(rectangle(0, 0, 0, 0));  // too small: no area
    shapes.append(rectangle(0, 5, 9, 14, "Root"));
    shapes.append(rectangle(20, 5, 29, 14));
    TShapeDetect d;
    ASSERT_TRUE(detect(*loaded(d, im, shapes, 10, false)));
    TAreaDetResult* a = areasOf(d);
    ASSERT_EQ(a->count(), 2);
    EXPECT_EQ(a->getArea(0)->getName(), "Root");
    EXPECT_EQ(a->getArea(1)->getName(), "Area 3");

    // The scripted answers are used in order: area 1 becomes "Stem", then area 0 "Tip". Shape 0
    // has no area, so these are shapes 2 and 1, and both the shape list and the remembered names
    // use the shape's index.
    TAreaRenameDlg::script() = {"Stem", "Tip"};
    d.rename(1);
    d.rename(0);
    auto* own = ko::checkedCast<TShapeList>(d.getResult(2));
    EXPECT_EQ(own->get(2)->name, "Stem");
    EXPECT_EQ(own->get(1)->name, "Tip");
    EXPECT_EQ(d.getNames().at(2), "Stem");
    EXPECT_EQ(d.getNames().at(1), "Tip");

    // A new detection over a new list: the names of the indexes come back;
    // a shape's own name wins over the remembered one.
    TShapeList again;
    again.append(rectangle(0, 0, 0, 0));
    again.append(rectangle(0, 5, 9, 14, "Leaf"));
    again.append(rectangle(20, 5, 29, 14));
    d.setShapes(again);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(a->getArea(0)->getName(), "Leaf");
    EXPECT_EQ(a->getArea(1)->getName(), "Stem");

    // Reset drops the shapes and the remembered names but keeps the image and intervals, so
    // setting the shapes again is enough for another run. Without "Stem" to fall back on, the last
    // area returns to its default name.
    d.reset();
    EXPECT_EQ(ko::checkedCast<TShapeList>(d.getResult(2))->count(), 0);
    EXPECT_TRUE(d.getNames().empty());
    d.setShapes(again);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(a->getArea(1)->getName(), "Area 3");
}

TEST_F(ShapeDetectTest, ResultKindsAndTheMinimumSizeKeepsTheMask) {
    TShapeDetect d;
    EXPECT_NE(dynamic_cast<TMaskResult*>(d.getResult(0)), nullptr);
    EXPECT_NE(dynamic_cast<TAreaDetResult*>(d.getResult(1)), nullptr);
    EXPECT_NE(dynamic_cast<TShapeList*>(d.getResult(2)), nullptr);
    EXPECT_EQ(d.getResult(3), nullptr);

    Image im(20, 20, kClass1);
    TShapeList shapes;
    shapes.append(rectangle(0, 0, 4, 4));
    ASSERT_TRUE(detect(*loaded(d, im, shapes, 30, false)));
    EXPECT_EQ(areasOf(d)->count(), 0);
    // The mask does not depend on the minimum size, so only the areas become invalid. The shape
    // has 5 x 5 = 25 cells, and a size equal to the minimum is enough.
    d.setMinSize(25);
    EXPECT_TRUE(maskOf(d)->valid);
    EXPECT_FALSE(areasOf(d)->valid);
    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->count(), 1);
}

// A stop while the area step works on the shapes keeps the finished mask
// result and leaves the area result not valid; no finish is called.
TEST_F(ShapeDetectTest, StopDuringTheAreaStepKeepsTheMask) {
    auto gate = gateHoldingAt(3);  // the mask step calls each of the two once, then the area step
    Image im(30, 30, kClass1);
    TShapeList shapes;
    shapes.append(new TGateShape(gate, Rect(0, 0, 9, 9)));
    shapes.append(new TGateShape(gate, Rect(10, 10, 19, 19)));
    TShapeDetect d;
    loaded(d, im, shapes, 1, false);
    int finished = 0;
    startHeld(d, *gate, finished);
    // The stop is requested while the first shape is still held. With the gate released first, the
    // area step could reach the second shape before seeing the request. Waiting has to come after
    // the release, as the held step cannot end before it.
    d.stop();
    gate->release();
    d.wait();
    // Gives a late finish call time to arrive, so that the zero below means something.
    pumpAWhile();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(gate->count(), 3);  // the second shape was never reached
    EXPECT_TRUE(maskOf(d)->valid);
    EXPECT_FALSE(areasOf(d)->valid);

    ASSERT_TRUE(detect(d));
    EXPECT_EQ(areasOf(d)->count(), 2);
    // Three calls from the stopped run plus one for each of the two shapes; repeating the mask
    // step would have made it seven.
    EXPECT_EQ(gate->count(), 5);  // only the area step ran again
}

TEST_F(ShapeDetectTest, RegisteredAsANewDetectorPerRequest) {
    registerShapeDetect();
    // Two requests must yield separate objects, each owned by the caller, so that detectors share
    // no settings or results.
    std::unique_ptr<ko::TBase> a(ko::createObject("TShapeDetect"));
    std::unique_ptr<ko::TBase> b(ko::createObject("TShapeDetect"));
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(dynamic_cast<TShapeDetect*>(a.get()), nullptr);
}
