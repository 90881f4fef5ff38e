// The simulated LuCam SDK: a driver behind `lucam::ISdk` with cameras of
// chosen models, registered under the name "simulator" like any driver.
//
// Each camera streams on a thread of its own at the format's frame rate
// (16-bit pixels whose 12 significant bits are the high ones; the first
// pixel carries the frame's number, counted from 0 since the stream
// started), takes snapshots and triggered fast frames, keeps its properties
// with ranges, and has output and input lines with an I2C slave on SCL
// (output bit 2) and SDA (output bit 0; read back as input bit 0). Cameras
// can be removed and returned. Faults on request: failing calls, late,
// missing or short frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/other/lucam/lucam_sdk.h"

namespace lucam {

class TSimSdk : public ISdk {
public:
    // One camera per model, in list order.
    explicit TSimSdk(std::vector<uint32_t> models);
    ~TSimSdk() override;

    // ---- what a test or the program's set-up controls ----
    // The frame rates every format offers (default 5, 10, 25, 50, 100).
    void setFrameRates(std::vector<float> rates);
    // Removal: the camera leaves the list, its handle dies and its removal
    // notifications are signalled. Return: it is listed again.
    void unplug(int index);
    void plugIn(int index);
    // The named operation ("LucamSetFormat", "takeSnapshot", ...) fails the
    // next `times` calls (-1: until cleared with 0).
    void failCall(const std::string& operation, int times = -1);
    // Streamed frame `number` (from 0 since the stream started) comes `ms`
    // late, and every later frame with it.
    void delayFrame(int number, int ms);
    // No frame from `number` on.
    void stopFramesFrom(int number);
    // Frame `number` comes with half its bytes.
    void shortFrame(int number);
    // Fast frames wait for `trigger` or, when ms >= 0, trigger themselves
    // that many ms after the call (default 20).
    void setAutoTrigger(int ms);
    void trigger();
    // The I2C slave of a camera: its 8-bit write address (default 70) and
    // the bytes it answers to reads, in turn.
    void setI2cSlave(int index, uint8_t address, std::vector<uint8_t> answer);

    // ---- what a test reads back ----
    // Every call, as "name(arguments)", in order.
    std::vector<std::string> calls();
    void clearCalls();
    int countCalls(const std::string& name);
    float propertyValue(int index, uint32_t property);
    uint8_t outputs(int index);
    int streamedFrames(int index);
    bool isStreaming(int index);
    int callbackCount(int index);
    // I2C as seen on the bus: "S" start, "P" stop, "W:xx" a byte the master
    // sent with the slave's acknowledge ("A" or "N"), "R:xx" a byte read with
    // the master's acknowledge bit ("0" or "1").
    std::vector<std::string> i2cLog(int index);

    // ---- ISdk ----
    int32_t LucamAddStreamingCallback(THandle camera, TStreamingCallback callback, void* context) override;
    bool closeCamera(THandle camera) override;
    THandle openCamera(uint32_t number) override;
    bool resetCamera(THandle camera) override;
    bool convertFrameToRgb24(THandle camera, uint8_t* rgb, const uint8_t* raw, const LUCAM_STILL_FORMAT& format,
                             const LUCAM_CONVERSION& conversion) override;
    bool endFastFrames(THandle camera) override;
    bool LucamEnableFastFrames(THandle camera, const LUCAM_SNAPSHOT& settings) override;
    int32_t frameRates(THandle camera, int32_t count, float* rates) override;
    int32_t listCameras(LUCAM_VERSION* list, int32_t count) override;
    bool readCameraValue(THandle camera, uint8_t value[8]) override;
    uint32_t lastError() override;
    bool readStillFormat(THandle camera, LUCAM_STILL_FORMAT& format) override;
    bool ioSettingA(THandle camera, uint32_t value) override;
    bool ioSettingB(THandle camera, uint32_t value) override;
    bool readIoLines(THandle camera, uint8_t& outputs, uint8_t& inputs) override;
    bool writeOutputLines(THandle camera, uint8_t mask) override;
    int32_t cameraCount() override;
    bool propertyRange(THandle camera, uint32_t property, float& minimum, float& maximum, float& defaultValue,
                       uint32_t& flags) override;
    uint32_t LucamRegisterEventNotification(THandle camera, uint32_t event, ko::TEvent* signal) override;
    bool LucamRemoveStreamingCallback(THandle camera, int32_t id) override;
    bool LucamSetFormat(THandle camera, const LUCAM_FRAME_FORMAT& format, float frameRate) override;
    bool setProperty(THandle camera, uint32_t property, float value, uint32_t flags) override;
    bool LucamStreamVideoControl(THandle camera, uint32_t control, void* window) override;
    bool LucamTakeFastFrame(THandle camera, uint8_t* pixels) override;
    bool takeSnapshot(THandle camera, const LUCAM_SNAPSHOT& settings, uint8_t* pixels) override;
    bool unregisterEventNotification(THandle camera, uint32_t id) override;

    // Sensor size of a model.
    static void sensor(uint32_t model, uint32_t& width, uint32_t& height);

private:
    struct Camera;
    struct I2cSlave {
        uint8_t address = 70;
        std::vector<uint8_t> answer;
        size_t next = 0;
        bool scl = true, sda = true;  // the master's lines
        bool drive = true;            // what the slave puts on SDA
        enum Mode { IDLE, ADDRESS, WRITE, READ, IGNORE };
        Mode mode = IDLE;
        Mode pending = IDLE;
        int edges = 0;  // rising SCL edges in the current byte
        uint8_t shift = 0;
        uint8_t sending = 0;
        std::vector<std::string> log;
        void lines(bool newScl, bool newSda);
    };

    // The camera of a live handle (caller holds m_lock); null when none.
    Camera* find(THandle handle);
    // Counts the call, answers whether it fails.
    bool enter(const std::string& call);
    bool fail(uint32_t code);
    void stream(Camera* camera);
    void stopStream(Camera* camera, std::unique_lock<std::mutex>& hold);
    static void fillPattern(std::vector<uint8_t>& pixels, const LUCAM_FRAME_FORMAT& format, uint32_t seed);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<Camera>> m_cameras;
    std::vector<float> m_rates{5.0f, 10.0f, 25.0f, 50.0f, 100.0f};
    std::map<std::string, int> m_failing;
    std::vector<std::string> m_calls;
    std::map<int, int> m_delays;
    int m_stopFrom = -1;
    std::set<int> m_short;
    int m_autoTrigger = 20;
    uint64_t m_triggers = 0;
    std::atomic<uint32_t> m_lastError{0};
    uint32_t m_nextHandle = 1;
};

}  // namespace lucam

namespace ko {
// Registers the simulated SDK as the driver "simulator" (its cameras from
// the setting "Lucam"/"Cameras", models separated by commas, "650" when
// empty), installs the driver the setting "Lucam"/"Source" names and the
// detect functions of the measuring and the colour camera.
void registerLucamClasses();
}  // namespace ko
