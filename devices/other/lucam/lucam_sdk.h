// The interface of the Lumenera camera library as this system uses it, and
// the records that cross it. The maker's library is a closed Windows DLL
// with no build for this system; `lucam::ISdk` is our own interface with one
// operation per call the cameras make, and a driver (the simulated SDK in
// sim/, or a real one written against this interface) is installed with
// `lucam::setSdk`. Handles are 32-bit, 0 meaning none; where an operation
// answers bool, true is success.
//
// Every record is a fixed little-endian layout of fixed-width fields, its
// size checked at compile time; `encode` and `decode` turn it into its bytes
// and back (`decode` checks the length and the size word a record carries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ko {
class TEvent;
}

namespace lucam {

using THandle = uint32_t;

// The camera models the system knows.
enum : uint32_t { MODEL_MEASURING = 650, MODEL_COLOUR = 453 };

// Properties.
enum : uint32_t {
    PROPERTY_STREAM_PREPARE = 5,  // 1.0 before streaming
    PROPERTY_EXPOSURE = 20,       // ms
    PROPERTY_GAIN = 40,
    PROPERTY_MEASURING = 110,     // 1.0 with flags PROPERTY_MEASURING_FLAGS
};
constexpr uint32_t PROPERTY_MEASURING_FLAGS = 0x10000000;

// The event of a removed camera.
constexpr uint32_t EVENT_REMOVAL = 32;

// Pixel formats of a frame format.
enum : uint32_t { PIXEL_FORMAT_8 = 0, PIXEL_FORMAT_16 = 1 };

// One attached camera; `model` is its model number (650, 453).
struct LUCAM_VERSION {
    uint32_t firmware = 0;
    uint32_t fpga = 0;
    uint32_t api = 0;
    uint32_t driver = 0;
    uint32_t serialNumber = 0;
    uint32_t model = 0;
};

// The region, size, pixel format and binning of frames (flag 1 = bin).
struct LUCAM_FRAME_FORMAT {
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint16_t binningX = 1;
    uint16_t flagsX = 0;
    uint16_t binningY = 1;
    uint16_t flagsY = 0;
};

// A snapshot or fast-frame set-up; times in ms.
struct LUCAM_SNAPSHOT {
    float exposure = 0;
    float gain = 0;
    float colourGain[4] = {};
    uint32_t useStrobe = 0;
    float strobeDelay = 0;
    uint32_t useHwTrigger = 0;
    float timeout = 0;
    LUCAM_FRAME_FORMAT format;
    uint32_t shutterType = 0;
    float exposureDelay = 0;
    uint8_t tail[16] = {};
};

// The still format the camera reports; the caller sets `size` to 52 and
// passes the record on to the colour conversion unchanged.
struct LUCAM_STILL_FORMAT {
    uint32_t size = 52;
    LUCAM_FRAME_FORMAT format;
    uint32_t reserved[5] = {};
};

// The raw-to-colour conversion's settings; the system fills it with fixed
// values and gives its fields no meaning beyond the size.
struct LUCAM_CONVERSION {
    int32_t size = 44;
    int32_t word1 = 3;
    int32_t word2 = 1;
    int32_t word3 = 0;
    int32_t word4 = 1;
    int32_t word5 = 0;
    float real6 = 1.0f;
    float real7 = 0.0f;
    float real8 = 1.0f;
    int32_t word9 = 0;
    int32_t word10 = 0;
};

constexpr size_t VERSION_BYTES = 24;
constexpr size_t FORMAT_BYTES = 28;
constexpr size_t SNAPSHOT_BYTES = 92;
constexpr size_t STILL_FORMAT_BYTES = 52;
constexpr size_t CONVERSION_BYTES = 44;
static_assert(sizeof(LUCAM_VERSION) == VERSION_BYTES);
static_assert(sizeof(LUCAM_FRAME_FORMAT) == FORMAT_BYTES);
static_assert(sizeof(LUCAM_SNAPSHOT) == SNAPSHOT_BYTES);
static_assert(sizeof(LUCAM_STILL_FORMAT) == STILL_FORMAT_BYTES);
static_assert(sizeof(LUCAM_CONVERSION) == CONVERSION_BYTES);

// Little-endian bytes of a record (out holds the record's size).
void encode(const LUCAM_VERSION& r, uint8_t* out);
void encode(const LUCAM_FRAME_FORMAT& r, uint8_t* out);
void encode(const LUCAM_SNAPSHOT& r, uint8_t* out);
void encode(const LUCAM_STILL_FORMAT& r, uint8_t* out);
void encode(const LUCAM_CONVERSION& r, uint8_t* out);
// A record from exactly its size of bytes; false for another length, and
// for a still format or conversion whose size word is not its size.
bool decode(const uint8_t* in, size_t length, LUCAM_VERSION& r);
bool decode(const uint8_t* in, size_t length, LUCAM_FRAME_FORMAT& r);
bool decode(const uint8_t* in, size_t length, LUCAM_SNAPSHOT& r);
bool decode(const uint8_t* in, size_t length, LUCAM_STILL_FORMAT& r);
bool decode(const uint8_t* in, size_t length, LUCAM_CONVERSION& r);

// The largest frame side a format may give, and the byte count of its
// frames: the region binned (width / x binning by height / y binning) x 1 or
// 2 bytes; -1 for a format no camera can give (an unknown pixel format, a
// zero or larger side, a zero binning, a region smaller than one bin).
constexpr uint32_t MAX_FRAME_SIDE = 8192;
int64_t frameBytes(const LUCAM_FRAME_FORMAT& format);
// The width and height of its frames (0 for a format no camera gives).
uint32_t frameWidth(const LUCAM_FRAME_FORMAT& format);
uint32_t frameHeight(const LUCAM_FRAME_FORMAT& format);

// The streaming callback: the context given at registration, the frame's
// pixels and their byte count. Called on the SDK's own thread.
using TStreamingCallback = void (*)(void* context, const uint8_t* pixels, uint32_t byteCount);

class ISdk {
public:
    virtual ~ISdk() = default;

    // Id of the registration, -1 when it failed.
    virtual int32_t LucamAddStreamingCallback(THandle camera, TStreamingCallback callback, void* context) = 0;
    virtual bool closeCamera(THandle camera) = 0;
    // `number` is 1-based in the order of `listCameras`; 0 when it failed.
    virtual THandle openCamera(uint32_t number) = 0;
    virtual bool resetCamera(THandle camera) = 0;
    // Raw 8-bit pixels of the still format into 3 bytes a pixel.
    virtual bool convertFrameToRgb24(THandle camera, uint8_t* rgb, const uint8_t* raw,
                                     const LUCAM_STILL_FORMAT& format, const LUCAM_CONVERSION& conversion) = 0;
    virtual bool endFastFrames(THandle camera) = 0;
    virtual bool LucamEnableFastFrames(THandle camera, const LUCAM_SNAPSHOT& settings) = 0;
    // The frame rates of the current format: with count 0 their number,
    // else at most count of them into rates; the number reported.
    virtual int32_t frameRates(THandle camera, int32_t count, float* rates) = 0;
    // The attached cameras into list (at most count); the number filled.
    virtual int32_t listCameras(LUCAM_VERSION* list, int32_t count) = 0;
    virtual bool readCameraValue(THandle camera, uint8_t value[8]) = 0;
    virtual uint32_t lastError() = 0;
    virtual bool readStillFormat(THandle camera, LUCAM_STILL_FORMAT& format) = 0;
    virtual bool ioSettingA(THandle camera, uint32_t value) = 0;
    virtual bool ioSettingB(THandle camera, uint32_t value) = 0;
    // Input bit 0 is the line read back.
    virtual bool readIoLines(THandle camera, uint8_t& outputs, uint8_t& inputs) = 0;
    virtual bool writeOutputLines(THandle camera, uint8_t mask) = 0;
    virtual int32_t cameraCount() = 0;
    virtual bool propertyRange(THandle camera, uint32_t property, float& minimum, float& maximum, float& defaultValue,
                               uint32_t& flags) = 0;
    // Sets the event when it happens (EVENT_REMOVAL); id, 0 when it failed.
    virtual uint32_t LucamRegisterEventNotification(THandle camera, uint32_t event, ko::TEvent* signal) = 0;
    virtual bool LucamRemoveStreamingCallback(THandle camera, int32_t id) = 0;
    virtual bool LucamSetFormat(THandle camera, const LUCAM_FRAME_FORMAT& format, float frameRate) = 0;
    virtual bool setProperty(THandle camera, uint32_t property, float value, uint32_t flags) = 0;
    // 1 start, 0 stop; the window is never used here.
    virtual bool LucamStreamVideoControl(THandle camera, uint32_t control, void* window) = 0;
    // Waits for the hardware trigger (up to the fast frames' time-out).
    virtual bool LucamTakeFastFrame(THandle camera, uint8_t* pixels) = 0;
    virtual bool takeSnapshot(THandle camera, const LUCAM_SNAPSHOT& settings, uint8_t* pixels) = 0;
    virtual bool unregisterEventNotification(THandle camera, uint32_t id) = 0;
};

// The installed driver; null when none (then no LuCam camera exists).
ISdk* sdk();
// Installs a driver (null removes it); the previous one is destroyed.
void setSdk(std::unique_ptr<ISdk> driver);

// Drivers by name, for the setting "Lucam"/"Source".
using TSdkMaker = std::function<std::unique_ptr<ISdk>()>;
void registerDriver(const std::string& name, TSdkMaker maker);
// Installs the driver the setting "Lucam"/"Source" names (none when empty or
// unknown, logged); true when one was installed.
bool selectDriver();

}  // namespace lucam
