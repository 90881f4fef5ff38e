// The protocol of the 600-frame benchmarks: one measuring flash a frame, 20 ms
// apart, Fo at the start and the Fm frame at 2 s.
#pragma once

inline const char* const kProtocol600 = R"(; 600 frames of one measuring flash each, 20 ms apart: Fo at the start,
; the Fm frame at 2 s
include default.inc
include light.inc

TS=20ms
Shutter=2
Sensitivity=50

<0s>=>SI_Flash(20)
<20ms>=>SI_Super(100)
<0s>=>avgstart
<0s..1.98s every 20ms>=>mflash
<2s>=>fm
<2.02s..11.98s every 20ms>=>mflash
)";
