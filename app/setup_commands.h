// The Setup menu's commands without widgets that are not a calibration (the
// calibrations are processing/calibration_commands.h): the live tab's
// bad-pixel capture and the palette editor. A command that needs the camera
// does nothing at all without one.
#pragma once

#include <cstdint>

namespace verdilux {

class TSetupView {
public:
    virtual ~TSetupView() = default;
    // The main window's page and the live tab's source (-1: unchanged).
    virtual void setPage(int32_t page, int32_t source) = 0;
    // The live tab's "Get Bad Pixels".
    virtual void runBadPixels() = 0;
};

class TSetupCommands {
public:
    explicit TSetupCommands(TSetupView& view) : m_view(view) {}

    // "Bad Pixel Correction": the Live page (source kept), then its
    // "Get Bad Pixels".
    void badPixelCorrection();
    // "Colors": the palette list's dialog; after OK the edited list
    // replaces the program's and is saved in the palette folder. False when
    // there is no dialog or it was cancelled.
    static bool editColors();

private:
    TSetupView& m_view;
};

}  // namespace verdilux
