#include "scripting/msgbus/table.h"

#include <algorithm>

namespace msgbus {

namespace {

// A cell of kind 1 to 4 with its tag; any other kind writes nothing.
void putCell(TMsgCreator& buffer, const TParam& cell) {
    if (cell.kind >= kIntTag && cell.kind <= kArrayTag) putParam(buffer, cell);
}

void putCells(TMsgCreator& buffer, const TRowData& row, int32_t columns) {
    const int32_t n = std::min(columns, row.count());
    for (int32_t i = 0; i < n; ++i)
        if (row.cells[size_t(i)]) putCell(buffer, *row.cells[size_t(i)]);
}

}  // namespace

void putTable(TMsgCreator& buffer, const TTable& table) {
    const int32_t columns = table.columnCount();
    putTaggedInt(buffer, columns);
    if (columns == 0) return;
    putCells(buffer, table.header, columns);
    for (const auto& row : table.rows)
        if (row) putCells(buffer, *row, columns);
}

}  // namespace msgbus
