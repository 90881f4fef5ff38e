// The sources of the Pre-processing page's "Source" list over one
// experiment document: "Measuring" (fluorescence frames through the
// frame-correction chain), "Quanto" (thermal frames) and one source per
// result picture, named after it.
#pragma once

#include <memory>
#include <vector>

#include "app/preprocess/source.h"
#include "devices/verdilux.h"

namespace verdilux {

class TExpData;

// In list order: "Measuring" when the document has fluorescence frames,
// "Quanto" when it has thermal frames, then the pictures in the document's
// order.
std::vector<std::unique_ptr<TSource>> makeSources(TExpData& doc);

// The resolution record of a source: the document's for frames and
// pictures, the first thermal frame's for the thermal source.
void sourceResolution(TExpData& doc, const TSource& source, ko::CAMERA_RESOLUTION& r);

// Index of the fluorescence frame nearest to check point "visual", else
// "timeVisual"; 0 when neither exists.
int32_t visualFrameIndex(TExpData& doc);

}  // namespace verdilux
