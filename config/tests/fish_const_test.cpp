/*
 * Checks how the three lens values of a resolution are looked up: stored settings come first, then
 * the factory file def-fish.ini, then built-in numbers. The choice is made for each value
 * separately, so one resolution can mix sources.
 */
#include <gtest/gtest.h>

#include "config/fish_const.h"
#include "config/registry.h"
#include "test_env.h"

using verdilux::FishConst;

class FishEye : public vxtest::ConfigEnv {
protected:
    // The loaded table is reached through static calls and outlives the fixture, so it is cleared
    // to keep it out of the next test.
    void TearDown() override {
        FishConst::clear();
        ConfigEnv::TearDown();
    }
    FishConst::Value get(const std::string& res) {
        FishConst::Value v;
        FishConst::get(res, v.barrel, v.k1, v.k2);
        return v;
    }
};

TEST_F(FishEye, BuiltInThenFactoryThenSettings) {
    FishConst::load();  // no def-fish.ini: empty table
    FishConst::Value v = get("1392x1040");
    EXPECT_EQ(v.barrel, -0.12);
    EXPECT_EQ(v.k1, 0.0012);
    EXPECT_EQ(v.k2, 2.9);

    vxtest::writeFile(programDir() + "/config/def-fish.ini",
                      "[1392x1040]\nk1=0.0031\n[640x480]\nbarrel=-0.3\nk1=0.5\nk2=1.25\n[1392X1040]\nk1=9\n");
    FishConst::load();
    v = get("1392x1040");  // only k1 from the factory; the other letter case is another resolution
    EXPECT_EQ(v.barrel, -0.12);
    EXPECT_EQ(v.k1, 0.0031);
    EXPECT_EQ(v.k2, 2.9);

    // Saved values win over the factory's for this resolution only.
    FishConst::save("640x480", -0.25, 1e-7, 3.0);
    v = get("640x480");
    EXPECT_EQ(v.barrel, -0.25);
    EXPECT_EQ(v.k1, 1e-7);
    EXPECT_EQ(v.k2, 3.0);
    v = get("1392x1040");
    EXPECT_EQ(v.k1, 0.0031);
}

TEST_F(FishEye, StoredTextThatIsNoNumberFallsBack) {
    vxtest::writeFile(programDir() + "/config/def-fish.ini", "[800x600]\nbarrel=-0.5\n");
    FishConst::load();
    verdilux::TRegIniFile reg;
    // "bent" is no number, so barrel falls back to the factory's -0.5. The factory has no k2 here,
    // which leaves the built-in 2.9.
    reg.WriteString("FishEye\\800x600", "barrel", "bent");
    reg.WriteString("FishEye\\800x600", "k2", "");
    reg.WriteString("FishEye\\800x600", "k1", "0.7");
    const FishConst::Value v = get("800x600");
    EXPECT_EQ(v.barrel, -0.5);
    EXPECT_EQ(v.k1, 0.7);
    EXPECT_EQ(v.k2, 2.9);
}
