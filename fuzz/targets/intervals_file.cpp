// Intervals files as the Pre-processing page reads them: set A, then set B,
// each in its stored form. Both sets are drawn on a bar as the page draws
// them. What was read is written, read again and written again; both written
// forms must be equal.
#include <string>

#include "app/preprocess/selection_io.h"
#include "base/raster_canvas.h"
#include "base/stream.h"
#include "fuzz/fuzz_target.h"
#include "imaging/intervals.h"

VX_FUZZ_TARGET(intervals_file) {
    ko::TMStream in(data, int32_t(size), 0);
    ko::TIntervals a, b;
    a.setCount(5, 4096);
    b.setCount(5, 4096);
    verdilux::loadIntervals(in, a, b);
    for (ko::TIntervals* set : {&a, &b}) {
        set->pos0 = 255;
        set->pos1 = 0;
        set->setEnabled(true);
        ko::TRasterCanvas bar(20, 256);
        ko::intervalToPaint(bar, *set);
    }
    ko::TMStream first;
    verdilux::saveIntervals(first, a, b);
    first.seek(0, 0);
    ko::TIntervals a2, b2;
    a2.setCount(5, 4096);
    b2.setCount(5, 4096);
    verdilux::loadIntervals(first, a2, b2);
    if (!first.eof()) vxfuzz::fail("the second read left bytes over");
    ko::TMStream second;
    verdilux::saveIntervals(second, a2, b2);
    if (first.toBytes() != second.toBytes()) vxfuzz::fail("the stored sets changed on a second round");
}
