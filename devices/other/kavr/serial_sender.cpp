/*
 * Turns blocking calls into request and reply exchanges with a watcher thread that owns the serial
 * port. Device operations pack their values low byte first, pass through one shared transaction
 * that posts the request and polls the watcher's state every millisecond, then unpack the stored
 * reply payload. The payload buffers belong to the object and are not locked, so one thread at a
 * time may use a device. Failures come back as result codes and leave the caller's output
 * variables untouched.
 */
#include "devices/other/kavr/serial_sender.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/serial.h"
#include "config/registry.h"

namespace kavr {

namespace {

void sleep1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

int32_t codeOf(uint16_t command) {
    switch (command) {
    case 300: return 2;
    case 301: return 3;
    case 302: return 4;
    case 305: return 5;
    case 308: return 6;
    case 310: return 7;
    case 311: return 8;
    case 200: return 20;
    case 201: return 21;
    default: return 99;
    }
}

// Assembles the bits low byte first whatever the host's byte order: 00 00 AA 41 gives 0x41AA0000,
// which is 21.25.
float floatOf(const uint8_t* b) {
    const uint32_t bits = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

std::string TSerialSenderCore::portPath(int32_t port) {
    if (port < 1 || port > 999) return std::string();  // no such port: nothing opens
    try {
        const std::string set = verdilux::TRegIniFile().ReadString("Ports", std::to_string(port), "");
        if (!set.empty()) return set;
    } catch (const std::exception&) {
    }
    // Reached when the settings have no entry for the port or reading them throws.
    return ko::TSerial::devicePath("\\\\.\\COM" + std::to_string(port));
}

TSerialSenderCore::TSerialSenderCore(int32_t port) : TSerialSenderCore(port, 9600) {}

TSerialSenderCore::TSerialSenderCore(int32_t port, int32_t baudRate) {
    m_watcher = std::make_unique<TKAVRPortWatcher>(baudRate, portPath(port));
    while (!m_watcher->started()) sleep1ms();
}

TSerialSenderCore::~TSerialSenderCore() {
    // This only sets a flag; the thread ends by itself, so the loop waits for that before the
    // object goes.
    m_watcher->terminate();
    while (!m_watcher->finished()) sleep1ms();
    m_watcher.reset();  // joins the thread
}

int32_t TSerialSenderCore::transaction(uint16_t command, const uint8_t* payload, int32_t length, int32_t replyLength,
                                       uint16_t replyCommand) {
    TKAVRMessage request;
    request.sequence = NO_SEQUENCE;
    request.command = command;
    request.length = std::max<int32_t>(0, std::min<int32_t>(length, PAYLOAD_ROOM));
    // The payload is copied, so the caller's buffer need only last for this call; it may be null
    // when the length is 0.
    if (request.length > 0) request.payload.assign(payload, payload + request.length);
    if (!m_watcher->postRequest(request)) return 60;
    while (m_watcher->state() == TKAVRPortWatcher::POSTED) sleep1ms();
    const int32_t state = m_watcher->state();
    if (state == TKAVRPortWatcher::IDLE) return 1;
    if (state == TKAVRPortWatcher::PORT_CLOSED) return 60;
    const TKAVRMessage& reply = m_watcher->reply();
    // A reply length of 0 accepts any length. Otherwise a mismatch falls through to the code
    // table: two bytes under command 110 where one is expected give 99.
    if ((replyLength == 0 || replyLength == reply.length) && reply.command == replyCommand) {
        m_reply.assign(reply.payload.begin(), reply.payload.begin() + std::max<int32_t>(0, reply.length));
        return 0;
    }
    return codeOf(reply.command);
}

int32_t TSerialSenderCore::send(uint16_t command, const uint8_t* payload, int32_t length) {
    return transaction(command, payload, length, 0, 100);
}

int32_t TSerialSenderCore::readLong(uint16_t command, uint8_t* destination) {
    const int32_t r = transaction(command, nullptr, 0, 4, 116);
    // Success guarantees exactly four bytes in the stored reply, so the copy stays in bounds.
    if (r == 0) std::memcpy(destination, m_reply.data(), 4);
    return r;
}

TSerialSender::TSerialSender(int32_t port) : TSerialSenderCore(port) {}

TSerialSender::TSerialSender(int32_t port, int32_t baudRate) : TSerialSenderCore(port, baudRate) {}

int32_t TSerialSender::readByte(uint16_t command, uint8_t* destination) {
    const int32_t r = transaction(command, nullptr, 0, 1, 110);
    if (r == 0) *destination = m_reply[0];
    return r;
}

TSerialInfo::TSerialInfo(int32_t port, int32_t baudRate) : TSerialSender(port, baudRate) {}

// TSerialSender is a virtual base, so this class must construct it itself; the initialiser inside
// TSerialInfo is then skipped and the port is opened once.
TSerialThermoregulator::TSerialThermoregulator(int32_t port) : TSerialSender(port, 9600), TSerialInfo(port, 9600) {}

int TSerialThermoregulator::getRegState(uint8_t& state) { return readByte(1010, &state); }

int TSerialThermoregulator::setRegState(uint8_t state) {
    m_request.assign(1, state);
    return send(1011, m_request.data(), 1);
}

int TSerialThermoregulator::getTargetTemp(float& temp) {
    uint8_t bytes[4];
    const int r = readLong(1020, bytes);
    if (r == 0) temp = floatOf(bytes);
    return r;
}

int TSerialThermoregulator::getCurrentTemp(float& temp) {
    uint8_t bytes[4];
    const int r = readLong(1022, bytes);
    if (r == 0) temp = floatOf(bytes);
    return r;
}

int TSerialThermoregulator::setTargetTempEx(uint16_t first, uint16_t second) {
    m_request = {uint8_t(first & 0xFF), uint8_t(first >> 8), uint8_t(second & 0xFF), uint8_t(second >> 8)};
    return send(1023, m_request.data(), 4);
}

int TSerialThermoregulator::setTargetTemp(uint16_t temp) {
    // A negative temperature arrives as its two's complement: -5 is 0xFFFB and goes out as FB FF.
    m_request = {uint8_t(temp & 0xFF), uint8_t(temp >> 8)};
    return send(1024, m_request.data(), 2);
}

int TSerialThermoregulator::getStatus(uint8_t& status) { return readByte(1040, &status); }

void installThermoregulator() {
    // The maker hands over a raw pointer, so its caller owns the device. Creation succeeds even
    // when the port does not open; each operation then returns 60.
    scm::setThermoMaker([](int32_t port) -> scm::IThermoregulator* { return new TSerialThermoregulator(port); });
}

}  // namespace kavr
