// The start procedure's rows: every module's services and class
// registrations in the one order the program starts them. Lookups by name
// take the first factory of a name, and the exit procedure shuts factories
// down and deletes them in this order, so the order is part of the program.
//
// The rows of forms (dialogs created by their registered name) belong to the
// GUI program: they stand in the list empty, and the GUI program fills them
// before the start procedure runs; tests and console programs start without
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace verdilux {

struct TStartupRow {
    enum TKind : uint8_t {
        kService,   // creates a service (names: the service's class)
        kRegister,  // registers factories (names: the registered names)
        kInstall,   // installs a module's hook (names: none)
    };
    const char* module;     // the unit that holds the operation
    const char* operation;  // the operation, with its namespace
    TKind kind;
    std::vector<std::string> names;
    bool gui;       // a row of the GUI program
    void (*run)();  // null while a GUI row is not filled
    // A row of the devices (cameras, their drivers, the thermoregulators):
    // left out by programs that never look at a device (TStartupHooks).
    bool device = false;
};

// The rows in start order.
const std::vector<TStartupRow>& startupRows();

// Fills the GUI row of that operation (e.g. "ko::registerPaletteDialogs");
// raises for an operation that has no GUI row. Called by the GUI program
// before the start procedure.
void setStartupRow(const std::string& operation, void (*run)());

// Runs every row in order; GUI rows not filled are left out, and without
// `devices` the device rows. `afterSync` runs right after the row that makes
// main-thread execution.
void runStartupRows(const std::function<void()>& afterSync = {}, bool devices = true);

}  // namespace verdilux
