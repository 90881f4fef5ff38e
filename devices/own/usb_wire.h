// How the simulated USB controller's three bulk pipes reach this program:
// each pipe is a Unix stream socket in the controller's interface folder
// ("pipe00" commands and data blocks, "pipe01" replies, "pipe02" frame data),
// and every bulk transfer travels as one frame: a 32-bit little-endian byte
// count, then the bytes. The driver and the simulator program both use it.
#pragma once

#include <cstdint>
#include <string>

namespace ko::usbwire {

// Pipe numbers as in the driver's file names.
enum : int { PIPE_COMMAND = 0, PIPE_REPLY = 1, PIPE_FRAME = 2 };

// The longest transfer either side accepts: a frame block of 8 MiB and the
// one byte beyond it that a frame read may receive, with room to spare.
constexpr uint32_t MAX_TRANSFER = 64u << 20;

// Length of a socket path (sun_path holds 108 bytes with its terminator).
constexpr size_t MAX_SOCKET_PATH = 107;

// Folder below the private temporary folder where simulated controllers
// publish their interface folders.
constexpr const char* SIM_FOLDER = "usb";

inline std::string pipePath(const std::string& interfacePath, int pipe) {
    return interfacePath + "/pipe0" + char('0' + pipe);
}

inline void putLength(uint8_t out[4], uint32_t n) {
    out[0] = uint8_t(n);
    out[1] = uint8_t(n >> 8);
    out[2] = uint8_t(n >> 16);
    out[3] = uint8_t(n >> 24);
}

inline uint32_t getLength(const uint8_t in[4]) {
    return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}

}  // namespace ko::usbwire
