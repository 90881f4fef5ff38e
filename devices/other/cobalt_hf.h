// The HF RFID reader on a serial line. `init` checks the reader's
// configuration, configures it when needed and starts a job that listens:
// the reader reports tags on its own, and the last complete frame waits
// until `getId` takes the tag's identifier from it.
//
// Frames (both directions): 02 02, the body length N (16 bits, high byte
// first), the body (command code, parameters), 03; no checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object.h"
#include "base/serial.h"
#include "base/thread.h"

namespace rfid {

class TCobaltHF : public virtual ko::TBase {
public:
    class TPacket : public std::vector<uint8_t> {
    public:
        enum TKind { GET_CONTROLER_CONFIGURATION = 1, GET_CONTROLER_INFO = 2, SET_CONTROLER_CONFIG = 3 };
        // The complete frame of a request the driver sends; raises for
        // another kind.
        static TPacket create(int kind);
        void clear();
        // A reply to `request`: 02 02 and the request's command code.
        bool validFor(const TPacket& request) const;
        bool write(ko::TSerial& port) const;
        // Reads the bytes waiting one at a time into the receiver; true as
        // soon as a frame is complete, false when no byte is left.
        bool receive(ko::TSerial& port);
        // One byte into the receiver; true when it completed a frame.
        bool feed(uint8_t byte);

        int state = 0;     // 0..6; 6: complete
        int expected = 0;  // body bytes still to come
    };

    TCobaltHF();
    ~TCobaltHF() override;

    // Opens the port (9600 baud, 8N1), configures the reader unless it is
    // configured already, and starts listening; false (logged) on failure.
    bool init(const std::string& port);
    // The identifier of the last tag report, taken once; -1 when the last
    // frame is no tag report or there is none.
    int getId();
    // Ends the listening job (waiting for it) and closes the port.
    void close();
    bool transaction(const TPacket& request, TPacket& reply);
    bool isListening();

    // Passes of a request's wait for its reply, and the pause of each pass
    // and of the listening job (ms).
    int passes = 100;
    int passPause = 100;

private:
    void listen(ko::TJob* job);

    ko::TSerial m_port;
    std::mutex m_lock;  // guards the last frame and the job reference
    TPacket m_last;
    ko::iptr<ko::TJob> m_job;
    // held by the job's body for its whole run; `close` takes it after the
    // cancel, so the port never closes under the job
    std::shared_ptr<std::mutex> m_running = std::make_shared<std::mutex>();
};

}  // namespace rfid
