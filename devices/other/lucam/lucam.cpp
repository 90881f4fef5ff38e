/*
 * Forwards each operation to the driver that sdk() returns at that moment, so a driver missing
 * during a call makes that call fail or do nothing. The handle is the one piece of state the
 * operations share, and 0 stands for closed. open stores it, close takes it back, and the
 * snapshot, output and format calls pass it on unchecked, leaving a closed camera for the SDK to
 * refuse.
 */
#include "devices/other/lucam/lucam.h"

namespace lucam {

namespace {
ko::Logger& wrapperLog() {
    static ko::Logger log("TLucam");
    return log;
}
}  // namespace

TLucam::~TLucam() { close(); }

// The handle is stored even when it is 0, so isOpen() is false after a failed attempt. The set-up
// calls run for a real handle only, and their results do not affect the return value.
bool TLucam::open(int number) {
    ISdk* s = sdk();
    if (!s || number < 1) return false;
    const THandle h = s->openCamera(uint32_t(number));
    m_handle = h;
    if (h != 0) {
        s->resetCamera(h);
        s->readCameraValue(h, m_value);
        s->ioSettingA(h, 15);
        s->ioSettingB(h, 7);
        s->writeOutputLines(h, 0);
    }
    return h != 0;
}

void TLucam::close() {
    // Swapping in 0 in one atomic step means the SDK gets each handle once, even when the
    // destructor follows an explicit close().
    const THandle h = m_handle.exchange(0);
    ISdk* s = sdk();
    if (h != 0 && s) s->closeCamera(h);
}

void TLucam::reset() {
    ISdk* s = sdk();
    if (s) s->resetCamera(m_handle);
}

bool TLucam::enumerate(std::vector<LUCAM_VERSION>& list) {
    list.clear();
    ISdk* s = sdk();
    if (!s) return false;
    const int32_t n = s->cameraCount();
    if (n == 0) return true;
    // Checked before the list is sized, so a wrong count from the SDK cannot cause a huge
    // allocation.
    if (n < 0 || n > MAX_CAMERAS) return false;
    list.assign(size_t(n), LUCAM_VERSION());
    return s->listCameras(list.data(), n) == n;
}

int TLucam::findCamera(uint32_t model) {
    std::vector<LUCAM_VERSION> list;
    if (!enumerate(list)) return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].model == model) return int(i) + 1;
    return -1;
}

bool TLucam::takeSnapshot(const LUCAM_SNAPSHOT& settings, ko::TFrameData& frame) {
    ISdk* s = sdk();
    const bool wide = settings.format.pixelFormat == PIXEL_FORMAT_16;
    // A format without a valid byte size is refused before the frame is resized, so the caller's
    // frame keeps its content.
    if (frameBytes(settings.format) < 0) {
        wrapperLog().error("takeSnapshot error: %d", -1);
        return false;
    }
    frame.setSize(int32_t(lucam::frameWidth(settings.format)), int32_t(lucam::frameHeight(settings.format)), wide ? 12 : 8,
                  wide ? 2 : 1);
    const bool ok = s && s->takeSnapshot(m_handle, settings, frame.pixels());
    // Logs -1 when there is no driver to ask for an error code.
    if (!ok) wrapperLog().error("takeSnapshot error: %d", s ? int(s->lastError()) : -1);
    return ok;
}

bool TLucam::setOutputs(uint8_t bits) {
    ISdk* s = sdk();
    return s && s->writeOutputLines(m_handle, bits);
}

bool TLucam::getStillImageFormat(LUCAM_STILL_FORMAT& format) {
    ISdk* s = sdk();
    return s && s->readStillFormat(m_handle, format);
}

bool TLucam::convertFrameToRgb24Ex(ko::TFrameData& destination, const ko::TFrameData& raw,
                                   const LUCAM_STILL_FORMAT& format, const LUCAM_CONVERSION& conversion) {
    ISdk* s = sdk();
    // the SDK reads the raw pixels the still format describes
    if (!s || format.format.pixelFormat != PIXEL_FORMAT_8 || raw.bytesPerPixel() != 1 ||
        int64_t(frameWidth(format.format)) != raw.width() || int64_t(frameHeight(format.format)) != raw.height())
        return false;
    // Must come before pixels() is taken, as the SDK writes straight into that buffer.
    destination.setSize(raw.width(), raw.height(), 24, 3);
    return s->convertFrameToRgb24(m_handle, destination.pixels(), raw.pixels(), format, conversion);
}

}  // namespace lucam
