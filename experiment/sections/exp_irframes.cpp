/*
 * Holds thermal frames, their times and their temperature readings in three lists that share one
 * index, so whatever adds a frame must add to all three. Loading fills them from the QUANTO
 * element and the members it names, and saving rebuilds that element from them. Pixel temperatures
 * are not stored but worked out from the raw value on each request, with a and b only.
 */
#include "experiment/sections/exp_irframes.h"

#include <algorithm>
#include <cmath>

#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"
#include "experiment/sections/exp_events.h"

namespace verdilux {

void TExpIrFrames::clear() {
    m_store.clear();
    m_times.clear();
    m_temperatures.clear();
}

void TExpIrFrames::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* cameras = (*fsdataNode(root))["CAMERAS"];
    if (cameras->indexOf("QUANTO") < 0) return;
    ko::TXmlNode* quanto = (*cameras)["QUANTO"];
    const ko::TXmlAttrList& at = quanto->attributes();
    a = at.exists("a") ? at["a"]->asDouble() : 1.0;
    b = at.exists("b") ? at["b"]->asDouble() : 0.0;
    c = at.exists("c") ? at["c"]->asDouble() : 0.0;
    d = at.exists("d") ? at["d"]->asDouble() : 0.0;
    // A factor below one millionth in size counts as missing and becomes 1: 0.0000005 scales to
    // 0.5 and truncates to 0, whereas 0.000002 scales to 2 and is kept.
    if (std::trunc(a * 1000000.0) == 0.0) a = 1.0;
    ko::TXmlNode* frames = (*quanto)["FRAMES"];
    for (int i = 0; i < frames->count(); ++i) {
        ko::TXmlNode* f = (*frames)[i];
        // Checked inside the loop, so a list without frames loads even when there is no storage.
        if (!storage) throw Exception("TExpIrFrames::loadFrom -> no storage");
        ko::iptr<ko::TStream> s = storage->open(f->attributes()["file"]->asString(), "r");
        auto frame = std::make_unique<ko::TFrameData>();
        frame->load(*s);
        const ko::TIME time = ko::TIME::fromText(f->attributes()["time"]->asString());
        const double t = f->attributes().exists("temperature") ? f->attributes()["temperature"]->asDouble() : 0.0;
        // The lists grow only after the frame, time and temperature have all been read, so an
        // entry that raises leaves them equally long.
        m_store.push_back(std::move(frame));
        m_times.add(time);
        m_temperatures.add(t);
    }
}

void TExpIrFrames::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* cameras = (*fsdataNode(root))["CAMERAS"];
    if (cameras->indexOf("QUANTO") < 0) cameras->add(new ko::TXmlNode("QUANTO"));
    ko::TXmlNode* quanto = (*cameras)["QUANTO"];
    // Attributes and frame entries are rebuilt from nothing; whatever else they held in the tree
    // is dropped.
    quanto->attributes().clear();
    quanto->attributes().add(new ko::TXmlAttr("a", ko::floatToStr(a)));
    quanto->attributes().add(new ko::TXmlAttr("b", ko::floatToStr(b)));
    quanto->attributes().add(new ko::TXmlAttr("c", ko::floatToStr(c)));
    quanto->attributes().add(new ko::TXmlAttr("d", ko::floatToStr(d)));
    if (quanto->indexOf("FRAMES") < 0) quanto->add(new ko::TXmlNode("FRAMES"));
    ko::TXmlNode* frames = (*quanto)["FRAMES"];
    frames->clear();
    for (int32_t i = 0; i < count(); ++i) {
        // Members are numbered by position, whatever name they were loaded under: the first is
        // "/quanto/0.dumm".
        const std::string name = "/quanto/" + std::to_string(i) + ".dumm";
        auto* f = new ko::TXmlNode("FRAME");
        f->attributes().add(new ko::TXmlAttr("file", name));
        f->attributes().add(new ko::TXmlAttr("time", m_times[i].toString()));
        f->attributes().add(new ko::TXmlAttr("temperature", ko::floatToStr(m_temperatures[i])));
        ko::iptr<ko::TStream> s = storage->open(name, "w");
        m_store[size_t(i)]->save(*s);
        s->close();
        frames->add(f);
    }
}

float TExpIrFrames::temperatureAt(const ko::TFrameData& f, int32_t x, int32_t y) const {
    // An empty frame has no pixel to read and gives b, the temperature of raw value 0. The check
    // also keeps the upper limits of the clamps below from falling under 0.
    if (f.width() <= 0 || f.height() <= 0) return float(b);
    // a pixel outside the frame reads its nearest edge pixel
    const int32_t px = std::clamp(x, 0, f.width() - 1), py = std::clamp(y, 0, f.height() - 1);
    const uint8_t* p = f.getRow(py) + int64_t(px) * f.bytesPerPixel();
    // Two-byte pixels are stored low byte first and are signed: bytes 0x10, 0x27 make 10000, which
    // with a = 0.01 and b = -20 gives 80, while 0xFF, 0xFF make -1. One-byte pixels run from 0 to
    // 255.
    const int16_t v = f.bytesPerPixel() >= 2 ? int16_t(uint16_t(p[0] | (p[1] << 8))) : int16_t(p[0]);
    return float(v * a + b);
}

void TExpIrFrames::getKinetic(int32_t x, int32_t y, ko::TFloatVector& out) const {
    out.clear();
    for (const auto& f : m_store) out.add(temperatureAt(*f, x, y));
}

int32_t TExpIrFrames::findNearestFrame(ko::TIME t) const {
    if (m_store.empty()) throw Exception("stop");
    return findNearestTime(m_times.items(), t);
}

void TExpIrFrames::getFrameSize(int32_t& width, int32_t& height, int32_t& bits) const {
    if (m_store.empty()) return;
    width = m_store.front()->width();
    height = m_store.front()->height();
    bits = m_store.front()->bits();
}

void TExpIrFrames::addFrame(ko::TIME time, ko::TFrameData* frame, double temperature) {
    // The list's unique_ptr owns the frame from here on, so the caller must not delete it.
    m_store.emplace_back(frame);
    m_times.add(time);
    m_temperatures.add(temperature);
    setModified(true);
}

void TExpIrFrames::setCoefficients(double na, double nb, double nc) {
    a = na;
    b = nb;
    c = nc;
}

}  // namespace verdilux
