/*
 * Connects the values of the settings form with the configuration variables and the camera's I2C
 * bus. setDevice comes first: it stores the camera that read and write need and returns the values
 * to show. Both transfers check their input before touching the bus and report failure through the
 * error text. The hex text passes through toHex after a read and through fromHex before a write.
 */
#include "devices/other/lucam/lucam_settings.h"

#include <cctype>

#include "base/text.h"
#include "config/typed_vars.h"

namespace verdilux {

namespace {

const char* const SETTINGS_MEASURING_MODE = "cfg.options.measuring-mode";
const char* const DROP_FRAMES = "cfg.lucam.drop-frames";
const char* const TIME_OFFSET = "cfg.lucam.time-offset";

// the living StopEvent guards; the forms run on the main thread only
int g_stopEvents = 0;

}  // namespace

// A counter instead of a flag lets guards overlap: with two alive it is 2, and when one ends it is
// 1, so active() still answers true.
TLucamSettings::StopEvent::StopEvent() { ++g_stopEvents; }
TLucamSettings::StopEvent::~StopEvent() { --g_stopEvents; }
bool TLucamSettings::StopEvent::active() { return g_stopEvents != 0; }

TLucamSettings::TView TLucamSettings::setDevice(TVerdilux* camera) {
    // The camera is only borrowed; it must outlive its use here, or be replaced by another
    // setDevice call.
    m_lucam = ko::checkedCast<TLucam>(camera);
    setCamera(m_lucam);
    TView view;
    view.resolutions = resolutions();
    view.modes = modes();
    view.measuringMode = ko::getIntValue(SETTINGS_MEASURING_MODE);
    view.dropFrames = ko::getIntValue(DROP_FRAMES);
    view.timeOffset = ko::getIntValue(TIME_OFFSET);
    return view;
}

bool TLucamSettings::selectMeasuringMode(int item) {
    // Without this test, a selection event raised while the form fills its controls would write
    // the setting as if the user had clicked.
    if (StopEvent::active()) return false;
    ko::getIntVar(SETTINGS_MEASURING_MODE)->set(item);
    return true;
}

void TLucamSettings::save(int dropFrames, int timeOffset) {
    ko::getIntVar(DROP_FRAMES)->set(dropFrames);
    ko::getIntVar(TIME_OFFSET)->set(timeOffset);
}

bool TLucamSettings::checkAddress(int address, std::string& error) const {
    if (!m_lucam) {
        error = "No LuCam camera";
        return false;
    }
    // The transfers cast the address to uint8_t, so without this check 256 would silently become
    // address 0.
    if (address < 0 || address > 255) {
        error = types::format("The address %d is outside 0 .. 255", address);
        return false;
    }
    return true;
}

bool TLucamSettings::read(int address, int size, std::string& hex, std::string& error) {
    if (!checkAddress(address, error)) return false;
    // This must precede the allocation: -1 converted to size_t would ask for a huge buffer. Size 0
    // passes.
    if (size < 0 || size > MAX_TRANSFER) {
        error = types::format("The size %d is outside 0 .. %d", size, MAX_TRANSFER);
        return false;
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    if (!m_lucam->getI2C().read(uint8_t(address), size, bytes.data())) {
        error = types::format("I2C read of %d bytes at address %d failed", size, address);
        return false;
    }
    // Set only after a successful transfer, so a failed read leaves the caller's text unchanged.
    hex = toHex(bytes);
    return true;
}

bool TLucamSettings::write(int address, const std::string& hex, std::string& error) {
    if (!checkAddress(address, error)) return false;
    std::vector<uint8_t> bytes;
    // The whole text is parsed before the transfer, so one bad word means that nothing is sent.
    if (!fromHex(hex, bytes, error)) return false;
    if (int(bytes.size()) > MAX_TRANSFER) {
        error = types::format("At most %d bytes can be written at once", MAX_TRANSFER);
        return false;
    }
    if (!m_lucam->getI2C().write(uint8_t(address), int(bytes.size()), bytes.data())) {
        error = types::format("I2C write of %d bytes at address %d failed", int(bytes.size()), address);
        return false;
    }
    return true;
}

std::string TLucamSettings::toHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += types::format("%02X", b);
    }
    return text;
}

// Splits the text at blanks and commas and takes one or two hex digits per word, so "0x1F, a"
// gives 31 (1 * 16 + 15) and 10. Repeated separators count as one, and text without words gives an
// empty list and true. On false, bytes still holds the words parsed before the bad one.
bool TLucamSettings::fromHex(const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        // The character functions need an unsigned char value; a negative char would be undefined
        // behaviour.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c) || c == ',') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ',') ++end;
        std::string word = text.substr(i, end - i);
        i = end;
        std::string digits = word;
        // The prefix goes only when something follows it. A bare "0x" stays as it is and fails at
        // the x.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
        // Three or more digits are refused here, so the cast to uint8_t below loses nothing.
        bool ok = !digits.empty() && digits.size() <= 2;
        unsigned value = 0;
        for (char d : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(d))) {
                ok = false;
                break;
            }
            value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                                                                      : std::toupper(d) - 'A' + 10);
        }
        if (!ok) {
            error = "'" + word + "' is no byte in hex";
            return false;
        }
        bytes.push_back(uint8_t(value));
    }
    return true;
}

}  // namespace verdilux
