// How the kinetics charts draw their curves: one `TChartParam` per curve
// (its name, its own visibility, a shift and a multiplier applied to every
// value, the data and the series that shows it) held in a `TChartParams`
// list by the page, and what the graph editor ("Graph Editor") does with a
// list: its rows, cell texts, double clicks, typed numbers and switches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/object.h"
#include "base/vector.h"
#include "controls/chart.h"

namespace verdilux {

class TChartParam : public virtual ko::TBase {
public:
    TChartParam() = default;
    TChartParam(const TChartParam& other) : ko::TBase() { *this = other; }
    TChartParam& operator=(const TChartParam& other);
    ko::TBase* clone() const override { return new TChartParam(*this); }

    // The series colour; 0 without a series.
    ko::TColor getColor() const { return series ? series->color : ko::TColor(0); }
    // Nothing without a series.
    void setColor(ko::TColor color) {
        if (series) series->setColor(color);
    }
    // Clears the series and adds (time in seconds, value x multiplier +
    // shift) for every sample that has a time; nothing without a series.
    void replot() const;

    std::string name;
    float yShift = 0;
    float multiplier = 1;
    const ko::TTimeVector* times = nullptr;      // not owned
    const ko::TFloatVector* values = nullptr;    // not owned
    ko::TVxChartSeries* series = nullptr;        // owned by the chart
    bool visible = false;
    std::function<void(TChartParam&)> onChange;  // after shift or multiplier changed
};

using TChartParams = std::vector<TChartParam>;

// The graph editor's grid and switches over a list the page owns. Row 0
// holds the titles, row r >= 1 record r - 1. The rows follow the list as it
// is now: a list rebuilt shorter while the editor is open has no rows past
// its end, and nothing reads past it.
class TChartParamEditor {
public:
    static constexpr int32_t kColumns = 6;
    static const char* const kTitles[kColumns];

    // Binds the list (the editor never copies it).
    void showParams(TChartParams& params) { m_params = &params; }
    TChartParams* params() const { return m_params; }
    // The record count + 1; 2 for an empty list (a title row and an empty row).
    int32_t rowCount() const;
    // The text of a cell; empty for row 0, a row without record and the
    // colour column.
    std::string cellText(int32_t row, int32_t column) const;
    // The record of a row; null for row 0 or past the list.
    TChartParam* record(int32_t row) const;

    // "Enable": a curve's series shows while this is on and its record is visible.
    bool enabled = true;
    // After every visibility change.
    std::function<void()> onChange;

    // Double click on "Visible": flips it and shows or hides the series;
    // true when a record changed. Other columns change nothing here (the
    // form runs the colour dialog for "Color").
    bool toggleVisible(int32_t row, int32_t column);
    // In-place editing only in "Y - shift" and "Multiplier" of a record row.
    bool canEdit(int32_t row, int32_t column) const;
    // The start text of an edit: the value in the grid's number form.
    std::string editText(int32_t row, int32_t column) const;
    // Every change of the typed text: "," read as ".", a text that does not
    // start with a number gives 0; the record's onChange re-plots it.
    void setEditText(int32_t row, int32_t column, const std::string& text);
    // "Enable" clicked: every series follows enabled and its record.
    void enableChanged();
    // "Set On" / "Set Off".
    void setAll(bool visible);

private:
    void showSeries(TChartParam& p) const;

    TChartParams* m_params = nullptr;
};

// The number the editor reads from a typed text.
float parseEditNumber(const std::string& text);
// A float as the editor shows it: 8 significant digits.
std::string editNumberText(float value);

}  // namespace verdilux
