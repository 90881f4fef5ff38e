// The USB camera's measurement: protocol upload, the sender and grabber
// jobs, stop and the read time-out estimate of the older firmware.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include "devices/own/usbcam.h"

namespace verdilux {

namespace {

// Low words take two bytes a step, and setProtocol refuses a protocol that reaches this sum, not
// just one that passes it.
constexpr int MAX_UPLOAD = 480000;  // bytes of step words and macro bytes the controller holds

// Steady clock, so a change of the wall clock cannot bend a time-out. The value has meaning only
// as a difference between two calls.
int64_t tickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The queue carries blocks as untyped pointers, so a block made here must go back through
// freeBlock. Freeing null does nothing, and both jobs rely on that when they clean up.
uint8_t* newBlock() { return new uint8_t[size_t(TUsbcam::BLOCK_SIZE) + 1]; }
void freeBlock(void* block) { delete[] static_cast<uint8_t*>(block); }

}  // namespace

// Drops blocks that no one will read any more. The queue owns what it holds, so emptying it means
// freeing each block.
void TUsbcam::freeQueue() {
    while (!blockQueue.isEmpty()) freeBlock(blockQueue.pop());
}

// Returns 0 or the code that startMeasure hands to its caller: 8 not open, 9 device error, 10 slow
// link, 2 no steps, 3 too large. The counts below come from the member protocol and not from p, so
// the base call stays first.
int TUsbcam::setProtocol(TProtocol* p) {
    TVerdilux::setProtocol(p);
    if (!controller || !controller->isOpen()) {
        errorText = "Camera not opened";
        return 8;
    }
    uint8_t status[8] = {};
    try {
        controller->getStatus(status);
    } catch (const std::exception&) {
        m_log.error("Device error");
        return 9;
    }
    if (!(status[1] & ko::USB_FLAG_HIGH_SPEED)) {
        m_log.error("Can not run measure in the USB 1.0 mode");
        errorText = "Can not run measure in the USB 1.0 mode";
        return 10;
    }
    const int n = protocol.getStepCount();
    const int m = protocol.getMacroSize();
    if (n == 0) {
        errorText = "Protocol contains no valid measure events - no frames to capture";
        return 2;
    }
    // Summed in 64 bits so that a huge step count cannot overflow. Without macro bytes 239999
    // steps pass, while 240000 steps give 480000 and are refused.
    if (2 * int64_t(n) + m >= MAX_UPLOAD) {
        errorText = "Protocol is large";
        return 3;
    }
    try {
        // Just the low words go to the controller. The high words stay on the host, where bit 0
        // marks the steps that record a frame.
        controller->LDEM(protocol.getLowWords(), 2 * n);
    } catch (const std::exception&) {
        m_log.error("LDEM");
        return 9;
    }
    if (m >= 1) {
        try {
            controller->LDXM(protocol.getMacroBytes(), m);
        } catch (const std::exception&) {
            m_log.error("LDXM");
            return 9;
        }
    }
    return 0;
}

// Sends shutter and sensitivity only when they are flagged as changed. The flag is cleared even if
// the shutter write throws, so a device error here does not end the start.
void TUsbcam::applyProtocolConstants() {
    TVerdilux::applyProtocolConstants();
    if (shutterChanged) {
        try {
            if (controller && controller->isOpen()) controller->SZ(vars.shutter.getValue() & 0xFF);
        } catch (const std::exception&) {
        }
        shutterChanged = false;
    }
    if (sensitivityChanged) {
        if (sensitivitySetter) sensitivitySetter(vars.sensitivity.getValue());
        sensitivityChanged = false;
    }
}

int TUsbcam::startMeasure(TProtocol* p, TMeasure::TData* d) {
    // a second start while the jobs of the first still run would share the queue
    waitJobsEnded();
    const int r = prepareMeasure(p, d);
    if (r != 0) return r;
    // Both jobs have ended by now, so nobody else uses the queue. A block left from the last run
    // would be taken for the first frames of this one.
    freeQueue();
    const int n = protocol.getStepCount();
    const uint16_t* high = protocol.getHighWords();
    frameCount = 0;
    for (int i = 0; i < n; ++i)
        if (high && (high[i] & 1)) ++frameCount;
    ko::CAMERA_RESOLUTION res;
    getResolution(-1, res);
    const int64_t frameBytes = int64_t(res.width) * res.height * 2;
    const int perBlock = frameBytes > 0 ? int(BLOCK_SIZE / frameBytes) : 0;
    // Rounded up, because the last block may be partly filled: 600 frames at 32 a block give
    // 18.75, so 19 blocks. An unknown resolution gives perBlock 0 and no blocks, without dividing
    // by zero.
    blockCount = perBlock > 0 ? int(std::ceil(double(frameCount) / double(perBlock))) : 0;
    m_log.debug("Count measure frame: %d", frameCount);
    m_log.debug("Count measure block: %d", blockCount);
    applyProtocolConstants();
    // Reset before either job exists. Done later, a reset could wipe out the signal of a job that
    // has already finished, and waitJobsEnded would hang.
    senderStarted.reset();
    senderDone.reset();
    grabberDone.reset();
    {
        // The job clears senderJob under the same lock when it ends. Holding it across startJob
        // keeps a very quick job from clearing the pointer before it is assigned.
        std::lock_guard<std::mutex> hold(jobLock);
        senderJob = ko::startJob([this](ko::TBase* job) { jobSender(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                 nullptr, ko::PRIORITY_NORMAL);
    }
    // The grabber starts the controller, so it must not run before the sender has announced the
    // measurement. The wait has no limit, which is why jobSender sets this event on its error path
    // too.
    ko::waitFor(senderStarted.handle(), -1);
    {
        std::lock_guard<std::mutex> hold(jobLock);
        grabberJob = ko::startJob([this](ko::TBase* job) { jobGrabber(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                  nullptr, ko::PRIORITY_ABOVE_NORMAL);
    }
    return 0;
}

// jobSender still has work to do after it raises the end, so a caller that needs both jobs gone
// calls waitJobsEnded as well.
int TUsbcam::waitMeasure() { return ko::waitFor(endEvent.handle(), -1); }

// Cancels the grabber, which then cancels the sender on its way out. The copy taken under the lock
// keeps the job object alive meanwhile. State 2 is set by jobSender, so outside a run this does
// nothing.
void TUsbcam::stopMeasure() {
    ko::iptr<ko::TJob> grabber;
    {
        std::lock_guard<std::mutex> hold(jobLock);
        grabber = grabberJob;
    }
    if (getState() != 2 || !grabber) return;
    grabber->cancel();
    if (controller && controller->isOpen()) {
        try {
            controller->SPM();
        } catch (const std::exception&) {
        }
    }
}

// Each job sets its event as its last statement, so after this neither touches the queue or the
// controller.
void TUsbcam::waitJobsEnded() {
    ko::waitFor(senderDone.handle(), -1);
    ko::waitFor(grabberDone.handle(), -1);
}

// The consumer of the block queue. It walks the protocol steps, raises an event for each, and for
// a frame step cuts the next picture out of the current block. The device stays locked from here
// until the steps and checkpoints are done.
void TUsbcam::jobSender(ko::TJob* job) {
    TDevice::lock();
    setState(2);
    const int n = protocol.getStepCount();
    const uint16_t* low = protocol.getLowWords();
    const uint16_t* high = protocol.getHighWords();
    ko::CAMERA_RESOLUTION res;
    getResolution(-1, res);
    const int64_t frameBytes = int64_t(res.width) * res.height * 2;
    const int perBlock = frameBytes > 0 ? int(BLOCK_SIZE / frameBytes) : 0;
    // Keeps the valid bits of a pixel: 12 bits per pixel give 0x0FFF.
    const uint16_t mask = uint16_t((1u << res.bitsPerPixel) - 1);
    uint8_t* block = nullptr;
    int j = 0;
    bool failed = false;
    ko::TFrameData frame;
    TSyncData sync;
    const int64_t t0 = tickMs();
    // An estimate for the progress display only: 600 steps give 16000 ms.
    const int64_t expected = int64_t(n) * 25 + 1000;
    // Reports percent done and milliseconds left, both held in range when the run takes longer
    // than expected. After 4000 of 16000 ms that is 25 and 12000. It overwrites sync, so the loop
    // fills in its values again before raising its own events.
    auto progress = [&] {
        const int64_t elapsed = tickMs() - t0;
        sync.value1 = int32_t(std::min<int64_t>(100, elapsed * 100 / expected));
        sync.value2 = int32_t(std::max<int64_t>(0, expected - elapsed));
        raiseFromJob(&TVerdilux::raiseMeasureProgress, sync, m_log);
    };
    try {
        frame.setSize(res.width, res.height, res.bitsPerPixel, 2);
        raiseFromJob(&TVerdilux::raiseMeasureStart, sync, m_log);
        senderStarted.set();
        for (int i = 0; i < n && !job->isCancelled(); ++i) {
            progress();
            // High word 1 and low word 3 give 0x10003. Bit 0 of the high word thus becomes bit 16,
            // the frame mark tested below.
            const int32_t code = int32_t((uint32_t(high ? high[i] : 0) << 16) | (low ? low[i] : 0));
            sync.value1 = i * TIME_STEP;
            sync.value2 = code;
            raiseFromJob(&TVerdilux::raiseMeasureEvent, sync, m_log);
            if (!(code & 0x10000)) continue;
            // Waits in slices of 100 ms, so a cancel is noticed and progress goes on while the
            // grabber has nothing ready.
            while (!job->isCancelled() && !block) {
                progress();
                if (blockQueue.wait(100) == ko::WAIT_SIGNALED) {
                    block = static_cast<uint8_t*>(blockQueue.pop());
                    j = 0;
                }
            }
            // Still null means the wait was cancelled, and the loop condition then ends the run.
            if (block) {
                copyMaskedFrame(block, j, frame, mask);
                sync.value1 = i * TIME_STEP;
                sync.value2 = code;
                sync.item = &frame;
                raiseFromJob(&TVerdilux::raiseMeasureFrame, sync, m_log);
                sync.item = nullptr;
                // The block belongs to this job once popped. At 32 frames a block, the picture
                // with j = 31 is the last one and the block is freed after it.
                if (++j >= perBlock) {
                    freeBlock(block);
                    block = nullptr;
                    j = 0;
                }
            }
        }
        freeBlock(block);
        // Cleared so that the clean-up after the handlers cannot free the block a second time.
        block = nullptr;
        // also for a stopped run: what keeps a cut run keeps the points its
        // frames reach
        for (int k = 0; k < protocol.getStringCount(); ++k) {
            TVxString* point = protocol.getString(k);
            sync.setCheckpoint(point->value, point->name.c_str());
            raiseFromJob(&TVerdilux::raiseMeasureCheckpoint, sync, m_log);
        }
        sync.item = nullptr;
    } catch (const std::exception& e) {
        m_log.error("jobSender -> %s", e.what());
        failed = true;
    } catch (...) {
        m_log.error("jobSender -> ended by an error");
        failed = true;
    }
    // Set again for an error that came before the first set, since startMeasure would otherwise
    // wait forever.
    senderStarted.set();
    freeBlock(block);
    freeQueue();
    TDevice::unlock();
    setState(0);
    // The end status is -1 for a cancelled or failed run and 0 for a full one.
    sync.value1 = job->isCancelled() || failed ? -1 : 0;
    sync.value2 = 0;
    sync.item = nullptr;
    try {
        raiseOnMain(&TVerdilux::raiseMeasureEnd, sync);
    } catch (const std::exception& e) {
        m_log.error("%s", e.what());
        // With no end raised, waitMeasure would have nothing to wake it.
        endEvent.set();
    }
    {
        std::lock_guard<std::mutex> hold(jobLock);
        senderJob = nullptr;
    }
    m_log.debug("End jobSender");
    senderDone.set();
}

// The producer of the block queue. It starts the protocol on the controller, reads blockCount
// blocks and pushes each one. Newer firmware shows a ready block by switching a flag, which is
// polled; with the older one the read itself waits for the data.
void TUsbcam::jobGrabber(ko::TJob* job) {
    ko::iptr<ko::TJob> sender;
    {
        std::lock_guard<std::mutex> hold(jobLock);
        sender = senderJob;
    }
    const bool newer = isNewer();
    const int n = protocol.getStepCount();
    uint8_t* buffer = nullptr;
    ko::TUsbCamera* c = controller;
    try {
        buffer = newBlock();
        if (!c) ko::raiseError("TUsbcam::jobGrabber -> no controller");
        c->SetDMA(newer ? 21 : 29);
        // From the start, and from each block's read, to the flag's next
        // starting point the grabber keeps the controller to itself: a status
        // read of anyone else in between (the device information window's
        // tick) could not then fall where the grabber expects its own.
        std::unique_lock<types::monitor> exchange(*c);
        c->SBM(0, n, 0);
        if (!newer) exchange.unlock();
        int blocks = 0, position = 0;
        uint8_t status[8] = {};
        while (!job->isCancelled() && blocks < blockCount) {
            if (newer) {
                // The lock is normally still held here, from the start or from the last read, and
                // is released once the starting point is known.
                if (!exchange.owns_lock()) exchange.lock();
                c->getStatus(status);
                exchange.unlock();
                const uint8_t s = status[1] & ko::USB_FLAG_BANK_SWITCH;
                // the block is due within the steps it holds, as the older
                // firmware's read time-out counts them: a controller that
                // answers but never switches banks ends the run
                const int64_t due = tickMs() + countTimeout(position) + 4000;
                do {
                    ::usleep(10000);
                    c->getStatus(status);
                    if ((status[1] & ko::USB_FLAG_BANK_SWITCH) == s && !job->isCancelled() && tickMs() > due)
                        ko::raiseError("TUsbcam::jobGrabber -> time-out waiting for the frame buffer");
                } while (!job->isCancelled() && (status[1] & ko::USB_FLAG_BANK_SWITCH) == s);
                if (job->isCancelled()) break;
                exchange.lock();
                if (!c->readDMA(buffer, BLOCK_SIZE)) ko::raiseError("TUsbcam::jobGrabber -> error in ReadDMA");
                c->getStatus(status);
                // The flag must still differ from its starting point. If it has fallen back,
                // another switch came during the read and the buffer cannot be trusted to hold one
                // block.
                if ((status[1] & ko::USB_FLAG_BANK_SWITCH) == s)
                    ko::raiseError("TUsbcam::jobGrabber -> error in catch frame buffer");
            } else {
                const int t = countTimeout(position);
                if (job->isCancelled()) break;
                c->frameReadTimeout = t + 4000;
                if (!c->readDMA(buffer, BLOCK_SIZE)) ko::raiseError("TUsbcam::jobGrabber -> error in ReadDMA");
            }
            ++blocks;
            m_log.debug("Block %d of %d", blocks, blockCount);
            blockQueue.push(buffer);
            // The queue owns the block now. Without this, a failing newBlock would leave the
            // pointer set and the clean-up would free a queued block.
            buffer = nullptr;
            buffer = newBlock();
        }
    } catch (...) {
        m_log.error("Error in the jobGrabber");
        // No more blocks will come, so the sender must be told or it would go on waiting for one.
        if (sender) sender->cancel();
        // the controller would go on running the protocol and its lights
        if (c && c->isOpen()) {
            try {
                c->SPM();
            } catch (...) {
            }
        }
    }
    freeBlock(buffer);
    // This is how stopMeasure reaches the sender, which it does not cancel itself.
    if (job->isCancelled()) {
        if (sender) sender->cancel();
        freeQueue();
    }
    try {
        if (adaptor) adaptor->refresh();
    } catch (const std::exception& e) {
        m_log.error("jobGrabber -> refresh: %s", e.what());
    }
    sender = nullptr;
    grabberDone.set();
}

// Moves position past the steps that fill one block and returns their time at 25 ms each. At 32
// frames a block, a frame in each step gives 800 ms; a frame in every second step, starting with
// the second, gives 64 steps and 1600 ms. Frames missing from the last block count as one step
// each: 24 steps left give 24 + 8 = 32, again 800 ms.
int TUsbcam::countTimeout(int& position) {
    m_log.debug("countTimeout pos:%d", position);
    ko::CAMERA_RESOLUTION res;
    getResolution(-1, res);
    const int64_t frameBytes = int64_t(res.width) * res.height * 2;
    const int perBlock = frameBytes > 0 ? int(BLOCK_SIZE / frameBytes) : 0;
    const int n = protocol.getStepCount();
    const uint16_t* high = protocol.getHighWords();
    const int start = position;
    int frames = 0;
    while (position < n && frames < perBlock) {
        if (high && (high[position] & 1)) ++frames;
        ++position;
    }
    int steps = position - start;
    if (frames < perBlock) steps += perBlock - frames;
    m_log.debug("countTimeout pos:%d", position);
    const int time = steps * 25;
    m_log.debug("countTimeout time:%d", time);
    return time;
}

}  // namespace verdilux
