/*
 * Fills the rows of the device information form from one selected controller. Every change of the
 * device list refills the paths and selects the first, which reads the info block and the status
 * once; tick then refreshes the bank switch row alone. The view holds one reference on the
 * selected device and gives it back when the selection changes or the view goes. The timer flag is
 * set after a status was read, and tick does nothing without it.
 */
#include "devices/own/usb_info_view.h"

#include <cstring>
#include <memory>

#include "base/text.h"

namespace ko {

namespace {

// The order is fixed by the row numbers in infoRows (0 to 6) and statusRows (7 to 14); a moved
// label would stand beside another row's value.
const char* const LABELS[TUsbInfoView::ROWS] = {
    "Device",           "Version",          "Xilinx User Code", "Xilinx ID Code",      "USB Version",
    "USB Chip ID",      "Memory Bank Count", "Device Status",    "USB High Speed",      "Event Loaded",
    "Ext. Command Loaded", "Measuring run",  "Xilinx Loaded",    "Interrupt Enable",    "Bank Switch",
};

// Bytes first..first+count-1 as text, up to the first zero byte.
std::string text(const uint8_t* block, int first, int count) {
    const char* p = reinterpret_cast<const char*>(block + first);
    // The search stops after count bytes, so a name that fills all 16 characters needs no closing
    // zero.
    const void* zero = std::memchr(p, 0, size_t(count));
    return std::string(p, zero ? static_cast<const char*>(zero) - p : count);
}

const char* flag(uint8_t flags, uint8_t bit) { return (flags & bit) ? "True" : "False"; }

// Gives the controller's lock back when the tick took it.
struct TTriedLock {
    explicit TTriedLock(types::monitor* m) : monitor(m), held(m->tryLock()) {}
    ~TTriedLock() {
        if (held) monitor->unlock();
    }
    // A copy would unlock the monitor a second time.
    TTriedLock(const TTriedLock&) = delete;
    TTriedLock& operator=(const TTriedLock&) = delete;
    types::monitor* monitor;
    bool held;
};

}  // namespace

TUsbInfoView::TUsbInfoView() {
    for (int r = 0; r < ROWS; ++r) m_labels[r] = LABELS[r];
}

TUsbInfoView::~TUsbInfoView() {
    closeQuery();
    dropSelection();
}

void TUsbInfoView::setDeviceList(TUsbDevices* list) {
    if (list == m_list) return;
    // Unsubscribes while m_list still points to the old list. The new list is not watched until
    // watchDeviceList is called.
    closeQuery();
    m_list = list;
}

void TUsbInfoView::watchDeviceList() {
    fillDeviceList();
    // A repeated call refills the form but does not subscribe again, which would run the handler
    // twice per change.
    if (m_list && !m_watching) {
        subscribe(m_list->listeners, TDeviceList::TConnectChange(this, &TUsbInfoView::onDevicesChanged));
        m_watching = true;
    }
}

void TUsbInfoView::closeQuery() {
    if (m_list && m_watching)
        unsubscribe(m_list->listeners, TDeviceList::TConnectChange(this, &TUsbInfoView::onDevicesChanged));
    m_watching = false;
    m_timer = false;
}

// Which device changed does not matter, as the whole list is read again.
void TUsbInfoView::onDevicesChanged(TBase*, int, const std::string&) {
    // an error of the new selection must not stop the list's other listeners
    try {
        fillDeviceList();
    } catch (const std::exception& e) {
        m_log.error("onDevicesChanged -> %s", e.what());
        changed();
        if (onError) onError(e.what());
    }
}

void TUsbInfoView::dropSelection() {
    // m_controller is the same object as m_device and has no reference of its own, so both are
    // cleared before the release.
    m_controller = nullptr;
    m_selected = -1;
    if (m_device) {
        TUsbDevice* d = m_device;
        m_device = nullptr;
        d->release();
    }
}

void TUsbInfoView::changed() {
    if (onChanged) onChanged();
}

// Starts from empty rows, so nothing of a removed controller stays visible. The previous selection
// is not kept.
void TUsbInfoView::fillDeviceList() {
    m_timer = false;
    dropSelection();
    m_paths.clear();
    for (int r = 0; r < ROWS; ++r) {
        m_values[r].clear();
        m_labels[r] = LABELS[r];
    }
    if (m_list)
        for (int i = 0; i < m_list->count(); ++i) m_paths.push_back(m_list->getPath(i));
    if (!m_paths.empty()) {
        // selectPath reports the change itself, hence the return before changed().
        selectPath(0);
        return;
    }
    changed();
}

// An index out of range leaves nothing selected. A device that is not open stays selected with its
// info and status rows unread.
void TUsbInfoView::selectPath(int index) {
    m_timer = false;
    dropSelection();
    // the form shows whatever was read, also when a command raises
    struct Tell {
        TUsbInfoView* view;
        ~Tell() { view->changed(); }
    } tell{this};
    if (index < 0 || index >= int(m_paths.size())) return;
    m_selected = index;
    if (!m_list) return;
    // getDevice opens the device when needed and adds the reference that dropSelection releases.
    m_device = m_list->getDevice(m_paths[size_t(index)]);
    if (!m_device || !m_device->isOpen()) return;
    m_controller = dynamic_cast<TUsbCamera*>(m_device);
    if (!m_controller) return;
    uint16_t size = 0;
    // an empty block is not asked for: a request of size 0 is the size query
    if (m_controller->getInfo(nullptr, size) && size > 0) {
        // The second call takes got as the capacity and returns the length read; the rows are
        // filled when it equals the size first reported.
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]());
        uint16_t got = size;
        if (m_controller->getInfo(block.get(), got) && got == size) infoRows(block.get(), size, m_values);
    }
    uint8_t status[8] = {};
    if (m_controller->getStatus(status)) {
        statusRows(status, m_values);
        m_timer = true;
    }
}

// True means the bank switch row was refreshed; the caller can skip redrawing otherwise.
bool TUsbInfoView::tick() {
    if (!m_timer || !m_controller || !m_controller->isOpen()) return false;
    // Trying the lock keeps the form from waiting through another thread's command, which may last
    // until its time-out. getStatus takes this lock again on the same thread.
    TTriedLock lock(m_controller);
    if (!lock.held) {
        ++m_skipped;  // a job's transfer: next tick
        return false;
    }
    uint8_t status[8] = {};
    try {
        if (!m_controller->getStatus(status)) return false;
    } catch (const std::exception& e) {
        // the controller is gone (closed by the failed transfer); its removal
        // refills the list
        m_log.error("TimerTimer -> %s", e.what());
        // Stops the polling until a later selection reads a status again.
        m_timer = false;
        return false;
    }
    m_values[ROW_BANK_SWITCH] = (status[1] & USB_FLAG_BANK_SWITCH) ? "1" : "0";
    return true;
}

const std::string& TUsbInfoView::label(int row) const {
    // Static because the function returns a reference, which has to outlive the call for a row out
    // of range.
    static const std::string none;
    return row >= 0 && row < ROWS ? m_labels[row] : none;
}

const std::string& TUsbInfoView::value(int row) const {
    static const std::string none;
    return row >= 0 && row < ROWS ? m_values[row] : none;
}

// Each row is filled when the block reaches its last byte and is left as it was otherwise: a block
// of 22 bytes fills rows 0, 1, 4 and 6.
void TUsbInfoView::infoRows(const uint8_t* block, int size, std::string values[ROWS]) {
    if (!block) return;
    if (size >= 20) values[0] = text(block, 4, 16);
    if (size >= 4) values[1] = types::format("%d.%d.%d.%d", block[0], block[1], block[2], block[3]);
    if (size >= 32) values[2] = text(block, 28, 4);
    if (size >= 28) {
        // Lowest byte first: 78 56 34 12 in hex gives 0x12345678. The casts to 32 bits come before
        // the shifts, so a high top byte cannot overflow a signed int.
        const uint32_t id = uint32_t(block[24]) | (uint32_t(block[25]) << 8) | (uint32_t(block[26]) << 16) |
                            (uint32_t(block[27]) << 24);
        values[3] = types::format("0x%8.8x", id);
    }
    if (size >= 22) values[4] = types::format("0x%2.2x", block[21]);
    // The higher byte is shown first: 0x01 in byte 22 and 0xa0 in byte 23 give "0xa0 0x01".
    if (size >= 24) values[5] = types::format("0x%2.2x 0x%2.2x", block[23], block[22]);
    if (size >= 21) values[6] = types::format("%d", block[20]);
}

void TUsbInfoView::statusRows(const uint8_t status[2], std::string values[ROWS]) {
    const uint8_t f = status[1];
    // Read as signed, so a status byte of 0xff shows as "Unknown (-1)".
    values[7] = statusText(int8_t(status[0]));
    values[8] = flag(f, USB_FLAG_HIGH_SPEED);
    values[9] = flag(f, USB_FLAG_EVENT_LOADED);
    values[10] = flag(f, USB_FLAG_EXT_COMMAND_LOADED);
    values[11] = flag(f, USB_FLAG_MEASURING);
    values[12] = flag(f, USB_FLAG_XILINX_LOADED);
    values[13] = flag(f, USB_FLAG_INTERRUPT_ENABLE);
    // Shown as 1 or 0 instead of True or False, the same form tick writes into this row.
    values[14] = (f & USB_FLAG_BANK_SWITCH) ? "1" : "0";
}

std::string TUsbInfoView::statusText(int8_t code) {
    // The range test keeps out codes for which usbStatusName has just an empty text, so their
    // number is shown.
    if (code >= 0 && code <= 7) return usbStatusName(code);
    return types::format("Unknown (%d)", int(code));
}

}  // namespace ko
