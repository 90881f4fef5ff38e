// The small forms of the device set-up's mode pages: `TCommForm` and
// `TZeissCommForm` ("Communication": the serial ports of a filter unit or a
// microscope, each list offering the system's ports, verdilux::serialPorts)
// and `TFilterForm` ("Filter": the names of the filter positions). Their
// owner fills them once and is told on "Set" / "Set Filter Name"; what the
// lists and the grid hold lives in the plain classes of
// devices/device_pages.h.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "devices/device_pages.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class TCommForm : public QDialog {
public:
    TCommForm();

    // Chooses the entries equal to the texts (none for a text not offered).
    void setPorts(const std::string& mcx, const std::string& drv);
    // "Set": with an MCX port chosen and `OnSet` bound, `OnSet`(MCX, DRV or "").
    void Button1Click();

    std::function<void(const std::string& mcx, const std::string& drv)> OnSet;

    verdilux::TPortChoice& ports() { return m_ports; }

    QGroupBox* GroupBox1;
    QComboBox* ComboBoxPort;
    QComboBox* ComboBoxDRV;
    QPushButton* Button1;

private:
    void showChoice();
    verdilux::TPortChoice m_ports;
};

class TZeissCommForm : public QDialog {
public:
    using THandler = void (*)(void* owner, const std::string& mcx, const std::string& axn, const std::string& drv);

    TZeissCommForm();

    void setPorts(const std::string& mcx, const std::string& axn, const std::string& drv);
    // "Set": with an MCX port chosen and `setHandler` bound, the handler with
    // `handlerOwner` and the three texts.
    void Button1Click();

    THandler setHandler = nullptr;
    void* handlerOwner = nullptr;

    verdilux::TPortChoice& ports() { return m_ports; }

    QGroupBox* GroupBox1;
    QComboBox* ComboBoxMCX;
    QComboBox* ComboBoxAXN;
    QComboBox* ComboBoxDRV;
    QPushButton* Button1;

private:
    void showChoice();
    verdilux::TPortChoice m_ports;
};

class TFilterForm : public QDialog {
public:
    TFilterForm();

    void setNames(const std::string& text);
    // "Set Filter Name": the rows joined with "," to `OnSetNames` when bound;
    // rows with a gap (an empty name before another) get an error box and
    // are not handed on.
    void btSetFilterNameClick();

    std::function<void(const std::string& names)> OnSetNames;

    const verdilux::TFilterNames& names() const { return m_names; }
    // What the last refused cell said ("" when none was refused).
    const std::string& refusal() const { return m_refusal; }

    QTableWidget* NameGrid;
    QPushButton* btSetFilterName;

private:
    void showRows();
    void cellChanged(QTableWidgetItem* item);
    void refuse(const std::string& message, QWidget* where);
    verdilux::TFilterNames m_names;
    std::string m_refusal;
    bool m_filling = false;
};
