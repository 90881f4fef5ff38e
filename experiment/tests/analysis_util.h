// Documents for the analysis tests: frames with known pixels entered as a
// measurement leaves them, and areas from rectangles.
#pragma once

#include <functional>
#include <string>

#include "base/text.h"
#include "exp_test_util.h"
#include "imaging/area.h"

namespace vxtest {

// Appends frame `index` (taking it over) and its entry at `time` ms, as a
// measurement leaves them; the frames section reads the list once
// doc.Frames.loadFrom is called after the last frame.
inline void appendFrame(verdilux::TExpData& doc, ko::TFrameData* f, int32_t index, int32_t time) {
    auto* e = new ko::TXmlNode("FRAME");
    e->attributes().add(new ko::TXmlAttr("time", ko::intToStr(time)));
    e->attributes().add(new ko::TXmlAttr("file", "/camera0/" + ko::intToStr(index) + ".dumm"));
    (*verdilux::cameraNode(&doc.tree()))["FRAMES"]->add(e);
    doc.Frames.appendFrame(f);
}

// Appends n frames of w x h, frame i at time i * step ms, whose pixel (x, y)
// holds value(i, x, y); the frames section then reads the list as at the
// end of a measurement.
inline void addFrames(verdilux::TExpData& doc, int32_t n, int32_t w, int32_t h,
                      const std::function<uint16_t(int32_t i, int32_t x, int32_t y)>& value, int32_t step = 20) {
    const int32_t first = doc.Frames.storedCount();
    for (int32_t i = 0; i < n; ++i) {
        auto* f = new ko::TFrameData(w, h, 12, 2);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint16_t v = value(i, x, y);
                f->getRow(y)[2 * x] = uint8_t(v & 0xff);
                f->getRow(y)[2 * x + 1] = uint8_t(v >> 8);
            }
        appendFrame(doc, f, first + i, (first + i) * step);
    }
    doc.Frames.loadFrom(nullptr, &doc.tree());
}

// The rectangle [x0, x1] x [y0, y1] as a named area.
inline ko::TArea* rectArea(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const std::string& name) {
    std::vector<ko::TAreaLine> lines;
    for (int32_t y = y0; y <= y1; ++y) lines.push_back({y, x0, x1});
    auto* a = new ko::TArea;
    a->setLines(std::move(lines));
    a->calcCenter();
    a->setName(name);
    return a;
}

}  // namespace vxtest
