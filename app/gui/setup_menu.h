// The main window's Setup and Help commands: the settings hosts
// ("General", "Experiment"), the palette editor, the device set-up, the
// numeric constants (the form made at start-up), the calibrations
// (processing/calibration_commands.h, on the main window's boxes, the light
// chooser "Select Light" and the progress window), the bad-pixel capture and
// the about box.
#pragma once

#include <vector>

class QWidget;

namespace verdilux {

class TfmMain;
class TfmSettingsView;

// Wires the Setup and Help items of the window's menus to their commands.
void connectSetupMenu(TfmMain& window);

// A settings host or calibration that closes writes what it changed to the
// settings file at once (one whole-file write; nothing when nothing
// changed), so a setting survives a kill or any abnormal end.
void flushSettings();

// The calibration commands (processing/calibration_commands.h) on the
// window's boxes, its light chooser "Select Light" and the progress window.
void sizeCalibrationClick(TfmMain& window);
void lightCalibrationClick(TfmMain& window);
void ndviCalibrationClick(TfmMain& window);
void irCalibrationClick(TfmMain& window);

// The "General" settings host as the menu builds it (shown by the caller).
TfmSettingsView* makeGeneralSettings(TfmMain* window);
// The same with the main window's pages' own settings forms given.
TfmSettingsView* makeGeneralSettings(QWidget* parent, const std::vector<QWidget*>& pageForms);

}  // namespace verdilux
