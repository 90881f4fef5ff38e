/*
 * Reads and writes two sets of side data of an experiment, pictures with the plant area found in
 * each and timed readings, as nodes of the XML tree plus members of the storage. Loading starts by
 * clearing, then follows the node to the member files it names; saving reuses or creates the node
 * and writes the members again. For pictures, loading ends in compute, which turns each frame into
 * a mask and the mask into an area using the current distance, so the areas are not stored but
 * found anew. Readings are kept in file order, and valueAt searches them in that order.
 */
#include "experiment/sections/exp_webcam.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/matrix.h"
#include "base/range_error.h"
#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

namespace {

ko::TXmlNode* childOf(ko::TXmlNode* parent, const char* name) {
    const int at = parent->indexOf(name);
    return at < 0 ? nullptr : (*parent)[at];
}

// An existing child is reused, so saving into the same tree twice does not leave two nodes of one
// name.
ko::TXmlNode* ensureChild(ko::TXmlNode* parent, const char* name) {
    if (ko::TXmlNode* c = childOf(parent, name)) return c;
    auto* c = new ko::TXmlNode(name);
    parent->add(c);
    return c;
}

// A whole number in C notation (decimal, "0x" hexadecimal, leading-zero octal).
long numberOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

// The same number held at the limits of the integer it goes into, as the
// archive's other whole numbers are: a text beyond 32 bits would otherwise
// keep only its low bits ("4294967356" read as 60).
int32_t int32Of(const std::string& text) {
    const long v = numberOf(text);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Saving uses this fixed member name, while loading follows the node's "file" attribute, so data
// stored under another name still loads.
constexpr const char* kThermoMember = "/thermo/data.csv";

}  // namespace

// ---- web camera -------------------------------------------------------------

TExpWebCam::~TExpWebCam() { clear(); }

void TExpWebCam::clear() {
    m_images.clear();
    computed = false;
}

void TExpWebCam::add(ko::TFrameData* frame, const std::string& name) {
    TData d;
    d.frame = frame;
    d.name = name;
    m_images.push_back(std::move(d));
}

// The bounds check shared by getImage, getName and getArea; they go through here rather than index
// m_images themselves.
const TExpWebCam::TData& TExpWebCam::item(int32_t i) const {
    if (i < 0 || i >= count()) throw ERangeError("Index out of range");
    return m_images[size_t(i)];
}

ko::TFrameData* TExpWebCam::getImage(int32_t i) const { return item(i).frame.get(); }

const std::string& TExpWebCam::getName(int32_t i) const { return item(i).name; }

const ko::TArea* TExpWebCam::getArea(int32_t i) const { return item(i).area.get(); }

// Without a WEBCAM node the list ends up empty while colour and distance keep their values.
// Without a storage the pictures are skipped, but both settings are still read from the
// attributes.
void TExpWebCam::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* webcam = childOf(fsdataNode(root), "WEBCAM");
    if (!webcam) return;
    if (storage) {
        for (int i = 0; i < webcam->count(); ++i) {
            ko::TXmlNode* image = (*webcam)[i];
            if (image->getName() != "IMAGE") continue;
            const std::string file = image->attributes()["file"]->asString();
            const std::string name = image->attributes()["name"]->asString();
            ko::iptr<ko::TStream> s = storage->open(file, "r");
            // Holds the object until add has put the frame into the list, whose own iptr then
            // keeps it.
            ko::iptr<ko::TBase> object(ko::TStream::createObject(*s));
            add(ko::checkedCast<ko::TFrameData>(object.get()), name);
        }
    }
    const ko::TXmlAttrList& at = webcam->attributes();
    if (at.exists("rgb")) {
        // The first component sits in the lowest byte: 4638740 is 20 + 200 * 256 + 70 * 65536 and
        // gives 20, 200, 70, the same as the default below.
        const long v = numberOf(at["rgb"]->asString());
        colour = ko::RGB_PIXEL(uint8_t(v & 0xff), uint8_t((v >> 8) & 0xff), uint8_t((v >> 16) & 0xff));
    } else {
        colour = ko::RGB_PIXEL(20, 200, 70);
    }
    distance = at.exists("distance") ? int32Of(at["distance"]->asString()) : 60;
    // Has to come after distance is set, since the masks depend on it.
    compute();
}

void TExpWebCam::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* webcam = ensureChild(fsdataNode(root), "WEBCAM");
    webcam->clear();
    webcam->attributes().clear();
    for (int32_t i = 0; i < count(); ++i) {
        // The member is named by position, not by the picture's name, so two pictures with the
        // same name do not overwrite each other.
        const std::string file = "/webcam/image" + ko::intToStr(i) + ".dat";
        auto* image = new ko::TXmlNode("IMAGE");
        image->attributes().add(new ko::TXmlAttr("file", file));
        image->attributes().add(new ko::TXmlAttr("name", m_images[size_t(i)].name));
        webcam->add(image);
        ko::iptr<ko::TStream> s = storage->open(file, "w");
        ko::TStream::saveObject(*s, *m_images[size_t(i)].frame);
        s->close();
    }
    webcam->attributes().add(new ko::TXmlAttr("rgb", ko::intToStr(int32_t(colour.toColor()))));
    webcam->attributes().add(new ko::TXmlAttr("distance", ko::intToStr(distance)));
}

void TExpWebCam::compute() {
    // Stays false when there are no pictures, and is set only after the last area is in place.
    computed = false;
    if (m_images.empty()) return;
    for (size_t i = 0; i < m_images.size(); ++i) {
        const ko::TFrameData& f = *m_images[i].frame;
        // A frame with fewer than three bytes per pixel keeps this all-zero mask and still gets an
        // area, so getArea is not null for it after compute.
        ko::TByteMatrix mask(f.width(), f.height());
        mask.fill(0);
        // only colour pictures hold the three bytes the test reads
        if (f.bytesPerPixel() >= 3) {
            for (int32_t y = 0; y < f.height(); ++y) {
                const uint8_t* p = f.getRow(y);
                uint8_t* m = mask.getRow(y);
                for (int32_t x = 0; x < f.width(); ++x, p += f.bytesPerPixel()) {
                    // Zero bytes count as 1. With a distance of 60, bytes 60 and 100 give 60 and
                    // pass, while 61 and 100 give 61 and fail. A second byte of 30 or less gets
                    // 10000, which fails for any smaller distance and avoids judging dark pixels
                    // by a ratio of tiny numbers.
                    const int b0 = p[0] ? p[0] : 1, b1 = p[1] ? p[1] : 1;
                    // the percentage as one division, so "at most 60 percent" holds 60 exactly
                    const float ratio = b1 <= 30 ? 10000.0f : float(b0 * 100) / float(b1);
                    m[x] = ratio <= float(distance) ? 1 : 0;
                }
            }
        }
        auto area = std::make_unique<ko::TArea>(mask);
        area->setName(i == 0 ? " Left " : " Right ");
        m_images[i].area = std::move(area);
    }
    computed = true;
}

// ---- thermometer ------------------------------------------------------------

void TExpThermo::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* thermo = childOf(fsdataNode(root), "THERMO");
    if (!thermo || !storage) return;
    const std::string bytes = readMember(storage, thermo->attributes()["file"]->asString());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        // The last line may lack its line feed; the end of the text closes it, and at then passes
        // the size and ends the loop.
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        // fields 1 and 2, separated by tab, carriage return or line feed
        std::string fields[2];
        // "T\t21.5\r" puts T in the first field and 21.5 in the second; the carriage return raises
        // field to 2, and the break keeps it from indexing past the array.
        size_t field = 0;
        for (char c : line) {
            if (c == '\t' || c == '\r' || c == '\n') {
                if (++field >= 2) break;
            } else {
                fields[field] += c;
            }
        }
        float value = 0.0f;
        // A reading that is no number becomes 0, and its sample is kept with its time.
        if (std::sscanf(fields[1].c_str(), "%f", &value) != 1) value = 0.0f;
        add(ko::TIME::fromText(fields[0]), double(value));
    }
}

void TExpThermo::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* thermo = ensureChild(fsdataNode(root), "THERMO");
    setAttr(thermo, "file", kThermoMember);
    std::string text;
    for (const TData& s : m_samples) text += s.time.toString() + "\t" + ko::formatGeneral(s.value, 15) + "\r\n";
    writeMember(storage, kThermoMember, text);
}

double TExpThermo::valueAt(int64_t time) const {
    const int32_t n = count();
    if (n == 0) return 0.0;
    if (n == 1) return m_samples[0].value;
    // Says whether the segment from sample i to i + 1 has a positive length; i must be at most n -
    // 2.
    auto usable = [this](int32_t i) { return m_samples[size_t(i)].time < m_samples[size_t(i) + 1].time; };
    const ko::TIME t(time);
    // The search stops at the last segment, n - 2, whether or not that holds the time. With 20, 30
    // and 50 at 0, 10 and 20 s, a time of 5 s stops at segment 0 and gives 25, while 25 s falls
    // through to the last segment and gives 60.
    int32_t i = 0;
    while (i < n - 2 && !(usable(i) && m_samples[size_t(i)].time <= t && t <= m_samples[size_t(i) + 1].time)) ++i;
    // A segment of two samples at one time has no slope: the nearest usable
    // segment before it extrapolates instead.
    while (i >= 0 && !usable(i)) --i;
    // No segment had a positive length, so there is no slope to use and the last reading stands.
    if (i < 0) return m_samples[size_t(n) - 1].value;
    const TData& a = m_samples[size_t(i)];
    const TData& b = m_samples[size_t(i) + 1];
    const long double t0 = (long double)a.time.value * 0.000001L, t1 = (long double)b.time.value * 0.000001L;
    const long double ts = (long double)time * 0.000001L;
    return double((long double)a.value + ((long double)b.value - a.value) / (t1 - t0) * (ts - t0));
}

}  // namespace verdilux
