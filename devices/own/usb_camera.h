// The command set of the own USB controller. A command is a short list of
// typed items (type 0 one byte, 1 a 16-bit word, 2 a 32-bit word, little-
// endian, the 16-bit opcode first) written as one transfer on the command
// pipe; some are followed by a data block on the same pipe, some by a fixed-
// size reply, readDMA by frame data. Each command holds the device's lock
// from its log line to the end of its reply; transfer failures raise (the
// device is then closed) and pass out after the lock is released.
#pragma once

#include <cstdint>
#include <string>

#include "base/version.h"
#include "devices/own/usb_device.h"

namespace ko {

// getStatus byte 1.
enum : uint8_t {
    USB_FLAG_EVENT_LOADED = 0x01,
    USB_FLAG_EXT_COMMAND_LOADED = 0x02,
    USB_FLAG_MEASURING = 0x04,
    USB_FLAG_XILINX_LOADED = 0x08,
    USB_FLAG_INTERRUPT_ENABLE = 0x10,
    USB_FLAG_HIGH_SPEED = 0x20,
    USB_FLAG_BANK_SWITCH = 0x40,
};

// Names the device information form shows: status codes 0-7 ("" for other
// codes) and flag bits 0-6 ("" for bit 7).
const char* usbStatusName(int code);
const char* usbFlagName(int bit);

// The 32-byte getInfo block as the device information form shows it.
struct TUsbInfo {
    TVersion version;
    std::string name;  // 16 characters
    int memoryBanks = 0;
    int usbVersion = 0;
    uint8_t chipId[2] = {};  // bytes 22 and 23
    uint32_t xilinxId = 0;
    std::string xilinxUser;  // 4 characters
    // Decodes a block of at least 32 bytes; false when it is shorter.
    bool decode(const uint8_t* block, int size);
};

class TUsbCamera : public TUsbDevice {
public:
    // Encoding buffer: the most one command may encode to.
    static constexpr int COMMAND_BUFFER = 4099;

    TUsbCamera() = default;
    ~TUsbCamera() override = default;

    // The encoder: items as (type, value) pairs laid out flat; highIndex is
    // the index of the last element (2 x pairs - 1). One transfer; an empty
    // encoding sends nothing and returns true; one beyond the buffer is
    // refused unsent (false). Takes no lock.
    bool command(const int32_t* items, int highIndex);

    bool SZ(int value);
    bool SEND(const void* data, int length);
    bool setAD84x(int channel, int value);
    bool SBM(int32_t a, int32_t count, int c);
    bool LDEM(const void* data, int32_t length);
    bool LDXM(const void* data, int32_t length);
    bool SPM();
    bool set5311(int channel, int value);
    bool setCXD(int value);
    bool setEvent(int a, int b);
    // reply: 8 bytes, the controller ID then the 4-character user code.
    bool getXInfo(uint8_t reply[8]);
    bool SBML(int32_t a, int32_t count, int c);
    // reply: 20 bytes, the firmware version a.b.c.d then the 16-byte name.
    bool CCDWH(uint8_t reply[20]);
    bool setComSpeed(int value);
    // reply: 8 bytes, status code then flags.
    bool getStatus(uint8_t reply[8]);
    // Without a buffer: size becomes the block size. With one: size is its
    // capacity; the block is read only when it fits, and size becomes its
    // length.
    bool getInfo(uint8_t* buffer, uint16_t& size);
    bool SetDMA(int mode);
    // The buffer must hold n + 1 bytes.
    bool readDMA(void* buffer, int32_t n);
    // The stage position on the I2C bus (address 0x80): X, Y (16 bits each)
    // and the flags byte.
    bool readXY(uint8_t reply[5]);

protected:
    Logger m_cmdLog{"TUsbCamera"};

private:
    bool simple(const int32_t* items, int highIndex);
    bool withReply(const int32_t* items, int highIndex, void* reply, int size);
    bool withData(const int32_t* items, int highIndex, const void* data, int length);
    // A command with one 8-bit value, logged as name(value).
    bool byteCommand(const char* name, int32_t code, int value);
    // A command with two 32-bit values and a 16-bit one whose reply is a
    // status byte (SBM, SBML): true when the status is 0.
    bool bankCommand(const char* name, int32_t code, int32_t a, int32_t count, int c);
};

}  // namespace ko
