/*
 * Runs whole transfers over a controller's three pipes and keeps the device's open state. A TUsbIO
 * channel starts a transfer on one of its pipes, and wait, cancelIo and size then act on that last
 * started transfer; TUsbDevice::transfer joins these steps into one blocking call that checks the
 * byte count. A failed transfer aborts the device, which closes the pipes without telling
 * listeners, while open and close tell them once the locks are released. The command channel's
 * lock is taken before the frame channel's, and both are taken again in nested calls, so they have
 * to be re-entrant.
 */
#include "devices/own/usb_device.h"

#include <cerrno>

#include "devices/own/usb_wire.h"

namespace ko {

// ---- TUsbIO ----------------------------------------------------------------

void TUsbIO::setHandles(TUsbPipe* readPipe, TUsbPipe* writePipe) {
    types::locker hold(this);
    m_read = readPipe;
    m_write = writePipe;
    // Forgets the last transfer, whose pipe may be about to be destroyed: until the next start,
    // wait returns WAIT_FAILED and size returns -1.
    m_current = nullptr;
}

// Starts the transfer and returns; the buffer has to stay valid until wait reports the end or the
// transfer is cancelled.
void TUsbIO::read(void* buffer, int count) {
    types::locker hold(this);
    if (!m_read) raiseError("TUsbIO::read -> The handle is invalid");
    m_current = m_read;
    int error = 0;
    if (!m_current->startRead(buffer, count, error)) raiseError("TUsbDevice::read -> ReadFile -> error: %d", error);
}

void TUsbIO::write(const void* bytes, int count) {
    types::locker hold(this);
    if (!m_write) raiseError("TUsbIO::write -> The handle is invalid");
    m_current = m_write;
    int error = 0;
    if (!m_current->startWrite(bytes, count, error)) raiseError("TUsbIO::write -> WriteFile -> error: %d", error);
}

int TUsbIO::wait(int timeout, THandle extra) {
    types::locker hold(this);
    if (!m_current) return WAIT_FAILED;
    int r = m_current->wait(timeout, extra);
    switch (r) {
        case WAIT_SIGNALED:
        case WAIT_ABANDONED:
        case WAIT_TIMEOUT:
            return r;
        default:
            return WAIT_FAILED;
    }
}

void TUsbIO::cancelIo() {
    types::locker hold(this);
    int error = 0;
    if (m_current && !m_current->cancel(error)) raiseError("TUsbIO::cancelIo -> error: %d", error);
}

int TUsbIO::size() {
    types::locker hold(this);
    if (!m_current) return -1;
    return m_current->transferred();
}

// ---- TUsbDevice --------------------------------------------------------------

TUsbDevice::~TUsbDevice() {
    if (isOpen()) close();
}

std::string TUsbDevice::path() const {
    // m_path changes under both channel locks, so holding one of them is enough to copy it. A
    // running transfer holds that lock too, so the call can wait for its end.
    types::locker a(const_cast<TUsbIO*>(&m_command));
    return m_path;
}

bool TUsbDevice::isOpen() const {
    return m_open.load();
}

// Replies and commands share one channel, the frame pipe has its own. The frame channel gets no
// write pipe, so a write on it raises.
void TUsbDevice::giveHandles() {
    m_command.setHandles(m_replyPipe.get(), m_commandPipe.get());
    m_frame.setHandles(m_framePipe.get(), nullptr);
}

void TUsbDevice::closePipes() {
    // the channels drop their pipes before the pipes go
    types::locker a(&m_command);
    types::locker b(&m_frame);
    m_command.setHandles(nullptr, nullptr);
    m_frame.setHandles(nullptr, nullptr);
    m_replyPipe.reset();
    m_commandPipe.reset();
    m_framePipe.reset();
}

// Call it without the channel locks. A listener that raises ends the round, and the error is
// logged instead of reaching the caller of open or close.
void TUsbDevice::tell(int32_t event, const std::string& path, const char* failText) {
    // a copy, so a listener may remove itself
    std::vector<TConnectChange> listeners = connectListeners;
    try {
        for (const TConnectChange& listener : listeners) listener(this, event, path);
    } catch (const std::exception& e) {
        m_log.error("%s: %s", failText, e.what());
    }
}

// State changes hold both channel locks (a transfer that fails aborts the
// device on its own thread); listeners are told after they are released, so
// a listener may send commands.
bool TUsbDevice::open(const std::string& path) {
    {
        types::locker a(&m_command);
        types::locker b(&m_frame);
        if (path == m_path && isOpen()) return true;
    }
    // Reached while open on another path: close tells the listeners about the old path before the
    // new one is stored.
    if (isOpen()) close();
    TUsbBackend& backend = usbBackend();
    bool opened = false;
    {
        types::locker a(&m_command);
        types::locker b(&m_frame);
        m_path = path;
        m_replyPipe = backend.openPipe(path, usbwire::PIPE_REPLY, false);
        // Each pipe is tried once the one before it has opened. If the command pipe fails, the
        // frame pipe stays null, opened is false and the abort below closes the reply pipe.
        if (m_replyPipe) m_commandPipe = backend.openPipe(path, usbwire::PIPE_COMMAND, true);
        if (m_commandPipe) m_framePipe = backend.openPipe(path, usbwire::PIPE_FRAME, false);
        giveHandles();
        opened = m_replyPipe && m_commandPipe && m_framePipe;
        if (opened) {
            m_state.insert(OPEN);
            m_open = true;
        }
    }
    if (opened) {
        tell(1, path, "open -> exception");
        return true;
    }
    // close would do nothing here, because m_open was never set and the pipes already opened would
    // stay open.
    abort();
    return false;
}

// Waits for a running transfer, since that holds both locks. On a closed device it tells nobody.
void TUsbDevice::close() {
    bool was = false;
    std::string path;
    {
        types::locker a(&m_command);
        types::locker b(&m_frame);
        was = isOpen();
        if (was) {
            closePipes();
            m_state.erase(OPEN);
            m_open = false;
            path = m_path;
        }
        giveHandles();
    }
    if (!was) return;
    tell(2, path, "close -> exception");
    types::locker a(&m_command);
    types::locker b(&m_frame);
    // A listener may have opened the device again during tell; the path then belongs to that
    // opening and has to stay.
    if (!isOpen()) m_path.clear();
}

void TUsbDevice::abort() {
    types::locker a(&m_command);
    types::locker b(&m_frame);
    closePipes();
    m_state.erase(OPEN);
    m_open = false;
    giveHandles();
}

// Holds both channel locks from start to end, so a device runs one transfer at a time, frame reads
// included.
int32_t TUsbDevice::transfer(TKind kind, void* buffer, int32_t count) {
    types::locker a(&m_command);
    types::locker b(&m_frame);
    try {
        TUsbIO& channel = kind == READ_FB ? m_frame : m_command;
        int timeout = 0, shown = 0;
        const char* where = "";
        switch (kind) {
            case READ:
                channel.read(buffer, count);
                timeout = shown = readTimeout;
                where = "TUsbDevice::read";
                break;
            case WRITE:
                channel.write(buffer, count);
                // The allowance grows with the length: 4096 bytes at a writeTimeout of 10000 give
                // 10409 ms, while the message below still shows 10000.
                timeout = int(double(writeTimeout) + 0.1 * double(count));
                shown = writeTimeout;
                where = "TUsbDevice::write";
                break;
            case READ_FB:
                // Asks for one byte more than expected, yet the size check below wants exactly
                // count: for 1024 bytes it requests 1025, and a transfer that really brings 1025
                // is an error.
                channel.read(buffer, count + 1);
                timeout = shown = frameReadTimeout;
                where = "TUsbDevice::readFB";
                break;
        }
        // A failed or abandoned wait is handled like a time-out and gives the same message.
        if (channel.wait(timeout, -1) != WAIT_SIGNALED) {
            channel.cancelIo();
            // the tabs are part of the text users have always seen
            raiseError("%s -> This operation canceled\t\t\t\t\t\t\t\t\tbecause the timeout(%d ms) period expired.",
                       where, shown);
        }
        int size = channel.size();
        if (size != count) {
            switch (kind) {
                case READ:
                    m_log.debug("read size: %d", size);
                    raiseError("Read error.");
                case WRITE:
                    m_log.debug("write size: %d != %d\n", size, count);
                    raiseError("Write error.");
                case READ_FB:
                    m_log.debug("readFB size: %d", size);
                    raiseError(" Read error.");
            }
        }
    } catch (...) {
        // Runs for every failure, so no later command can pick up the rest of a broken transfer.
        // The caller has to open the device again before the next one.
        abort();
        throw;
    }
    return count;
}

int32_t TUsbDevice::read(void* buffer, int32_t count) {
    return transfer(READ, buffer, count);
}

int32_t TUsbDevice::write(const void* bytes, int32_t count) {
    // The cast lets the three kinds share one signature; the WRITE case passes the buffer on as
    // const again.
    return transfer(WRITE, const_cast<void*>(bytes), count);
}

int32_t TUsbDevice::readFB(void* buffer, int32_t count) {
    return transfer(READ_FB, buffer, count);
}

}  // namespace ko
