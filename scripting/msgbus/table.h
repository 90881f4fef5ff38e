// Result tables handed to a remote client: a header row of column headings
// and rows of cells, each cell a typed message parameter. A table built
// for a name nobody knows has no headings and no rows.
//
// On the wire a table is the column count n (tag 1), the n headings, then
// the rows' first n cells each, row after row; no row count is written, so
// a client takes the parameters after the headings n at a time. Every row
// holds at least as many cells as the header; cells beyond the header's
// count are left out, and so is a cell of a kind other than 1 to 4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scripting/msgbus/msgbus.h"

namespace msgbus {

class TRowData {
public:
    virtual ~TRowData() = default;
    void addText(const char* text) { addText(std::string(text ? text : "")); }
    void addText(const std::string& text) { cells.push_back(std::make_unique<TStringVar>(text)); }
    void addDouble(double value) { cells.push_back(std::make_unique<TDoubleVar>(value)); }
    int32_t count() const { return static_cast<int32_t>(cells.size()); }
    std::vector<std::unique_ptr<TParam>> cells;
};

class TTable {
public:
    virtual ~TTable() = default;
    // Takes the row over; returns it for the builder to fill.
    TRowData& addRow() { return *rows.emplace_back(std::make_unique<TRowData>()); }
    int32_t columnCount() const { return header.count(); }

    TRowData header;
    std::vector<std::unique_ptr<TRowData>> rows;
};

// Appends the table to a payload as described above.
void putTable(TMsgCreator& buffer, const TTable& table);

}  // namespace msgbus
