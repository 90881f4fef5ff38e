/*
 * Scales curve samples into chart series and turns the graph editor's clicks and typed texts into
 * changes of the curve records. The editor works straight on the page's list, and record() maps a
 * grid row to its entry or to null. A typed number is announced through the record's own onChange,
 * while a visibility change acts on the series at once and ends with the editor's onChange.
 */
#include "app/analysis/chart_params.h"

#include <cstdio>

namespace verdilux {

// Copies the pointers, not the data, so a copy draws into the same series. The copy constructor
// and clone() rely on this list, so a new field has to be added here.
TChartParam& TChartParam::operator=(const TChartParam& other) {
    name = other.name;
    yShift = other.yShift;
    multiplier = other.multiplier;
    times = other.times;
    values = other.values;
    series = other.series;
    visible = other.visible;
    onChange = other.onChange;
    return *this;
}

void TChartParam::replot() const {
    if (!series) return;
    series->clear();
    // Comes after the clear, so a curve that lost its data goes blank instead of keeping old
    // points.
    if (!times || !values) return;
    const int32_t n = times->count() < values->count() ? times->count() : values->count();
    series->beginUpdate();
    // With multiplier 2 and yShift 10, a value of 3 at time 1500000 is plotted at (1.5, 16).
    for (int32_t i = 0; i < n; ++i)
        series->addXY(double((*times)[i].value) * 1e-6, double((*values)[i]) * multiplier + yShift);
    series->endUpdate();
}

const char* const TChartParamEditor::kTitles[kColumns] = {"Name", "Visible", "Color", "Y - shift", "Multiplier", "Mark"};

float parseEditNumber(const std::string& text) {
    std::string t = text;
    for (char& c : t)
        if (c == ',') c = '.';
    float v = 0;
    // Text after the number is ignored: "1,5x" gives 1.5.
    if (std::sscanf(t.c_str(), "%f", &v) != 1) v = 0;
    return v;
}

std::string editNumberText(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8g", double(value));
    return buf;
}

int32_t TChartParamEditor::rowCount() const {
    const int32_t n = m_params ? int32_t(m_params->size()) : 0;
    return n > 0 ? n + 1 : 2;
}

TChartParam* TChartParamEditor::record(int32_t row) const {
    if (!m_params || row < 1 || row > int32_t(m_params->size())) return nullptr;
    // Points into the vector, so it holds only until the list is resized or rebuilt.
    return &(*m_params)[size_t(row - 1)];
}

std::string TChartParamEditor::cellText(int32_t row, int32_t column) const {
    const TChartParam* p = record(row);
    if (!p) return {};
    switch (column) {
        case 0: return p->name;
        case 1: return p->visible ? "true" : "false";
        case 3: return editNumberText(p->yShift);
        case 4: return editNumberText(p->multiplier);
        case 5: return "No";
        default: return {};
    }
}

void TChartParamEditor::showSeries(TChartParam& p) const {
    if (p.series) p.series->setVisible(enabled && p.visible);
}

bool TChartParamEditor::toggleVisible(int32_t row, int32_t column) {
    TChartParam* p = record(row);
    if (!p || column != 1) return false;
    p->visible = !p->visible;
    showSeries(*p);
    if (onChange) onChange();
    return true;
}

bool TChartParamEditor::canEdit(int32_t row, int32_t column) const {
    return record(row) && (column == 3 || column == 4);
}

std::string TChartParamEditor::editText(int32_t row, int32_t column) const {
    return canEdit(row, column) ? cellText(row, column) : std::string();
}

void TChartParamEditor::setEditText(int32_t row, int32_t column, const std::string& text) {
    TChartParam* p = record(row);
    if (!p || (column != 3 && column != 4)) return;
    (column == 3 ? p->yShift : p->multiplier) = parseEditNumber(text);
    // Nothing is redrawn here; without an onChange the new number only waits in the record.
    if (p->onChange) p->onChange(*p);
}

void TChartParamEditor::enableChanged() {
    if (!m_params) return;
    for (TChartParam& p : *m_params) showSeries(p);
    if (onChange) onChange();
}

void TChartParamEditor::setAll(bool visible) {
    if (!m_params) return;
    for (TChartParam& p : *m_params) {
        p.visible = visible;
        showSeries(p);
    }
    if (onChange) onChange();
}

}  // namespace verdilux
