// What the LuCam camera's settings form "Lucam" decides, without the
// widgets: the resolution and mode lists of every camera form (resolutions
// by `formatResolution`), the measuring mode ("Video" 0, "Snapshot" 1 of
// "cfg.options.measuring-mode"), the synchronisation values of the
// "Advanced" page ("cfg.lucam.drop-frames", "cfg.lucam.time-offset") and
// transfers on the camera's I2C bus with the bytes written in hex.
//
// Main thread only: the form's clicks and the camera's variables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/camera_settings.h"
#include "devices/other/lucam/tlucam.h"

namespace verdilux {

class TLucamSettings : public TCameraSettings {
public:
    // The I2C fields' first values: the bus address (8 bits, bit 0 the
    // direction, which the transfer sets) and the bytes a read asks for.
    static constexpr int DEFAULT_ADDRESS = 70;
    static constexpr int DEFAULT_SIZE = 1;
    // A read asks for at most this many bytes (the data field shows them on
    // one line) and a write sends at most as many.
    static constexpr int MAX_TRANSFER = 64;

    // What the form shows after `setDevice`.
    struct TView {
        TList resolutions;
        TList modes;
        int measuringMode = 0;
        int dropFrames = 0;
        int timeOffset = 0;
    };

    // Suppresses `selectMeasuringMode` while the form fills its controls;
    // guards nest (a count shared by every "Lucam" form).
    class StopEvent {
    public:
        StopEvent();
        ~StopEvent();
        StopEvent(const StopEvent&) = delete;
        StopEvent& operator=(const StopEvent&) = delete;
        static bool active();
    };

    TLucamSettings() : TCameraSettings(kRateLine) {}

    // Keeps the camera, checked-cast to `TLucam` ("Can not cast from: %s
    // to: %s" for a camera of another class), and reads what the form shows.
    // A missing setting raises "dyn-var %s not exist".
    TView setDevice(TVerdilux* camera);
    TLucam* lucam() const { return m_lucam; }

    // A click on a measuring mode (its item index): the setting takes it and
    // the answer is true; the camera's resolutions then follow the mode, so
    // the form lists them again. False (nothing done) while a StopEvent
    // guard lives.
    bool selectMeasuringMode(int item);
    // "Save": both synchronisation values into their settings.
    void save(int dropFrames, int timeOffset);

    // "Read": `size` bytes from the device at `address`, as two hex digits
    // each separated by blanks ("12 34 56"). False with `error` set when the
    // fields are out of range or the transfer fails (no camera, nobody
    // acknowledges).
    bool read(int address, int size, std::string& hex, std::string& error);
    // "Write": the bytes of the hex text (blanks or commas between them, an
    // optional "0x" before each) to the device at `address`. False with
    // `error` set for text that is no byte list, a field out of range or a
    // failed transfer.
    bool write(int address, const std::string& hex, std::string& error);

    // The hex text of bytes, and the bytes of a hex text (false when a word
    // is no byte in hex).
    static std::string toHex(const std::vector<uint8_t>& bytes);
    static bool fromHex(const std::string& text, std::vector<uint8_t>& bytes, std::string& error);

private:
    bool checkAddress(int address, std::string& error) const;
    TLucam* m_lucam = nullptr;
};

}  // namespace verdilux
