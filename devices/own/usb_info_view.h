// What the "Device Information" window shows and does, without its widgets:
// the connected own USB controllers by interface path, following arrivals
// and removals; for the one picked, the identity fields of its getInfo block
// and the code and flags of its getStatus block as fifteen label and value
// rows; and the 10 ms tick that reads the "Bank Switch" flag again.
//
// Everything runs on the main thread. The tick only tries the controller's
// lock: while a camera job holds it (a frame block on its way), the tick is
// skipped rather than stalling the window behind the transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "devices/own/usb_devices.h"

namespace ko {

class TUsbInfoView {
public:
    static constexpr int ROWS = 15;
    static constexpr int TICK_MS = 10;
    enum TRow { ROW_STATUS = 7, ROW_BANK_SWITCH = 14 };

    TUsbInfoView();
    // Unsubscribes from the list and lets go of the selected device.
    ~TUsbInfoView();
    TUsbInfoView(const TUsbInfoView&) = delete;
    TUsbInfoView& operator=(const TUsbInfoView&) = delete;

    // The list whose controllers are shown (not owned).
    void setDeviceList(TUsbDevices* list);
    TUsbDevices* deviceList() const { return m_list; }
    // Fills the list, then follows the list's arrivals and removals.
    void watchDeviceList();
    // The window closes: no more list changes, the tick stops.
    void closeQuery();

    // Stops the tick, drops the selection, empties the value column, lists
    // the present paths and selects the first.
    void fillDeviceList();
    // Selects the path at the index (-1: none) and reads its blocks. The
    // controller's commands may raise; the rows read so far stay.
    void selectPath(int index);
    // The 10 ms tick: true when it wrote the "Bank Switch" row anew.
    bool tick();

    const std::vector<std::string>& paths() const { return m_paths; }
    int selectedIndex() const { return m_selected; }
    const std::string& label(int row) const;
    const std::string& value(int row) const;
    bool timerRunning() const { return m_timer; }
    // Ticks that found the controller held by another thread.
    int skippedTicks() const { return m_skipped; }
    // The selected device (its reference is the view's), or null.
    TUsbDevice* selectedDevice() const { return m_device; }

    // Rows 0 to 6 from an information block of `size` bytes: a row whose
    // bytes the block does not wholly hold stays as it was.
    static void infoRows(const uint8_t* block, int size, std::string values[ROWS]);
    // Rows 7 to 14 from the two status bytes.
    static void statusRows(const uint8_t status[2], std::string values[ROWS]);
    // The status code as the controller sends it, a signed byte: its text
    // for 0 to 7, "Unknown (n)" for any other.
    static std::string statusText(int8_t code);

    // Told after the list was refilled or the selection read (the form
    // shows the paths, the rows and the timer state again).
    std::function<void()> onChanged;
    // Told of an error the list's change notification met while selecting
    // (the form shows it once its event loop runs again).
    std::function<void(const std::string&)> onError;

private:
    void onDevicesChanged(TBase* sender, int event, const std::string& path);
    void dropSelection();
    void changed();

    TUsbDevices* m_list = nullptr;
    bool m_watching = false;
    std::vector<std::string> m_paths;
    int m_selected = -1;
    TUsbDevice* m_device = nullptr;       // one reference while selected
    TUsbCamera* m_controller = nullptr;   // the same device as a controller
    std::string m_labels[ROWS];
    std::string m_values[ROWS];
    bool m_timer = false;
    int m_skipped = 0;
    Logger m_log{"TDeviceDlg"};
};

}  // namespace ko
