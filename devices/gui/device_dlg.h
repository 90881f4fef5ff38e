// "Device Information": the connected own USB controllers and, for the one
// picked, its information and status rows, with the "Bank Switch" row read
// again every 10 ms. The form is thin over `ko::TUsbInfoView`
// (devices/own/usb_info_view.h), which tests drive; the dialog
// "TUsbDevicesDlg" runs it on the program's USB device list.
#pragma once

#include <QDialog>
#include <QTimer>

#include "devices/own/usb_info_view.h"
#include "gui/qt_dialog.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class TDrawGrid;

class TDeviceDlg : public QDialog {
public:
    TDeviceDlg();
    ~TDeviceDlg() override;

    void setDeviceList(ko::TUsbDevices* list) { m_view.setDeviceList(list); }
    // Fills the list and follows the list's arrivals and removals.
    void watchDeviceList();
    ko::TUsbInfoView& view() { return m_view; }

    QGroupBox* GroupBox1;
    QComboBox* cbNameList;
    TDrawGrid* StringGrid;
    QPushButton* btOk;
    QPushButton* btCancel;
    QPushButton* btHelp;
    QTimer* Timer;

    // FormCloseQuery: every way of closing comes through here.
    void done(int result) override;

private:
    void cbNameListChange(int index);
    void TimerTimer();
    void StringGridDrawCell(QPainter& painter, int col, int row, const QRect& cell);
    // Shows what the view holds: paths, rows, the timer.
    void showView();

    ko::TUsbInfoView m_view;
};

namespace ko {

class TUsbDevicesDlg : public TQtDialog<TDeviceDlg> {
public:
    // The object as the USB device list ("Can not cast from: %s to: %s").
    void setObject(TBase* object) override;
    // The selected device, or null.
    TBase* getObject() override;
    bool execute() override;
};

// Registers "TUsbDevicesDlg".
void registerUsbDevicesDlg();

}  // namespace ko
