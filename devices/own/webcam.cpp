#include "devices/own/webcam.h"

namespace ko {

namespace {

TWebCam::TGrab& control(int number) {
    static TWebCam::TGrab table[TWebCam::TABLE_SIZE];
    return table[number];
}

}  // namespace

void TWebCam::setControl(int number, TGrab grab) {
    if (number >= 0 && number < TABLE_SIZE) control(number) = std::move(grab);
}

bool TWebCam::exists(int number) const { return number >= 0 && number < TABLE_SIZE && bool(control(number)); }

void TWebCam::snapshot(TFrameData& frame, int number) {
    if (!exists(number)) return;
    control(number)(frame);
}

}  // namespace ko
