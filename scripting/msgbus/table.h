// Result tables handed to a remote client: a header row of column headings
// and rows of cells, each cell a typed message parameter. A table built
// for a name nobody knows has no headings and no rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scripting/msgbus/msgbus.h"

namespace msgbus {

class TRowData {
public:
    virtual ~TRowData() = default;
    void addText(const std::string& text) { cells.push_back(std::make_unique<TStringVar>(text)); }
    void addDouble(double value) { cells.push_back(std::make_unique<TDoubleVar>(value)); }
    std::vector<std::unique_ptr<TParam>> cells;
};

class TTable {
public:
    virtual ~TTable() = default;
    TRowData header;
    std::vector<std::unique_ptr<TRowData>> rows;
};

}  // namespace msgbus
