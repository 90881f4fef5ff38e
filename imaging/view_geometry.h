// What the image view tells the shapes about itself: the size of the shown
// frame, the aspect factors of the camera's pixels and the zoom in percent.
// Passed by value; the shapes read the frame size, the y ratio and the zoom.
#pragma once

#include <cstdint>

struct TViewGeometry {
    int32_t frameWidth = 512;
    int32_t frameHeight = 512;
    float xRatio = 1.0f;
    float yRatio = 1.0f;
    int32_t zoom = 100;
};
