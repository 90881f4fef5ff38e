// Mouse input of the objects edited on an image view: the view converts the
// position into image pixels and hands each event over with the shift byte.
// After a button is released the view adds that button's bit to the shift
// byte of mouseUp, since the event itself no longer carries it.
#pragma once

#include <cstdint>

#include "base/object.h"

namespace ko {

// Bits of the shift byte.
enum : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };

class THandleMouse : public virtual TBase {
public:
    virtual void mouseDown(uint8_t shift, int32_t x, int32_t y) = 0;
    virtual void mouseUp(uint8_t shift, int32_t x, int32_t y) = 0;
    virtual void mouseMove(uint8_t shift, int32_t x, int32_t y) = 0;
    ~THandleMouse() override = default;
};

}  // namespace ko
