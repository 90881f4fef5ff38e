#include "devices/device_pages.h"

#include <utility>

#include "config/dynvar.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"

namespace verdilux {

TPortPage portPage(const TDeviceInfo& mode) {
    std::string names;
    if (mode.filter(names) == 1) return PORTS_OLYMPUS;
    switch (mode.getAxioType()) {
        case 0:
            return PORTS_AXIO;
        case 1:
            return PORTS_ZEISS;
        default:
            return PORTS_NONE;
    }
}

std::vector<std::string> pagePorts(TPortPage page) {
    switch (page) {
        case PORTS_OLYMPUS:
            return {ko::getStringValue("cfg.olympus.port"), ko::getStringValue("cfg.ovu-router.port")};
        case PORTS_AXIO:
            return {GetConfig()->axio.port.value, ko::getStringValue("cfg.ovu-router.port")};
        case PORTS_ZEISS: {
            const TZeissCfg& zeiss = GetConfig()->zeiss;
            return {zeiss.mcx.value, zeiss.axn.value, zeiss.drv.value};
        }
        case PORTS_NONE:
            break;
    }
    return {};
}

void storePagePorts(TPortPage page, const std::vector<std::string>& texts) {
    auto text = [&texts](size_t i) { return i < texts.size() ? texts[i] : std::string(); };
    switch (page) {
        case PORTS_OLYMPUS:
            ko::getStringVar("cfg.olympus.port")->set(text(0));
            ko::getStringVar("cfg.ovu-router.port")->set(text(1));
            break;
        case PORTS_AXIO:
            GetConfig()->axio.port.set(text(0));
            ko::getStringVar("cfg.ovu-router.port")->set(text(1));
            break;
        case PORTS_ZEISS: {
            TZeissCfg& zeiss = GetConfig()->zeiss;
            zeiss.mcx.set(text(0));
            zeiss.axn.set(text(1));
            zeiss.drv.set(text(2));
            ko::getStringVar("cfg.ovu-router.port")->set(text(2));
            break;
        }
        case PORTS_NONE:
            break;
    }
}

bool filterPage(const TDeviceInfo& mode, std::string& names) {
    names.clear();
    return mode.filter(names) >= 0;
}

void storeFilterNames(TVerdilux* camera, const std::string& names) {
    if (!camera) return;
    TDeviceInfo mode;
    if (!camera->getMode(camera->setMode(-2), mode)) return;
    mode.setFilterName(names);
    ko::TListVar& filter = camera->getVars().filter;
    filter.setItems(names);
    filter.notify(ko::VAR_RANGE, &filter);
}

// ---- port lists ----------------------------------------------------------

TPortChoice::TPortChoice(size_t lists, std::vector<std::string> ports)
    : m_ports(std::move(ports)), m_selected(lists, -1) {}

void TPortChoice::setPorts(const std::vector<std::string>& texts) {
    for (size_t list = 0; list < m_selected.size(); ++list) {
        m_selected[list] = -1;
        if (list >= texts.size()) continue;
        for (size_t i = 0; i < m_ports.size(); ++i)
            if (m_ports[i] == texts[list]) {
                m_selected[list] = int(i);
                break;
            }
    }
}

void TPortChoice::select(size_t list, int index) {
    if (list >= m_selected.size()) return;
    m_selected[list] = index >= 0 && size_t(index) < m_ports.size() ? index : -1;
}

int TPortChoice::selected(size_t list) const { return list < m_selected.size() ? m_selected[list] : -1; }

std::string TPortChoice::text(size_t list) const {
    const int i = selected(list);
    return i >= 0 ? m_ports[size_t(i)] : std::string();
}

bool TPortChoice::choice(std::vector<std::string>& texts) const {
    texts.clear();
    if (selected(0) < 0) return false;
    for (size_t list = 0; list < m_selected.size(); ++list) texts.push_back(text(list));
    return true;
}

// ---- filter names --------------------------------------------------------

void TFilterNames::setNames(const std::string& text) {
    size_t start = 0;
    for (size_t k = 0; start <= text.size(); ++k) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end == start) break;  // the first empty field ends the list
        if (m_rows.size() < k + 1) m_rows.resize(k + 1);
        m_rows[k] = text.substr(start, end - start);
        start = end + 1;
    }
}

bool TFilterNames::acceptable(const std::string& name, std::string& message) {
    if (name.find(',') != std::string::npos) {
        message = "A filter name cannot hold \",\": the names are stored separated by \",\".";
        return false;
    }
    return true;
}

bool TFilterNames::setCell(size_t row, const std::string& text, std::string& message) {
    if (row >= m_rows.size() || !acceptable(text, message)) return false;
    m_rows[row] = text;
    return true;
}

bool TFilterNames::storable(std::string& message) const {
    bool gap = false;
    for (const std::string& row : m_rows) {
        if (row.empty()) {
            gap = true;
        } else if (gap) {
            message = "The filter names may have no gap: an empty name cannot come before another name.";
            return false;
        }
    }
    return true;
}

std::string TFilterNames::joined() const {
    std::string out;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (i) out += ',';
        out += m_rows[i];
    }
    return out;
}

}  // namespace verdilux
