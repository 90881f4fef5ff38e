/*
 * Builds a TVerdiluxVar on a node under var::root() and checks the tree that results: child order,
 * captions, starting values, enabled states and value limits. The fixture gives each test a fresh
 * node and record. The tests reach the variables both as members of the record and by dotted path
 * from the root, so the two views have to agree.
 */
#include "devices/verdilux_var.h"

#include <gtest/gtest.h>

#include "device_env.h"

using namespace verdilux;

namespace {

class Vars : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        node.setEnabled(true);
        node.setParent(root());
        // The node is enabled and under the root by now; the tests look its children up by paths
        // such as verdilux.shutter.
        vars = std::make_unique<TVerdiluxVar>(&node);
    }
    void TearDown() override {
        // The record was built on a pointer to node, so it goes before the node leaves the root.
        vars.reset();
        node.setParent(nullptr);
        DeviceEnv::TearDown();
    }
    ko::TDynVar node{"verdilux"};
    std::unique_ptr<TVerdiluxVar> vars;
};

TEST_F(Vars, AFreshRecordInItsOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < node.count(); ++i) names.push_back(ko::getVarAt(&node, i)->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"flash_on", "actinic_on", "actinic", "super_on", "super", "shutter",
                                               "sensitivity", "cds_gain", "clamp", "filter", "frame", "unknown",
                                               "detected", "ps", "time-step"}));
    for (const char* enabled : {"frame", "unknown", "detected", "ps", "time-step"})
        EXPECT_TRUE(ko::getVar(var::root(), std::string("verdilux.") + enabled)->isEnabled()) << enabled;
    EXPECT_FALSE(ko::getVar(var::root(), "verdilux.shutter")->isEnabled());
    for (const char* group : {"xy", "axio", "zeiss", "extra", "fast"})
        EXPECT_FALSE(ko::hasVar(var::root(), std::string("verdilux.") + group)) << group;
    EXPECT_EQ(vars->cds_gain.getCaption(), "CDS Gain");
    EXPECT_EQ(vars->flash_on.getCaption(), "NA");
    EXPECT_EQ(vars->filter.itemCount(), 4);
    EXPECT_EQ(vars->axio.reflShutter.getValue(), true);
    EXPECT_EQ(vars->axio.x.getValue(), -20000);
    EXPECT_EQ(vars->axio.fieldDiaph.getCaption(), "RefFieldDiaph");
    EXPECT_EQ(vars->deviceNode(), &node);
}

TEST_F(Vars, IndexAccessorsAndLookups) {
    EXPECT_EQ(vars->getSwitch(0), &vars->flash_on);
    // Index 8 is switches[5], an offset of three into the array; 9 and -1, beyond either end, give
    // null.
    EXPECT_EQ(vars->getSwitch(8), &vars->switches[5]);
    EXPECT_EQ(vars->getSwitch(9), nullptr);
    EXPECT_EQ(vars->getSwitch(-1), nullptr);
    EXPECT_EQ(vars->getLight(1), &vars->super);
    EXPECT_EQ(vars->getLight(8), nullptr);
    EXPECT_EQ(vars->findLight("NA"), &vars->actinic);
    EXPECT_EQ(vars->findLight("none"), nullptr);
    EXPECT_EQ(vars->findSwitch(0), &vars->flash_on);
    EXPECT_EQ(vars->findSwitch(5), nullptr);
}

TEST_F(Vars, RangesAndEnabling) {
    vars->axio.fieldDiaph.set(0);
    EXPECT_EQ(vars->axio.fieldDiaph.getValue(), 1);
    vars->shutter.set(13);
    EXPECT_EQ(vars->shutter.getValue(), 0);
    // 512 does not stay and leaves 0, while 511 is kept. light[2] takes 1023, so the limit differs
    // between lights.
    vars->extra.light[7].set(512);
    EXPECT_EQ(vars->extra.light[7].getValue(), 0);
    vars->extra.light[7].set(511);
    EXPECT_EQ(vars->extra.light[7].getValue(), 511);
    vars->extra.light[2].set(1023);
    EXPECT_EQ(vars->extra.light[2].getValue(), 1023);
    EXPECT_EQ(vars->extra.light[2].kind, "Flash");
    EXPECT_EQ(vars->extra.light[9].kind, "Actinic");
    EXPECT_EQ(vars->extra.lightOn[9].getTag(), 10);
    vars->switches[3].setEnabled(true);
    EXPECT_TRUE(ko::getVar(var::root(), "verdilux.unknown.switch3")->isEnabled());
    // Switching off the group alone makes switches[3] read as disabled, although it was enabled
    // just above.
    vars->unknown.setEnabled(false);
    EXPECT_FALSE(vars->switches[3].isEnabled());
}

}  // namespace
