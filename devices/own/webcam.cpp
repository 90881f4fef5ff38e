/*
 * Stores, tests and runs each camera number's grab function under that number's own mutex, so a
 * slow grab on one does not hold up the other.
 */
#include "devices/own/webcam.h"

#include <mutex>

namespace ko {

namespace {

struct TEntry {
    std::mutex lock;  // held while the grab runs, so it is not withdrawn meanwhile
    TWebCam::TGrab grab;
};

// The index is unchecked, so callers test valid() first.
TEntry& entry(int number) {
    static TEntry table[TWebCam::TABLE_SIZE];
    return table[number];
}

bool valid(int number) { return number >= 0 && number < TWebCam::TABLE_SIZE; }

}  // namespace

void TWebCam::setControl(int number, TGrab grab) {
    if (!valid(number)) return;
    TEntry& e = entry(number);
    std::lock_guard<std::mutex> hold(e.lock);
    e.grab = std::move(grab);
}

bool TWebCam::exists(int number) const {
    if (!valid(number)) return false;
    TEntry& e = entry(number);
    std::lock_guard<std::mutex> hold(e.lock);
    return bool(e.grab);
}

bool TWebCam::snapshot(TFrameData& frame, int number) {
    if (!valid(number)) return false;
    TEntry& e = entry(number);
    // The mutex is not recursive: the grab must not call back here with its own number.
    std::lock_guard<std::mutex> hold(e.lock);
    return e.grab && e.grab(frame);
}

}  // namespace ko
