// The Live page's core, without Qt: the choice of the live source, the
// frame path of the own camera (the frame variable, the running average,
// the colour table with its optional automatic contrast, the 24-bit picture
// and the overflow warning), the snapshots and "Get Frame", the bad-pixel
// run, the camera's measurement notifications as the page shows them, the
// "Live" settings and the arithmetic of the stage handlers.
//
// The widget (`TLiveTab`, app/gui/live_tab.h) implements `TLivePageView`
// and forwards its controls' events here; the tests drive this class with a
// recording view. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/main_timer.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "imaging/palette.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/script_manager.h"

namespace fil {

// The running average of the live picture: the stored frame is blended
// with every new one; a frame of another size starts it again.
class TFilter {
public:
    // out := trunc(stored * weight + frame * (1 - weight) + 0.5), masked to
    // the frame's significant bits; weight clamped to 0 .. 1 (NaN: 0). The
    // stored frame becomes out. Raises "Bytes != 2" for other pixel sizes.
    void apply(const ko::TFrameData& frame, ko::TFrameData& out, double weight);
    const ko::TFrameData& stored() const { return m_stored; }

private:
    ko::TFrameData m_stored;
};

}  // namespace fil


namespace ko {
class TLaserSort;
class TWebCamControl;
}

namespace verdilux {

// The live sources, in the order of the page's notebook.
enum TLiveSource : int32_t {
    srcNone = -1,
    srcOwn = 0,       // "OVU", the camera "verdilux"
    srcWebCam1 = 1,   // "CAM 1"
    srcWebCam2 = 2,   // "CAM 2"
    srcThermal = 3,   // "QUANTO"
    srcRgb = 4,       // "RGB", the device "rgbcam"
};

// The pages of the camera controls' notebook.
enum TCameraPage : int32_t { cpDefault = 0, cpQuanto = 1, cpRgb = 2 };

// The devices behind the sources other than the own camera's preview. The
// default answers from the camera's parts and the device "rgbcam".
//
// Each web camera has one owner, so a device is never opened twice. Here
// the page owns two window-less controls (numbers 0 and 1), made and opened
// by `openWebCams`. The widget's window controls own their cores instead:
// its devices override `openWebCams` and `webCam` with those, and the
// controls, which outlive the page's core, close their cameras themselves.
class TLiveDevices {
public:
    TLiveDevices();
    virtual ~TLiveDevices();

    // Opens the two web cameras once (the page's first showing).
    virtual void openWebCams();
    // The web-camera control of the number (0, 1); null before the cameras
    // were opened and for other numbers.
    virtual ko::TWebCamControl* webCam(int number);
    // The camera "verdilux", null when none.
    virtual TVerdilux* camera();
    // Whether a web-camera control is registered under the number (0, 1).
    virtual bool webCamPresent(int number);
    // Run and stop the frames of `webCam(number)`.
    virtual void startWebCam(int number);
    virtual void stopWebCam(int number);
    // The camera's thermal part is there and open.
    virtual bool thermalOpen();
    virtual void startThermal();
    virtual void stopThermal();
    // The colour camera "rgbcam" is there and open.
    virtual bool rgbOpen();
    virtual void startRgb(const std::function<void(const ko::TFrameData&)>& onFrame);
    virtual void stopRgb();
    // Grabs one frame of web camera `number` into the frame (3-byte pixels);
    // false when that camera's part is missing.
    virtual bool grabWebCam(int number, ko::TFrameData& frame);

private:
    // Made by this class's `openWebCams` only.
    std::unique_ptr<ko::TWebCamControl> m_webCams[2];
    bool m_webCamsOpened = false;
};

// A 24-bit picture the frame path paints into: rows of blue, green, red.
class TRgbSurface {
public:
    virtual ~TRgbSurface() = default;
    // Makes the picture w x h (the content need not be kept).
    virtual void setSize(int32_t w, int32_t h) = 0;
    virtual uint8_t* row(int32_t y) = 0;
};

// What the page shows; the widget implements it.
class TLivePageView {
public:
    virtual ~TLivePageView() = default;

    // `ComboBoxSrc`: the items, the selected one (-1 none) and its enabled state.
    virtual void showSources(const std::vector<std::string>& items, int selected, bool enabled) = 0;
    // The source notebook's page (a change tells the page back through
    // `notebookPageChanged`) and the camera controls' notebook page.
    virtual void setSourcePage(int page) = 0;
    virtual void setCameraPage(int page) = 0;
    // `sbSnapShot`, `SpeedButtonBadPixels`, `Button1` ("Get Frame").
    virtual void enableButtons(bool snapshot, bool badPixels, bool getFrame) = 0;
    // Panels of the page's status bar `stBarLive` (0 device, 1 version,
    // 2 progress, 3 status text).
    virtual void setStatusPanel(int panel, const std::string& text) = 0;
    // The progress gauge on panel 2: shown with a position, or hidden (-1).
    virtual void setGauge(int percent) = 0;
    // Panel 3 of the own camera's view: the overflow warning or empty.
    virtual void setOverflowText(const std::string& text) = 0;
    // The picture the own camera's view paints.
    virtual TRgbSurface& picture() = 0;
    // The view of the own camera: its resolution; its redraw, which calls
    // `TLivePage::onFrame` and then repaints.
    virtual void setViewResolution(const ko::CAMERA_RESOLUTION& r) = 0;
    virtual void redrawView() = 0;
    // `PaletteOVU`: its value range.
    virtual void setPaletteRange(double low, double high) = 0;
    // Fills the palette menus and selects the palettes of the own camera's
    // and the thermal view's bars (the selection comes back through
    // `setPaletteIndex`).
    virtual void selectPalettes(int index, int irIndex) = 0;
    // The palette the own camera's bar has selected (null: the list's entry
    // at the page's palette index is taken).
    virtual const ko::TPalette* selectedPalette() { return nullptr; }
    // An RGB frame (3 bytes per pixel) for `ImageRgb`.
    virtual void showRgbFrame(const ko::TFrameData& frame) = 0;
    // The snapshot window (not modal) with the frame, palette, resolution
    // and range.
    virtual void openSnapshot(const ko::TFrameData& frame, int palette, const ko::CAMERA_RESOLUTION& r, double low,
                              double high) = 0;
    // Offers a web-camera picture to be saved as a bitmap.
    virtual void saveWebCamPicture(const ko::TFrameData& frame) = 0;
    // The hourglass while a snapshot is in progress.
    virtual void setBusyCursor(bool busy) = 0;

    enum TBox { bxWarning, bxInformation };
    // A box with OK and Cancel: true for OK.
    virtual bool confirm(TBox kind, const std::string& text) = 0;
    // A box with one OK button.
    virtual void inform(TBox kind, const std::string& text) = 0;
    // Waits, keeping the program's main-thread calls running, until the
    // bad-pixel run is no longer waiting (`TLivePage::badPixelsWaiting`);
    // offers Cancel (`TLivePage::cancelBadPixels`) meanwhile.
    virtual void waitForBadPixels(int timeLimitMs) = 0;
};

class TLivePage {
public:
    // Looks up "cfg.live.filter-mode" (raises when it is missing or no
    // integer variable) and watches the frame variable, the camera's
    // notifications and the script runs.
    TLivePage(TLivePageView& view, std::unique_ptr<TLiveDevices> devices = nullptr);
    // Stops watching everything it watches.
    ~TLivePage();
    TLivePage(const TLivePage&) = delete;
    TLivePage& operator=(const TLivePage&) = delete;

    // The tab form's operations.
    // Re-reads the settings and rebuilds the views; an exception is logged
    // as "resetView" and ends it there.
    void resetView();
    // true: the page becomes current; false: it is left. Answers whether
    // the change may happen: never while a snapshot, "Get Frame" or the
    // bad-pixel run waits for its frame (`busy`), nor while measuring.
    bool activate(bool show);
    // Writes the "Live" settings (the page's end).
    void saveSettings();
    // The camera's node changed its value (an adaptor opened, a mode
    // changed): the page's settings as they are now are written, so the
    // reset that follows keeps the palettes and emissivity picked.
    void cameraValueChanged();
    // The page is shown for the first time: the web cameras open.
    void formShow() { m_devices->openWebCams(); }

    // Device name and version into the status bar.
    void start();
    void fillSources();
    // Starts the source id and stops the others; -1 stops all.
    void setSource(int id);
    // `ComboBoxSrc` changed to the item (-1 none).
    void sourceSelected(int index);
    // The source notebook shows the page now.
    void notebookPageChanged(int page);

    // Frame path.
    void onFrameChange(uint8_t code, void* data);
    // Paints the current frame of "verdilux.frame"; false when nothing was
    // looked at (no palette, no frame variable, an empty frame).
    bool onFrame();
    void paintFrame(const ko::TFrameData& frame);
    void updateColorTable();
    void onRgbFrame(const ko::TFrameData& frame);

    // Snapshots and "Get Frame".
    void startSnapshot(const TSnapshotDone& done);
    void endSnapshot();
    // "Get Frame" with the shutter in ms: answers the shutter to show.
    int getFrameClick(int shutterMs);
    // The snapshot button (`sbSnapShot`) for the selected source.
    void snapshotClick();
    // Whether the selected source can take a snapshot now.
    bool snapshotPossible() const;
    // Bad-pixel run (the button and the menu command).
    void badPixelsClick();
    bool badPixelsWaiting() const { return m_badPixels == bpWaiting; }
    void cancelBadPixels();

    // The camera's notifications as the page takes them.
    void onMeasureStart();
    void onMeasureProgress(int percent, int remainingMs);
    void onMeasureEnd();
    void onMeasureFrame(int flags, const ko::TFrameData* frame);
    // "Time Remaining: %d s" of the remaining milliseconds.
    static std::string remainingText(int remainingMs);

    // Settings and state.
    int paletteIndex() const { return m_paletteIndex; }
    void setPaletteIndex(int index);
    bool contrast() const { return m_contrast; }
    void setContrast(bool on);
    int filterMode() const;
    void setFilterMode(int mode);
    // The current resolution of the camera's preview; the defaults when
    // there is no camera.
    ko::CAMERA_RESOLUTION getResolution() const;
    void setStatusText(const std::string& text);
    bool busy() const { return m_busy; }
    bool scriptRunning() const { return m_scriptRunning; }
    int selectedSource() const;
    const std::vector<int32_t>& sourceIds() const { return m_sourceIds; }
    const std::vector<ko::RGB_PIXEL>& colorTable() const { return m_colorTable; }
    const std::string& overflowText() const { return m_overflow; }
    double emissivity = 0.92;
    double tRef = 20.0;
    int irPaletteIndex = 0;

    // The main window's message server (none until it is given): the
    // device name and version go to its properties while it runs.
    server::IMsgServer* msgServer = nullptr;

    // The parts other helpers of the page bind (empty: nothing).
    std::function<void(bool on)> bindVariables;
    std::function<void()> updateControls;
    // The thermal source's snapshot (none: the button is off there).
    std::function<void()> thermalSnapshot;
    // A measurement starts (true) or ends (false), as the camera reports it.
    std::function<void(bool runs)> measurementRuns;

    // Arithmetic of the stage handlers.
    static double toInch(double x);
    static double toMillimetre(double x);
    static double sameLength(double x) { return x; }
    static double toDecimals(double x, int n);
    struct TStep {
        int32_t x = 0;
        int32_t y = 0;
    };
    static TStep joystickStep(int x, int y);

    static constexpr const char* kOverflow = " PIXELS   OVERFLOW ";

    // The owner-drawn panels. The view's overflow panel: a non-empty text
    // in yellow on a red box from the panel's left edge to 60 pixels past
    // the text; an empty text draws nothing.
    static void drawOverflowPanel(ko::TCanvas& canvas, const TRect& rect, const std::string& text);
    // The width that box takes for the text.
    static int32_t overflowPanelWidth(ko::TCanvas& canvas, const std::string& text);
    // The page's device panel: the text on green while the camera reports
    // itself detected, on yellow otherwise, 5 pixels in, centred vertically.
    static void drawDevicePanel(ko::TCanvas& canvas, const TRect& rect, const std::string& text, bool detected);
    // Over the live picture: when "cfg.live.show-circle" is on, a white
    // circle of radius "cfg.live.size-circle" around the paint box's centre.
    static void paintCentreCircle(ko::TCanvas& canvas, int32_t width, int32_t height);
    // The camera's laser sorter while it is there, else null.
    ko::TLaserSort* laserSort() const { return m_laserSort; }
    // The camera's "verdilux.detected".
    bool cameraDetected() const;

private:
    enum TBadPixels { bpIdle, bpWaiting, bpDone, bpNoFrame, bpTimedOut, bpCancelled };

    ko::TFrameVar* frameVar() const;
    void onBadPixelsTaken(ko::TBase* frame, uint64_t run);
    void showSnapshot(ko::TBase* frame);
    void refreshButtons();
    void watchCamera(bool on);
    void updateColorTableFor(const ko::TFrameVar* var);
    void watchLaserSort();

    TLivePageView& m_view;
    std::unique_ptr<TLiveDevices> m_devices;
    ko::TDVar<int>* m_filterMode = nullptr;
    fil::TFilter m_filter;
    ko::TFrameData m_average;
    std::vector<ko::RGB_PIXEL> m_colorTable;
    // Counts the colour table's updates (a reset makes it once).
    uint64_t m_colorTableUpdates = 0;
    std::vector<int32_t> m_sourceIds;
    std::vector<std::string> m_sourceItems;
    int m_selected = -1;
    int m_sourcePage = -1;
    int m_paletteIndex = 0;
    bool m_contrast = false;
    bool m_busy = false;
    bool m_scriptRunning = false;
    bool m_measuring = false;
    std::string m_overflow;
    TCameraCallback m_deviceCallback;
    TScriptCallback m_scriptCallback;
    TVerdilux* m_watched = nullptr;
    ko::TFrameVar* m_frameWatched = nullptr;
    ko::TLaserSort* m_laserSort = nullptr;
    TBadPixels m_badPixels = bpIdle;
    uint64_t m_badPixelRun = 0;
    std::unique_ptr<ko::TMainTimer> m_badPixelTimer;
    // The time limit of a thermal snapshot, armed while one waits.
    std::unique_ptr<ko::TMainTimer> m_thermalTimer;
    bool m_thermalWaiting = false;
    // Set while the page lives; completions that arrive later see it empty.
    std::shared_ptr<TLivePage*> m_alive;
    ko::Logger m_log{"TLiveTab"};
};

}  // namespace verdilux
