/*
 * Answers questions about one camera mode from its XML element and keeps the small files stored
 * under that mode's id. The settings queries go through two lookups, one finding a child element
 * and one copying an attribute's text, and fall back to a fixed value when either is absent. The
 * file operations first check the id text, then build a path in the data or calibration folder,
 * and turn read and write failures into a false or -1 result. A table of output names, whose
 * positions are the channel numbers, serves the static functions near the end. The last class
 * presents the same kind of node to the light include generator.
 */
#include "devices/device_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logger.h"
#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/text.h"
#include "config/folders.h"

namespace verdilux {

namespace {

// The logger is a function-local static, so it is built on first use and does not depend on the
// order in which static objects of other files are initialised.
ko::Logger& log() {
    static ko::Logger l("TDeviceInfo");
    return l;
}

// Integer with the base taken from the text, as the attribute reader does;
// one beyond an int is held at its limit rather than cut to its low bits.
int toInt(const std::string& text) { return ko::strToInt(text.c_str()); }

// The position in this table is the channel number, and getOutputPort repeats the same layout as
// numeric ranges, so an entry inserted or moved here must be matched there. There is no
// event_bit7, so "event_bit8" stands at index 7 and "event_bit15" at 14. Indexes 27 to 32,
// "super_on" to "ad5282_1", have no port in getOutputPort.
const char* const OUTPUTS[] = {
    "event_bit0",      "event_bit1",      "event_bit2",      "event_bit3",      "event_bit4",
    "event_bit5",      "event_bit6",      "event_bit8",      "event_bit9",      "event_bit10",
    "event_bit11",     "event_bit12",     "event_bit13",     "event_bit14",     "event_bit15",
    "ad5311_0",        "ad5311_1",        "ad5311_2",        "ad5311_3",        "dac_adr_1_reg_0",
    "dac_adr_1_reg_1", "dac_adr_1_reg_2", "dac_adr_1_reg_3", "dac_adr_2_reg_0", "dac_adr_2_reg_1",
    "dac_adr_2_reg_2", "dac_adr_2_reg_3", "super_on",        "extra_light_super", "extra_light_super_on",
    "extra_light_actinic", "ad5282_0",    "ad5282_1",        "dac_adr_0_reg_0", "dac_adr_0_reg_1",
    "dac_adr_0_reg_2", "dac_adr_0_reg_3", "dac_adr_3_reg_0", "dac_adr_3_reg_1", "dac_adr_3_reg_2",
    "dac_adr_3_reg_3",
};

// Whole file, up to its first zero byte or its end. These files are small,
// so anything larger is not one of ours.
constexpr int32_t MAX_TEXT_FILE = 1 << 20;

// Raises on a file over the limit and on a short read, so callers wrap it in a try block. The size
// is checked before the string is allocated, and a file of exactly 1048576 bytes still passes. An
// empty file gives an empty string.
std::string readText(const std::string& path) {
    ko::TFStream in(path, "r");
    const int32_t size = in.size();
    if (size > MAX_TEXT_FILE) ko::raiseError("%s: file too large", path.c_str());
    std::string text(size_t(size), '\0');
    if (in.read(text.data(), size) != size) ko::raiseError("%s: short read", path.c_str());
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

// The text with its control characters as \xNN, for the log.
std::string shownText(const std::string& text) {
    // A tab comes out as \x09. Going through unsigned char keeps bytes from 0x80 up out of the
    // control range, so UTF-8 text is shown unchanged.
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Looser than the id check in one respect: only the exact names "." and ".." are refused, so
// "a..b" passes. An empty name is refused too, which means a calibration type must not be empty.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

}  // namespace

// Gives null both for a missing node and for a missing element, so the queries built on it need no
// null check of their own on the node.
ko::TXmlNode* TDeviceInfo::child(const char* name) const {
    if (!node) return nullptr;
    const int i = node->indexOf(name);
    return i < 0 ? nullptr : (*node)[i];
}

// When it returns false, value is left as the caller set it. Several queries rely on this:
// getPlcAddr and getRfidPort return their still empty string, and getXYLimits keeps its defaults.
bool TDeviceInfo::attribute(const char* element, const char* name, std::string& value) const {
    ko::TXmlNode* c = child(element);
    if (!c || !c->attributes().exists(name)) return false;
    value = c->attributes()[name]->asString();
    return true;
}

// Works on the id's text, not its number: "0x10" gives the file name "pixelPS0x10", while getID
// reads the same attribute as 16. The callers invoke it outside their try blocks, so a mode
// without an "id" raises through them, whereas an unsuitable id only makes them fail.
bool TDeviceInfo::idText(std::string& id) const {
    id = node->attributes()["id"]->asString();  // raises without "id"
    // the id ends file names ("pixelPS<id>"): any text that stays one name in
    // its folder will do ("0x10" is an id the definitions read too)
    bool safe = !id.empty() && id.find("..") == std::string::npos;
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative,
    // hence below 0x20, and refuse ids with non-ASCII letters.
    for (char c : id)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) safe = false;
    if (!safe) log().warn("id \"%s\" cannot name a file: the per-device files of the mode are not used",
                          shownText(id).c_str());
    return safe;
}

std::string TDeviceInfo::getName() const {
    if (!node) ko::raiseError("TDeviceInfo::getName Node is NULL");
    if (!node->attributes().exists("name")) ko::raiseError("TDeviceInfo::getName Can not find name");
    return node->attributes()["name"]->asString();
}

// The node and the attribute are checked first so that the error names this method instead of
// coming from the attribute list.
int TDeviceInfo::getID() const {
    if (!node) ko::raiseError("TDeviceInfo::getID Node is NULL");
    if (!node->attributes().exists("id")) ko::raiseError("TDeviceInfo::getID Can not find ID");
    return node->attributes()["id"]->asInt();
}

// The limit is set to 2 before the lookup, so it is usable even when the result is false.
bool TDeviceInfo::getShutterLimit(int& limit) const {
    limit = 2;
    ko::TXmlNode* c = child("ShutterLimit");
    // The upper-case spelling is tried only when the first element is absent. A "ShutterLimit"
    // without a "value" ends in false and does not fall through to it.
    if (!c) c = child("SHUTTERLIMIT");
    if (!c || !c->attributes().exists("value")) return false;
    limit = c->attributes()["value"]->asInt();
    return true;
}

bool TDeviceInfo::getCommSpeed(int& speed) const {
    speed = 230;
    std::string v;
    if (!attribute("CommSpeed", "value", v)) return false;
    speed = toInt(v);
    return true;
}

// Returns -1 without an "XY" element, 1 when the Z limits differ and 0 when they are equal. With
// no "XY" all six limits are 0.
int TDeviceInfo::getXYLimits(int& minX, int& maxX, int& minY, int& maxY, int& minZ, int& maxZ) const {
    minX = maxX = minY = maxY = minZ = maxZ = 0;
    ko::TXmlNode* c = child("XY");
    if (!c) return -1;
    std::string v;
    auto read = [&](const char* name, int& out) {
        if (attribute("XY", name, v)) out = toInt(v);
    };
    read("minX", minX);
    read("maxX", maxX);
    read("minY", minY);
    read("maxY", maxY);
    // Z starts at -1 for both ends, so a mode that gives neither limit compares equal and returns
    // 0. With minZ="0" and maxZ="500" the result is 1; with maxZ="500" alone, minZ stays -1 and
    // the result is also 1.
    minZ = maxZ = -1;
    read("minZ", minZ);
    read("maxZ", maxZ);
    return minZ != maxZ ? 1 : 0;
}

// An "XY" element without a "mask" counts as mask 1, and only a missing element gives 0.
int TDeviceInfo::getXYMask() const {
    if (!child("XY")) return 0;
    std::string v;
    return attribute("XY", "mask", v) ? toInt(v) : 1;
}

// An "Axio" element without a "type" is treated like "axio_imager" and gives 0. A type that is not
// recognised gives -1, the same as no element.
int TDeviceInfo::getAxioType() const {
    if (!child("Axio")) return -1;
    std::string v;
    if (!attribute("Axio", "type", v) || v == "axio_imager") return 0;
    return v == "zeiss_imager" ? 1 : -1;
}

// Here 0 means present and -1 absent, as in getExtraLights, getLaserSortType and getQuantoType, so
// the result must be compared with 0 and not used as a truth value.
int TDeviceInfo::hasWebCam() const { return child("WebCam") ? 0 : -1; }

int TDeviceInfo::getExtraLights(std::string& lights) const { return attribute("Extra", "lights", lights) ? 0 : -1; }

int TDeviceInfo::getLaserSortType() const {
    std::string v;
    return attribute("LaserSort", "type", v) && v == "ovu" ? 0 : -1;
}

std::string TDeviceInfo::getPlcAddr() const {
    std::string v;
    attribute("plc", "addr", v);
    return v;
}

int TDeviceInfo::getPlcType() const {
    std::string v;
    return attribute("plc", "type", v) ? toInt(v) : 0;
}

std::string TDeviceInfo::getRfidPort() const {
    std::string v;
    attribute("rfid", "port", v);
    return v;
}

int TDeviceInfo::getQuantoType(std::string& type) const { return attribute("Quanto", "type", type) ? 0 : -1; }

std::string TDeviceInfo::getChlorophylLight() const {
    std::string v;
    return attribute("Chlorophyl", "lightName", v) ? v : std::string("Act1");
}

// Text that does not start with a number gives 0.0, the same as a missing attribute; trailing text
// is ignored, so "1.5x" reads as 1.5. The strtod function expects the decimal point of the current
// C locale.
double TDeviceInfo::getKoefA() const {
    std::string v;
    return attribute("Chlorophyl", "koefA", v) ? std::strtod(v.c_str(), nullptr) : 0.0;
}

double TDeviceInfo::getKoefB() const {
    std::string v;
    return attribute("Chlorophyl", "koefB", v) ? std::strtod(v.c_str(), nullptr) : 0.0;
}

// An empty result covers every failure: no attribute, a refused name, no such file or a failed
// read. Only the refused name and the failed read are logged.
std::string TDeviceInfo::chlorophylProtocol() const {
    std::string name;
    if (!attribute("Chlorophyl", "protocol", name)) return std::string();
    if (!isPlainName(name)) {
        log().error("chlorophylProtocol -> not a protocol name: %s", name.c_str());
        return std::string();
    }
    const std::string path = joinPath(folders().getProtocolsDir(), name);
    if (!ko::fileExists(path)) return std::string();
    try {
        return readText(path);
    } catch (const std::exception&) {
        log().error("chlorophylProtocol -> Failed");
        return std::string();
    }
}

// The id is examined before the "Filter" element is looked up, so a mode without a filter still
// needs an "id" attribute and still warns about an unsuitable one.
int TDeviceInfo::filter(std::string& list) const {
    if (!node) return -1;
    std::string id;
    const bool goodId = idText(id);
    ko::TXmlNode* f = child("Filter");
    if (!f) return -1;
    if (!goodId) {
        log().error("filter -> Failed");
        return -1;
    }
    const std::string path = joinPath(folders().getDataDir(), "filter" + id);
    if (ko::fileExists(path)) {
        try {
            list += readText(path);
        } catch (const std::exception&) {
            log().error("filter -> Failed");
            return -1;
        }
    } else {
        if (!f->attributes().exists("value")) return -1;
        list = f->attributes()["value"]->asString();
        // Creates the file, so later calls take the list from it and a changed "value" in the
        // definitions has no effect while the file exists. A failed write is only logged; this
        // call still returns the list.
        setFilterName(list);
    }
    // The list is already filled at this point, even if an unknown type then gives -1. A missing
    // "type" counts as "ovu" and gives 0.
    if (!f->attributes().exists("type")) return 0;
    const std::string type = f->attributes()["type"]->asString();
    if (type == "ovu") return 0;
    if (type == "olympus") return 1;
    if (type == "zeiss_imager") return 3;
    return -1;
}

// There is no result to test: a refused id or a failed write shows up only in the log.
void TDeviceInfo::setFilterName(const std::string& list) const {
    if (!node) return;
    std::string id;
    if (!idText(id)) {
        log().error("setFilterName -> Failed");
        return;
    }
    try {
        ko::makeDirs(folders().getDataDir());
        ko::writeFileSafely(joinPath(folders().getDataDir(), "filter" + id), list);
    } catch (const std::exception&) {
        log().error("setFilterName -> Failed");
    }
}

// On every false return size is -1.0, because it is assigned only after the text has been parsed.
bool TDeviceInfo::pixelPS(double& size) const {
    size = -1.0;
    if (!node) return false;
    std::string id;
    if (!idText(id)) {
        log().error("pixelPS -> Failed");
        return false;
    }
    const std::string path = joinPath(folders().getDataDir(), "pixelPS" + id);
    if (!ko::fileExists(path)) return false;
    try {
        const std::string text = readText(path);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod returns 0 for text it cannot read, so the end pointer is what tells "abc" from a
        // real "0". The raise is caught below and becomes a logged false.
        if (end == text.c_str()) ko::raiseError("pixelPS: not a number");
        size = v;
        return true;
    } catch (const std::exception&) {
        log().error("pixelPS -> Failed");
        return false;
    }
}

bool TDeviceInfo::setPixelPS(double size) const {
    if (!node) return false;
    std::string id;
    if (!idText(id)) {
        log().error("setPixelPS -> Failed");
        return false;
    }
    try {
        ko::makeDirs(folders().getDataDir());
        ko::writeFileSafely(joinPath(folders().getDataDir(), "pixelPS" + id), ko::floatToStr(size));
        return true;
    } catch (const std::exception&) {
        log().error("setPixelPS -> Failed");
        return false;
    }
}

// The frame is cleared before any check, so a refused id or a missing file never leaves an earlier
// calibration in it. Id "5" with type "dark" reads "calibration5dark.mtx".
bool TDeviceInfo::calibration(ko::TFrameData& frame, const std::string& type) const {
    frame.clear();
    if (!node) return false;
    std::string id;
    if (!idText(id) || !isPlainName(type)) {
        log().error("calibration -> Failed");
        return false;
    }
    const std::string path = joinPath(folders().getCalibrationDir(), "calibration" + id + type + ".mtx");
    if (!ko::fileExists(path)) return false;
    try {
        frame.loadFrom(path);
        return true;
    } catch (const std::exception&) {
        log().error("calibration -> Failed");
        return false;
    }
}

// Builds the same file name as calibration does; the two must change together or stored frames
// will no longer be found.
bool TDeviceInfo::setCalibration(ko::TFrameData& frame, const std::string& type) const {
    if (!node) return false;
    std::string id;
    if (!idText(id) || !isPlainName(type)) {
        log().error("TDeviceInfo::setCalibration -> Failed");
        return false;
    }
    try {
        ko::makeDirs(folders().getCalibrationDir());
        frame.saveTo(joinPath(folders().getCalibrationDir(), "calibration" + id + type + ".mtx"));
        return true;
    } catch (const std::exception&) {
        log().error("TDeviceInfo::setCalibration -> Failed");
        return false;
    }
}

int TDeviceInfo::getLightCalibrationCount() const {
    ko::TXmlNode* c = child("Calibration");
    if (!c) return 0;
    int n = 0;
    // Adds the comparison as 0 or 1, so children with other names are not counted.
    for (int i = 0; i < c->count(); ++i) n += (*c)[i]->getName() == "Light";
    return n;
}

// The index counts "Light" elements only: with children Light, Other, Light, index 1 is the third
// child. An index without a light leaves type empty and mask and percent 0.
void TDeviceInfo::getLightCalibration(int index, PARAM& param) const {
    param.type.clear();
    param.mask = 0;
    param.percent = 0;
    ko::TXmlNode* c = child("Calibration");
    if (!c) return;
    int n = 0;
    for (int i = 0; i < c->count(); ++i) {
        ko::TXmlNode* light = (*c)[i];
        if (light->getName() != "Light") continue;
        const ko::TXmlAttrList& a = light->attributes();
        // The attributes are read before the index is compared, so an earlier "Light" without
        // "type" or "mask" raises even when a later one was asked for. The optional ones fall back
        // to 100 percent and to the type as caption.
        const std::string type = a["type"]->asString();
        const int mask = a["mask"]->asInt();
        const int percent = a.exists("percent") ? a["percent"]->asInt() : 100;
        const std::string caption = a.exists("caption") ? a["caption"]->asString() : type;
        if (n == index) {
            param.type = type;
            param.mask = mask;
            param.percent = percent;
            param.caption = caption;
            return;
        }
        ++n;
    }
}

// The outputs start as 1, 0 and 0 and are replaced only after all three values have been read, so
// a false return always leaves these defaults. Failures of the read itself are not logged here.
bool TDeviceInfo::getIRCalibration(float& factor, float& offset, float& third) const {
    factor = 1.0f;
    offset = 0.0f;
    third = 0.0f;
    if (!node) return false;
    std::string id;
    if (!idText(id)) return false;
    const std::string path = joinPath(folders().getCalibrationDir(), "IRcalibration" + id);
    if (!ko::fileExists(path)) return false;
    try {
        ko::TFStream in(path, "r");
        uint8_t b[12];
        if (in.read(b, 12) != 12) return false;
        float v[3];
        for (int i = 0; i < 3; ++i) {
            // Assembles each value from its low byte up, which keeps the file independent of the
            // host's byte order: the bytes 00 00 80 3F give 0x3F800000, which is 1.0. The memcpy
            // moves the bits without breaking the aliasing rules.
            const uint32_t u = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                               uint32_t(b[4 * i + 3]) << 24;
            std::memcpy(&v[i], &u, 4);
        }
        factor = v[0];
        offset = v[1];
        third = v[2];
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDeviceInfo::setIRCalibration(float factor, float offset, float third) const {
    if (!node) return false;
    std::string id;
    if (!idText(id)) return false;
    try {
        std::string bytes;
        // The order factor, offset, third and the low byte first are what getIRCalibration
        // expects. The three values make exactly the 12 bytes it reads.
        for (float f : {factor, offset, third}) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int k = 0; k < 4; ++k) bytes += char((u >> (8 * k)) & 0xFF);
        }
        ko::makeDirs(folders().getCalibrationDir());
        ko::writeFileSafely(joinPath(folders().getCalibrationDir(), "IRcalibration" + id), bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The list is passed to its own load without being cleared here, and false can mean either that no
// file exists or that loading raised.
bool TDeviceInfo::getBadPixels(ko::TStorable& list) const {
    if (!node) return false;
    std::string id;
    if (!idText(id)) {
        log().error("getBadPixels -> Failed");
        return false;
    }
    const std::string path = joinPath(folders().getCalibrationDir(), "badpixels" + id);
    if (!ko::fileExists(path)) return false;
    try {
        ko::TFStream in(path, "r");
        list.load(in);
        return true;
    } catch (const std::exception&) {
        log().error("getBadPixels -> Failed");
        return false;
    }
}

bool TDeviceInfo::setBadPixels(ko::TStorable& list) const {
    if (!node) return false;
    std::string id;
    if (!idText(id)) {
        log().error("setBadPixels -> Failed");
        return false;
    }
    try {
        // The list is serialised into memory first, so one whose save raises never reaches the
        // file on disk.
        ko::TMStream out;
        list.save(out);
        const std::string bytes = out.toBytes();
        ko::makeDirs(folders().getCalibrationDir());
        ko::writeFileSafely(joinPath(folders().getCalibrationDir(), "badpixels" + id), bytes);
        return true;
    } catch (const std::exception&) {
        log().error("setBadPixels -> Failed");
        return false;
    }
}

// Outside the table the result is an empty string, never null, so it can be used as text directly.
const char* TDeviceInfo::getOutputName(int index) {
    if (index < 0 || size_t(index) >= sizeof OUTPUTS / sizeof OUTPUTS[0]) return "";
    return OUTPUTS[index];
}

int TDeviceInfo::getOutputIndex(const std::string& name) {
    for (size_t i = 0; i < sizeof OUTPUTS / sizeof OUTPUTS[0]; ++i)
        if (name == OUTPUTS[i]) return int(i);
    return -1;
}

// Translates a channel into its port by ranges that mirror the name table. Channels 27 to 32 and
// numbers outside 0 to 40 match no range and keep the kind NONE.
TDeviceInfo::OUTPUT_PORT TDeviceInfo::getOutputPort(int channel) {
    OUTPUT_PORT port;
    if (channel >= 0 && channel <= 14) {
        port.kind = OUTPUT_PORT::EVENT;
        // Skips the missing bit 7: channel 6 is bit 6, channel 7 is bit 8 and channel 14 is bit
        // 15.
        port.index = channel <= 6 ? channel : channel + 1;
    } else if (channel >= 15 && channel <= 18) {
        port.kind = OUTPUT_PORT::AD5311;
        port.index = channel - 15;
    } else if (channel >= 19 && channel <= 26) {
        port.kind = OUTPUT_PORT::DAC;
        // Each unit has four consecutive channels. Channel 24 is above 22, so unit 2, and (24 -
        // 19) % 4 gives register 1, matching "dac_adr_2_reg_1".
        port.unit = channel <= 22 ? 1 : 2;
        port.index = (channel - 19) % 4;
    } else if (channel >= 33 && channel <= 40) {
        port.kind = OUTPUT_PORT::DAC;
        // This range uses units 0 and 3: channel 38 gives unit 3 and register (38 - 33) % 4 = 1,
        // matching "dac_adr_3_reg_1".
        port.unit = channel <= 36 ? 0 : 3;
        port.index = (channel - 33) % 4;
    }
    return port;
}

// ---------------------------------------------------------------- TDeviceModeNode

int TDeviceModeNode::count() const { return m_node ? m_node->count() : 0; }

// Neither the node nor the index is checked here or in getAttribute. Callers must stay within 0 to
// count() - 1; a null node has count 0, so a loop bounded by it never gets this far.
std::string TDeviceModeNode::getName(int index) const { return (*m_node)[index]->getName(); }

// Leaves value untouched when the attribute is absent.
bool TDeviceModeNode::getAttribute(int index, const std::string& name, std::string& value) const {
    const ko::TXmlAttrList& a = (*m_node)[index]->attributes();
    if (!a.exists(name)) return false;
    value = a[name]->asString();
    return true;
}

}  // namespace verdilux
