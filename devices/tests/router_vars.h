// The variables the router input's reader sets, below one node, as the
// router tests and the USB fuzz target build them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/typed_vars.h"

namespace vxtest {

struct RouterVars {
    RouterVars() {
        // Only the root and the groups are enabled here. The lights are left as built, and in that
        // state they take the router's values.
        root.setEnabled(true);
        for (auto* g : {&extra, &axio, &zeiss}) {
            g->setEnabled(true);
            root.add(g);
        }
        for (int i = 0; i < 10; ++i) {
            // Each variable is allocated on its own, so the pointer given to the group stays valid
            // when the vector grows.
            lights.push_back(std::make_unique<ko::TIntVar>("light_" + std::to_string(i), 0, 1023));
            extra.add(lights.back().get());
        }
        addInt(root, "super", 0, 1023);
        addInt(root, "actinic", 0, 1023);
        // Four items, so the valid indices are 0 to 3.
        filter.setItems("a,b,c,d");
        root.add(&filter);
        for (const char* n : {"ReflectorTurret", "LampIntens", "TransFiled", "FieldDiaph"}) addInt(axio, n, 0, 2000);
        for (const char* n : {"ReflShutter", "SidePort"}) addBool(axio, n);
        for (const char* n : {"filter", "reflector_turret", "lamp", "tube_mirror", "tube_prism"}) addInt(zeiss, n, 0, 255);
        for (const char* n : {"lamp_power", "lamp_3200K", "lamp_flmode"}) addBool(zeiss, n);
    }
    void addInt(ko::TDynVar& g, const char* n, int lo, int hi) {
        ints.push_back(std::make_unique<ko::TIntVar>(n, lo, hi));
        g.add(ints.back().get());
    }
    void addBool(ko::TDynVar& g, const char* n) {
        bools.push_back(std::make_unique<ko::TBoolVar>(n));
        g.add(bools.back().get());
    }
    // Takes the dotted path below the root, without the root's own name, as in "extra.light_2".
    // The name must exist and be an int variable, since the result of the cast is used unchecked.
    int i(const std::string& name) { return dynamic_cast<ko::TDVar<int>*>(root.find(name))->getValue(); }
    bool b(const std::string& name) { return dynamic_cast<ko::TDVar<bool>*>(root.find(name))->getValue(); }

    ko::TDynVar root{"verdilux"}, extra{"extra"}, axio{"axio"}, zeiss{"zeiss"};
    ko::TListVar filter{"filter"};
    // These vectors own the variables; the groups are only given plain pointers to them.
    std::vector<std::unique_ptr<ko::TIntVar>> lights, ints;
    std::vector<std::unique_ptr<ko::TBoolVar>> bools;
};

}  // namespace vxtest
