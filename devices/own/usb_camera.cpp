/*
 * Turns each controller call into a little-endian byte message, sends it with `write` and, where
 * the command has one, fetches the reply. A message is described as a list of type and value
 * pairs, which `command` packs; `simple`, `withReply` and `withData` add nothing, a reply or a
 * data block to it. The public methods hold the object's lock for the whole exchange, so that
 * another thread's command cannot slip between a command and its reply or data. The helpers below
 * them take no lock, except `byteCommand` and `bankCommand`, which are complete exchanges.
 */
#include "devices/own/usb_camera.h"

#include <unistd.h>

#include <cstring>

namespace ko {

namespace {

const char* const STATUS_NAMES[] = {"No Error",   "Unknown Error", "Invalid Command", "Prog Error",
                                    "Invalid Param", "Time Error", "Page Error",
                                    "Out Of Memrmory"};  // spelt as the form has always shown it
const char* const FLAG_NAMES[] = {"Event Loaded",     "Ext. Command Loaded", "Measuring run",  "Xilinx Loaded",
                                  "Interrupt Enable", "USB High Speed",      "Bank Switch"};

// The last index of an item list, taken from the array's type so that it cannot drift from the
// list: {1, code, 0, value} gives 3.
template <size_t N>
constexpr int high(const int32_t (&)[N]) {
    return int(N) - 1;
}

}  // namespace

// A code outside 0 to 7 gives an empty string, never null.
const char* usbStatusName(int code) {
    return code >= 0 && code < 8 ? STATUS_NAMES[code] : "";
}

// Takes the number of the bit, not its mask: 2 is the third name. Outside 0 to 6 the result is
// empty.
const char* usbFlagName(int bit) {
    return bit >= 0 && bit < 7 ? FLAG_NAMES[bit] : "";
}

// Reads the fixed 32-byte layout: version in bytes 0 to 3, name in 4 to 19, then banks, USB
// version, chip id, and the Xilinx id and user text in the last eight. A null or shorter block
// changes no field. The two texts keep their full 16 and 4 bytes, zeros included.
bool TUsbInfo::decode(const uint8_t* block, int size) {
    if (!block || size < 32) return false;
    version.a = block[0];
    version.b = block[1];
    version.c = block[2];
    version.d = block[3];
    name.assign(reinterpret_cast<const char*>(block + 4), 16);
    memoryBanks = block[20];
    usbVersion = block[21];
    chipId[0] = block[22];
    chipId[1] = block[23];
    xilinxId = uint32_t(block[24]) | (uint32_t(block[25]) << 8) | (uint32_t(block[26]) << 16) |
               (uint32_t(block[27]) << 24);
    xilinxUser.assign(reinterpret_cast<const char*>(block + 28), 4);
    return true;
}

// Types 0, 1 and 2 stand for 1, 2 and 4 bytes; another type adds nothing. {1, 0x0202, 0, 8, 1,
// 300} becomes the five bytes 02 02 08 2C 01. The caller must hold the lock.
bool TUsbCamera::command(const int32_t* items, int highIndex) {
    uint8_t buffer[COMMAND_BUFFER];
    int offset = 0;
    for (int i = 0; i + 1 <= highIndex; i += 2) {
        int32_t type = items[i], value = items[i + 1];
        int width = type == 0 ? 1 : type == 1 ? 2 : type == 2 ? 4 : 0;
        // Tested before the bytes are stored, so the buffer is never overrun, and a message that
        // is too long is dropped whole instead of being sent in part.
        if (offset + width > COMMAND_BUFFER) {
            m_cmdLog.error("command -> longer than %d bytes, not sent", COMMAND_BUFFER);
            return false;
        }
        // Low byte first. Going through uint32_t makes the shift of a negative value well defined:
        // -1 as a 16-bit item gives FF FF.
        for (int k = 0; k < width; ++k) buffer[offset++] = uint8_t(uint32_t(value) >> (8 * k));
    }
    if (offset == 0) return true;
    // A partial write counts as a failure.
    return write(buffer, offset) == offset;
}

bool TUsbCamera::simple(const int32_t* items, int highIndex) {
    return command(items, highIndex);
}

// The reply is read only after the command went out in full, and one shorter than `size` is a
// failure.
bool TUsbCamera::withReply(const int32_t* items, int highIndex, void* reply, int size) {
    bool result = command(items, highIndex);
    if (result) result = read(reply, size) == size;
    return result;
}

// The data block follows its command as a separate write; if the command fails, no data is sent.
bool TUsbCamera::withData(const int32_t* items, int highIndex, const void* data, int length) {
    bool result = command(items, highIndex);
    if (result) result = write(data, length) == length;
    return result;
}

// The value travels as one byte, so only its low eight bits arrive: 256 would be sent as 0.
bool TUsbCamera::byteCommand(const char* name, int32_t code, int value) {
    types::locker hold(this);
    m_cmdLog.debug("%s(%d)", name, value);
    const int32_t items[] = {1, code, 0, value};
    return simple(items, high(items));
}

// Sends 12 bytes: the code, two 32-bit items and a 16-bit one. Success needs both a complete
// exchange and a status byte of 0; the start value 0xFF cannot pass for success.
bool TUsbCamera::bankCommand(const char* name, int32_t code, int32_t a, int32_t count, int c) {
    types::locker hold(this);
    m_cmdLog.debug("%s(%d,%d,%d)", name, a, count, c);
    const int32_t items[] = {1, code, 2, a, 2, count, 1, c};
    uint8_t status = 0xFF;
    bool result = withReply(items, high(items), &status, 1);
    if (result) m_cmdLog.debug("Status: %d", status);
    return result && status == 0;
}

bool TUsbCamera::SZ(int value) { return byteCommand("SZ", 0x0007, value); }

bool TUsbCamera::SEND(const void* data, int length) {
    types::locker hold(this);
    m_cmdLog.debug("SEND(%d)", length);
    // the length item is 16 bits: a longer block would go out cut short
    if (length < 0 || length > 0xFFFF) {
        m_cmdLog.error("SEND -> block of %d bytes does not fit the 16-bit length, not sent", length);
        return false;
    }
    // Five bytes of data go out as 00 02 05 00, followed by the block itself.
    const int32_t items[] = {1, 0x0200, 1, length};
    return withData(items, high(items), data, length);
}

bool TUsbCamera::setAD84x(int channel, int value) {
    types::locker hold(this);
    m_cmdLog.debug("setAD84x(%d,%d)", channel, value);
    const int32_t items[] = {1, 0x0202, 0, channel, 1, value};
    return simple(items, high(items));
}

bool TUsbCamera::SBM(int32_t a, int32_t count, int c) { return bankCommand("SBM", 0x0204, a, count, c); }

// The length item is 32 bits wide here and in `LDXM`, so the 16-bit limit of `SEND` does not
// apply.
bool TUsbCamera::LDEM(const void* data, int32_t length) {
    types::locker hold(this);
    m_cmdLog.debug("LDEM(%d)", length);
    const int32_t items[] = {1, 0x0205, 2, length};
    return withData(items, high(items), data, length);
}

bool TUsbCamera::LDXM(const void* data, int32_t length) {
    types::locker hold(this);
    m_cmdLog.debug("LDXM(%d)", length);
    const int32_t items[] = {1, 0x0206, 2, length};
    return withData(items, high(items), data, length);
}

bool TUsbCamera::SPM() {
    types::locker hold(this);
    m_cmdLog.debug("SPM()");
    const int32_t items[] = {1, 0x0207};
    return simple(items, high(items));
}

bool TUsbCamera::set5311(int channel, int value) {
    types::locker hold(this);
    m_cmdLog.debug("set5311(%d)", value);
    const int32_t items[] = {1, 0x0208, 0, channel, 1, value};
    return simple(items, high(items));
}

bool TUsbCamera::setCXD(int value) {
    types::locker hold(this);
    m_cmdLog.debug("setCXD(%d)", value);
    const int32_t items[] = {1, 0x0209, 1, value};
    return simple(items, high(items));
}

bool TUsbCamera::setEvent(int a, int b) {
    types::locker hold(this);
    m_cmdLog.debug("setEvent(%d,%d)", a, b);
    const int32_t items[] = {1, 0x020A, 0, a, 0, b};
    bool result = false;
    // The catch is there only to log the result before the exception goes on to the caller.
    try {
        result = simple(items, high(items));
    } catch (...) {
        m_cmdLog.debug("return: %d", int(result));
        throw;
    }
    m_cmdLog.debug("return: %d", int(result));
    return result;
}

bool TUsbCamera::getXInfo(uint8_t reply[8]) {
    types::locker hold(this);
    m_cmdLog.debug("getXInfo");
    const int32_t items[] = {1, 0x020D};
    bool result = withReply(items, high(items), reply, 8);
    // The id comes low byte first, followed by four characters of user text, the same order as the
    // last eight bytes of the block in `TUsbInfo::decode`.
    uint32_t id = uint32_t(reply[0]) | (uint32_t(reply[1]) << 8) | (uint32_t(reply[2]) << 16) |
                  (uint32_t(reply[3]) << 24);
    char idText[16];
    std::snprintf(idText, sizeof idText, "0x%8.8x", id);
    std::string user(reinterpret_cast<const char*>(reply + 4), 4);
    m_cmdLog.debug("succes:%d id:%s user:%s", int(result), idText, user.c_str());
    return result;
}

bool TUsbCamera::SBML(int32_t a, int32_t count, int c) { return bankCommand("SBML", 0x0215, a, count, c); }

// The reply holds four version bytes and a 16-character name, laid out like the first 20 bytes of
// the `TUsbInfo::decode` block.
bool TUsbCamera::CCDWH(uint8_t reply[20]) {
    types::locker hold(this);
    m_cmdLog.debug("CCDWH");
    const int32_t items[] = {1, 0x0800};
    bool result = withReply(items, high(items), reply, 20);
    std::string name(reinterpret_cast<const char*>(reply + 4), 16);
    m_cmdLog.debug("%s %d.%d.%d.%d", name.c_str(), reply[0], reply[1], reply[2], reply[3]);
    return result;
}

bool TUsbCamera::setComSpeed(int value) { return byteCommand("setComSpeed", 0x0801, value); }

bool TUsbCamera::getStatus(uint8_t reply[8]) {
    types::locker hold(this);
    const int32_t items[] = {1, 0x080D};
    return withReply(items, high(items), reply, 8);
}

// Works in two steps: a request with length 0 returns the size of the block, and a second one with
// that length fetches it. Call it with a null buffer first to learn the size. If `size` is smaller
// than the block, the call returns true but leaves buffer and `size` untouched; otherwise `size`
// becomes the number of bytes read.
bool TUsbCamera::getInfo(uint8_t* buffer, uint16_t& size) {
    types::locker hold(this);
    m_cmdLog.debug("getInfo");
    const int32_t ask[] = {1, 0x0813, 1, 0};
    uint8_t sizeBytes[2] = {};
    bool result = withReply(ask, high(ask), sizeBytes, 2);
    if (!result) return false;
    uint16_t n = uint16_t(sizeBytes[0] | (sizeBytes[1] << 8));
    m_cmdLog.debug("Actual size: %d", n);
    if (!buffer) {
        size = n;
        return true;
    }
    if (size < n) return true;
    const int32_t items[] = {1, 0x0813, 1, n};
    result = withReply(items, high(items), buffer, n);
    if (result) size = n;
    return result;
}

bool TUsbCamera::SetDMA(int mode) {
    types::locker hold(this);
    const int32_t items[] = {1, 0x1000, 0, mode};
    bool result = simple(items, high(items));
    if (!result) m_cmdLog.error("SetDMA(%d) failed", mode);
    return result;
}

// The command and the block that answers it stay under one lock. The data comes through `readFB`,
// not through `read` as the short replies do, and fewer than n bytes are a failure.
bool TUsbCamera::readDMA(void* buffer, int32_t n) {
    types::locker hold(this);
    const int32_t items[] = {1, 0x1001, 2, n};
    bool result = command(items, high(items));
    if (result) result = readFB(buffer, n) == n;
    if (!result) m_cmdLog.error("readDMA(buffer,%d) failed", n);
    return result;
}

// First writes the three bytes 0x80, 'R', 1 to the table, then asks for five bytes back from 0x80.
// The two pauses of 10 ms are spent with the lock held, so other commands wait at least 20 ms for
// each poll.
bool TUsbCamera::readXY(uint8_t reply[5]) {
    types::locker hold(this);
    ::usleep(10000);
    const int32_t write[] = {1, 0x0214, 1, 3, 0, 0x80, 0, 'R', 0, 1};
    bool result = command(write, high(write));
    ::usleep(10000);
    if (result) {
        const int32_t ask[] = {1, 0x0213, 0, 0x80, 1, 5};
        result = withReply(ask, high(ask), reply, 5);
    }
    // Both positions are 16 bits, low byte first: 0x10, 0x27 is 10000.
    int x = reply[0] | (reply[1] << 8), y = reply[2] | (reply[3] << 8);
    m_cmdLog.debug("X = %d  Y = %d", x, y);
    return result;
}

}  // namespace ko
