/*
 * Turns the camera records into little-endian bytes and back, works out frame sizes, and holds the
 * installed driver. Encoding and decoding walk the fields in the same order through Writer and
 * Reader, so a field added to one side must be added at the same place on the other. The driver
 * and the table of named makers share one mutex. A maker is registered by name first; selectDriver
 * then looks up the configured name, builds the driver and installs it with setSdk, after which
 * sdk hands it out.
 */
#include "devices/other/lucam/lucam_sdk.h"

#include <cstring>
#include <map>
#include <mutex>

#include "base/logger.h"
#include "config/registry.h"

namespace lucam {

namespace {

// Writes and reads fixed-width fields, little-endian, at a moving position.
struct Writer {
    uint8_t* p;
    // Shifting makes the order independent of the host: 2592 (0x0A20) is written as 20 0A 00 00.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
    }
    void u16(uint16_t v) {
        *p++ = uint8_t(v);
        *p++ = uint8_t(v >> 8);
    }
    // The float's bit pattern is copied with memcpy, since reading it through an integer pointer
    // would be undefined behaviour.
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void bytes(const uint8_t* b, size_t n) {
        std::memcpy(p, b, n);
        p += n;
    }
};

struct Reader {
    const uint8_t* p;
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(*p++) << (8 * i);
        return v;
    }
    uint16_t u16() {
        uint16_t v = uint16_t(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
    float f32() {
        uint32_t u = u32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    void bytes(uint8_t* b, size_t n) {
        std::memcpy(b, p, n);
        p += n;
    }
};

// The format is also nested in the snapshot and still format records, so a change of order here
// changes their bytes too.
void put(Writer& w, const LUCAM_FRAME_FORMAT& r) {
    w.u32(r.xOffset);
    w.u32(r.yOffset);
    w.u32(r.width);
    w.u32(r.height);
    w.u32(r.pixelFormat);
    w.u16(r.binningX);
    w.u16(r.flagsX);
    w.u16(r.binningY);
    w.u16(r.flagsY);
}

void get(Reader& in, LUCAM_FRAME_FORMAT& r) {
    r.xOffset = in.u32();
    r.yOffset = in.u32();
    r.width = in.u32();
    r.height = in.u32();
    r.pixelFormat = in.u32();
    r.binningX = in.u16();
    r.flagsX = in.u16();
    r.binningY = in.u16();
    r.flagsY = in.u16();
}

// Function-local statics are built at first use, so a driver may register itself from another
// file's static initialiser, whatever the initialisation order.
std::mutex& driverLock() {
    static std::mutex m;
    return m;
}
std::unique_ptr<ISdk>& driver() {
    static std::unique_ptr<ISdk> d;
    return d;
}
std::map<std::string, TSdkMaker>& makers() {
    static std::map<std::string, TSdkMaker> m;
    return m;
}

}  // namespace

void encode(const LUCAM_VERSION& r, uint8_t* out) {
    Writer w{out};
    for (uint32_t v : {r.firmware, r.fpga, r.api, r.driver, r.serialNumber, r.model}) w.u32(v);
}

void encode(const LUCAM_FRAME_FORMAT& r, uint8_t* out) {
    Writer w{out};
    put(w, r);
}

// 10 words (40 bytes), the format (28), 2 words (8) and the tail (16) make the 92 bytes of
// SNAPSHOT_BYTES.
void encode(const LUCAM_SNAPSHOT& r, uint8_t* out) {
    Writer w{out};
    w.f32(r.exposure);
    w.f32(r.gain);
    for (float g : r.colourGain) w.f32(g);
    w.u32(r.useStrobe);
    w.f32(r.strobeDelay);
    w.u32(r.useHwTrigger);
    w.f32(r.timeout);
    put(w, r.format);
    w.u32(r.shutterType);
    w.f32(r.exposureDelay);
    w.bytes(r.tail, sizeof r.tail);
}

void encode(const LUCAM_STILL_FORMAT& r, uint8_t* out) {
    Writer w{out};
    w.u32(r.size);
    put(w, r.format);
    for (uint32_t v : r.reserved) w.u32(v);
}

void encode(const LUCAM_CONVERSION& r, uint8_t* out) {
    Writer w{out};
    for (int32_t v : {r.size, r.word1, r.word2, r.word3, r.word4, r.word5}) w.u32(uint32_t(v));
    w.f32(r.real6);
    w.f32(r.real7);
    w.f32(r.real8);
    w.u32(uint32_t(r.word9));
    w.u32(uint32_t(r.word10));
}

// The length is checked before the first read because Reader has no bounds check of its own; on
// false the record is left untouched.
bool decode(const uint8_t* in, size_t length, LUCAM_VERSION& r) {
    if (!in || length != VERSION_BYTES) return false;
    Reader d{in};
    r.firmware = d.u32();
    r.fpga = d.u32();
    r.api = d.u32();
    r.driver = d.u32();
    r.serialNumber = d.u32();
    r.model = d.u32();
    return true;
}

bool decode(const uint8_t* in, size_t length, LUCAM_FRAME_FORMAT& r) {
    if (!in || length != FORMAT_BYTES) return false;
    Reader d{in};
    get(d, r);
    return true;
}

bool decode(const uint8_t* in, size_t length, LUCAM_SNAPSHOT& r) {
    if (!in || length != SNAPSHOT_BYTES) return false;
    Reader d{in};
    r.exposure = d.f32();
    r.gain = d.f32();
    for (float& g : r.colourGain) g = d.f32();
    r.useStrobe = d.u32();
    r.strobeDelay = d.f32();
    r.useHwTrigger = d.u32();
    r.timeout = d.f32();
    get(d, r.format);
    r.shutterType = d.u32();
    r.exposureDelay = d.f32();
    d.bytes(r.tail, sizeof r.tail);
    return true;
}

bool decode(const uint8_t* in, size_t length, LUCAM_STILL_FORMAT& r) {
    if (!in || length != STILL_FORMAT_BYTES) return false;
    Reader d{in};
    const uint32_t size = d.u32();
    // Checked before anything is stored, so a wrong size word also leaves the record as it was.
    if (size != STILL_FORMAT_BYTES) return false;
    r.size = size;
    get(d, r.format);
    for (uint32_t& v : r.reserved) v = d.u32();
    return true;
}

bool decode(const uint8_t* in, size_t length, LUCAM_CONVERSION& r) {
    if (!in || length != CONVERSION_BYTES) return false;
    Reader d{in};
    const int32_t size = int32_t(d.u32());
    if (size != int32_t(CONVERSION_BYTES)) return false;
    r.size = size;
    r.word1 = int32_t(d.u32());
    r.word2 = int32_t(d.u32());
    r.word3 = int32_t(d.u32());
    r.word4 = int32_t(d.u32());
    r.word5 = int32_t(d.u32());
    r.real6 = d.f32();
    r.real7 = d.f32();
    r.real8 = d.f32();
    r.word9 = int32_t(d.u32());
    r.word10 = int32_t(d.u32());
    return true;
}

// The checks run before the division, so a zero binning cannot divide by zero. Each side is
// divided separately and rounds down. For 2592 x 1944 with 2 x 2 binning and 16 bits: 1296 * 972 *
// 2 = 2519424 bytes. The side limit keeps the result at or below 8192 * 8192 * 2 = 134217728,
// which also fits 32 bits.
int64_t frameBytes(const LUCAM_FRAME_FORMAT& f) {
    if (f.pixelFormat != PIXEL_FORMAT_8 && f.pixelFormat != PIXEL_FORMAT_16) return -1;
    if (f.width == 0 || f.height == 0 || f.width > MAX_FRAME_SIDE || f.height > MAX_FRAME_SIDE) return -1;
    if (f.binningX == 0 || f.binningY == 0 || f.width < f.binningX || f.height < f.binningY) return -1;
    return int64_t(f.width / f.binningX) * (f.height / f.binningY) * (f.pixelFormat == PIXEL_FORMAT_16 ? 2 : 1);
}

// The conditional skips the division for a format frameBytes rejects, zero binning included.
uint32_t frameWidth(const LUCAM_FRAME_FORMAT& f) { return frameBytes(f) < 0 ? 0 : f.width / f.binningX; }
uint32_t frameHeight(const LUCAM_FRAME_FORMAT& f) { return frameBytes(f) < 0 ? 0 : f.height / f.binningY; }

// The lock covers only the fetch. The driver stays owned here, so the pointer is valid only until
// the next setSdk.
ISdk* sdk() {
    std::lock_guard<std::mutex> hold(driverLock());
    return driver().get();
}

void setSdk(std::unique_ptr<ISdk> d) {
    // Declared outside the locked block, so the previous driver is destroyed after the mutex is
    // released; its destructor may then call sdk() without deadlocking.
    std::unique_ptr<ISdk> old;
    {
        std::lock_guard<std::mutex> hold(driverLock());
        old = std::move(driver());
        driver() = std::move(d);
    }
}

void registerDriver(const std::string& name, TSdkMaker maker) {
    std::lock_guard<std::mutex> hold(driverLock());
    // A second registration under the same name replaces the first.
    makers()[name] = std::move(maker);
}

// An empty or unknown name leaves the driver already installed in place. A maker that returns null
// removes it, and the answer is false.
bool selectDriver() {
    static ko::Logger log("TLucam");
    const std::string source = verdilux::TRegIniFile().ReadString("Lucam", "Source", "");
    if (source.empty()) return false;
    // The maker is copied out and run without the lock: the mutex is not recursive, so a maker
    // that called sdk() or registerDriver() under it would deadlock.
    TSdkMaker maker;
    {
        std::lock_guard<std::mutex> hold(driverLock());
        auto it = makers().find(source);
        if (it != makers().end()) maker = it->second;
    }
    if (!maker) {
        log.warn("no LuCam driver named %s", source.c_str());
        return false;
    }
    setSdk(maker());
    return sdk() != nullptr;
}

}  // namespace lucam
