// The pages of the device set-up that follow the camera's mode: the serial
// ports of the mode's filter unit or microscope ("DependParameters") and the
// names of the mode's filter positions ("FilterParameters"). What a page
// shows for a mode, what its lists and grid hold, and where "Set" and "Set
// Filter Name" store their texts; the forms only show it.
#pragma once

#include <string>
#include <vector>

#include "devices/device_info.h"

namespace verdilux {

class TVerdilux;

// The port page a mode needs. An Olympus filter unit comes first, also when
// the mode has a microscope as well.
enum TPortPage {
    PORTS_NONE,     // no page
    PORTS_OLYMPUS,  // "MCX" and "DRV (OvuRouter)": "cfg.olympus.port", "cfg.ovu-router.port"
    PORTS_AXIO,     // "MCX" and "DRV (OvuRouter)": the "Axio" "Port" setting, "cfg.ovu-router.port"
    PORTS_ZEISS,    // "MCX", "AXN" and "DRV": the "Zeiss" settings, DRV also "cfg.ovu-router.port"
};

TPortPage portPage(const TDeviceInfo& mode);
// The port names the page's lists show at first, one per list.
std::vector<std::string> pagePorts(TPortPage page);
// "Set": stores one text per list where the page's equipment reads it.
void storePagePorts(TPortPage page, const std::vector<std::string>& texts);

// The filter page: true, with the mode's filter names, when the mode has a
// filter list.
bool filterPage(const TDeviceInfo& mode, std::string& names);
// "Set Filter Name": the camera's current mode keeps the names and the
// camera's "filter" variable offers them (told with event 5). Nothing
// without a camera or a current mode.
void storeFilterNames(TVerdilux* camera, const std::string& names);

// The serial-port lists of a communication form: each list offers the same
// ports; a list has one entry chosen or none.
class TPortChoice {
public:
    TPortChoice(size_t lists, std::vector<std::string> ports);

    const std::vector<std::string>& ports() const { return m_ports; }
    size_t lists() const { return m_selected.size(); }
    // Chooses in each list the entry equal to its text; none when the text
    // is not offered.
    void setPorts(const std::vector<std::string>& texts);
    // -1: none.
    void select(size_t list, int index);
    int selected(size_t list) const;
    // The chosen entry's text, "" when none.
    std::string text(size_t list) const;
    // "Set": the texts of every list, or false when the first list has none
    // chosen (then nothing is set).
    bool choice(std::vector<std::string>& texts) const;

private:
    std::vector<std::string> m_ports;
    std::vector<int> m_selected;
};

// The rows of the filter-name grid. The grid starts with one empty row and
// only grows.
class TFilterNames {
public:
    TFilterNames() : m_rows(1) {}

    // Field k of the text split at "," goes into row k - 1, the grid growing
    // as needed; the first empty field ends the list (so two commas in a row
    // end it too).
    void setNames(const std::string& text);
    const std::vector<std::string>& rows() const { return m_rows; }
    // A cell's new text. False, with the reason, for a name the stored list
    // could not give back as one name (it holds ","); the cell keeps its text.
    bool setCell(size_t row, const std::string& text, std::string& message);
    static bool acceptable(const std::string& name, std::string& message);
    // Every row, first to last, joined with "," (empty rows as empty fields).
    std::string joined() const;
    // Whether "Set Filter Name" may store the rows: not when an empty name
    // comes before another name, since reading the list stops at the empty
    // field and would lose the names after it ("Red,,Blue" reads back as
    // "Red"); `message` then says why. Empty names at the end are fine.
    bool storable(std::string& message) const;

private:
    std::vector<std::string> m_rows;
};

}  // namespace verdilux
