/*
 * Checks how settings travel between memory and the ini file. A TConfig takes its values from the
 * file when constructed, keeps changes in memory and writes them when destroyed, so the tests use
 * scopes or the factory shutdown to force the write before they read the file back. ConfigEnv
 * gives each test its own folders, so no stored setting leaks from one test into the next. The
 * other tests cover the limits on script indexes and the order and number of callback calls.
 */
#include <gtest/gtest.h>

#include "base/factory.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "test_env.h"

using verdilux::TConfig;
using verdilux::TRegIniFile;

class Config : public vxtest::ConfigEnv {
protected:
    void TearDown() override {
        // The count function is static and would outlive the test that installed it, bounding the
        // indexes in later tests.
        verdilux::TOptionsCfg::setScriptCounts(nullptr);
        ConfigEnv::TearDown();
    }
};

TEST_F(Config, DefaultsThenEverythingWrittenAtExit) {
    {
        TConfig c;
        const auto& o = c.options;
        EXPECT_FALSE(o.us.value);
        EXPECT_FALSE(o.showReceive.value);
        EXPECT_EQ(o.multiple.value, 0);
        EXPECT_EQ(o.analyse.value, 0);
        EXPECT_TRUE(o.autodetect.value);
        EXPECT_EQ(o.mode.value, 0);
        EXPECT_EQ(o.resolution.value, 0);
        EXPECT_TRUE(o.automaticUpdate.value);
        EXPECT_EQ(o.updateTime.value, "");
        EXPECT_EQ(o.priority.value, 1);
        EXPECT_EQ(o.speed[0], 1);
        EXPECT_EQ(o.speed[3], 200);
        EXPECT_EQ(c.axio.port.value, "COM1");
        EXPECT_TRUE(c.axio.enableCalibrate.value);
        EXPECT_EQ(c.zeiss.mcx.value, "COM1");
        EXPECT_EQ(c.zeiss.axn.value, "COM2");
        EXPECT_EQ(c.zeiss.drv.value, "COM3");
        EXPECT_FALSE(TRegIniFile().SectionExists("Options"));  // nothing written before exit
        c.options.priority.set(3);
        c.axio.port.set("/dev/ttyUSB0");
    }
    TRegIniFile r;
    // Only two values were changed above, yet the untouched defaults must be in the file as well.
    for (const char* name : {"US", "ShowReceive", "Multiple", "Analyse", "Autodetect", "Mode", "Resolution",
                             "AutomaticUpdate", "URL", "UpdateTime", "Priority", "Speed1", "Speed2", "Speed3", "Speed4"})
        EXPECT_TRUE(r.ValueExists("Options", name)) << name;
    EXPECT_EQ(r.ReadInteger("Options", "Priority", 0), 3);
    EXPECT_EQ(r.ReadInteger("Options", "Speed3", 0), 50);
    EXPECT_EQ(r.ReadString("Axio", "Port", ""), "/dev/ttyUSB0");
    for (const char* name : {"Mcx", "Axn", "Drv"}) EXPECT_TRUE(r.ValueExists("Zeiss", name)) << name;
    // A second object must start from what the first one wrote, which proves reading as well as
    // writing.
    TConfig again;
    EXPECT_EQ(again.options.priority.value, 3);
    EXPECT_EQ(again.axio.port.value, "/dev/ttyUSB0");
}

TEST_F(Config, ScriptIndexesBoundedByTheScriptLists) {
    verdilux::TOptionsCfg::setScriptCounts([](int32_t& multiple, int32_t& analyse) {
        multiple = 5;
        analyse = 2;
        return true;
    });
    struct Case {
        int stored, expected;
    } cases[] = {{7, 0}, {5, 5}, {-3, 0}, {4, 4}};
    // An index above the limit falls back to 0 instead of being clamped: with limit 5, 7 gives 0
    // while 5 itself is kept.
    for (const Case& c : cases) {
        TRegIniFile().WriteInteger("Options", "Multiple", c.stored);
        TRegIniFile().WriteInteger("Options", "Analyse", c.stored);
        verdilux::TOptionsCfg o;
        EXPECT_EQ(o.multiple.value, c.expected) << c.stored;
        // The limit here is 2, so 7, 5 and 4 all fall back to 0, and -3 does too.
        EXPECT_EQ(o.analyse.value, c.stored > 2 ? 0 : c.expected) << c.stored;
    }
}

namespace {
struct Watcher {
    int calls = 0;
    verdilux::TCfgValue<int>* value = nullptr;
    void changed() {
        ++calls;
        // Subscribes `late` in the middle of a callback round, on the first call only. `late` has
        // no value pointer, so it just counts.
        if (calls == 1 && value) ko::subscribe(value->callbacks, verdilux::TCfgChange(&late, &Watcher::changed));
    }
    static Watcher late;
};
Watcher Watcher::late;
}  // namespace

TEST_F(Config, SetCallsEveryCallbackAlsoForAnEqualValue) {
    verdilux::TCfgValue<int> v(4);
    Watcher w;
    w.value = &v;
    ko::subscribe(v.callbacks, verdilux::TCfgChange(&w, &Watcher::changed));
    ko::subscribe(v.callbacks, verdilux::TCfgChange(&w, &Watcher::changed));  // once only
    v.set(4);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(Watcher::late.calls, 1);  // added during the round, called in it
    ko::unsubscribe(v.callbacks, verdilux::TCfgChange(&w, &Watcher::changed));
    v.set(5);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(Watcher::late.calls, 2);
}

TEST_F(Config, SingletonByName) {
    verdilux::registerConfigClasses();
    TConfig* c = verdilux::GetConfig();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, verdilux::GetConfig());
    c->options.mode.set(2);
    // After these two calls `c` points to a destroyed object, so the result is read from the file.
    ko::shutdownFactories();
    ko::freeFactories();  // the singleton writes its sections when destroyed
    EXPECT_EQ(TRegIniFile().ReadInteger("Options", "Mode", 0), 2);
}
