// The Live page's device controls on a variable tree of their own: what the
// views show for the camera's variables, what the operator's changes write,
// the bindings (made twice, removed), "Use" into the protocol source, the
// extra lights, the accessory setters and the laser sorter's page and
// mouse.
#include "app/live/live_controls.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/stop_event.h"
#include "config/registry.h"
#include "devices/other/laser_sort.h"
#include "imaging/handle_mouse.h"
#include "devices/tests/device_env.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/script_manager.h"

using verdilux::TLiveControls;

namespace {

// The factories the tests need, made again when a test of the same program
// that ran the whole application start and exit freed them.
void registerLiveFactories() {
    // TProtocols serves as the probe for all four registrations: if its factory is found, none of
    // them runs again, so a second test in the same program does not register the classes twice.
    if (ko::TFactories::instance()->find("TProtocols")) return;
    ko::registerFrameClasses();
    verdilux::registerConfigClasses();
    verdilux::registerProtocolClasses();
    verdilux::registerDeviceClasses();
}

// A camera node "verdilux" with the variables a test adds; no camera.
class LiveControls : public vxtest::ProgramEnv {
protected:
    // The node hangs under root() so that full paths such as "verdilux.shutter" lead to what a
    // test adds to it. The controls are made after it is in place, and the names they report are
    // gathered in changed.
    void SetUp() override {
        registerLiveFactories();
        ProgramEnv::SetUp();
        node.setEnabled(true);
        node.setParent(root());
        controls = std::make_unique<TLiveControls>(nullptr);
        controls->onControlsChanged = [this](const std::vector<std::string>& names) {
            changed.insert(changed.end(), names.begin(), names.end());
        };
    }
    // The order matters: the controls go first, while the node still exists, then any variables
    // left in added, then the node. The protocols object is reached through a global accessor and
    // was given a pointer to this fixture's editor, so it has to let go of it before the fixture
    // is destroyed.
    void TearDown() override {
        controls.reset();
        for (ko::TDynVar* v : added) v->setParent(nullptr);
        node.setParent(nullptr);
        verdilux::GetProtocols()->setEditor(nullptr, nullptr);
        ProgramEnv::TearDown();
    }
    // Enables the variable, hangs it under the parent and notes it for detaching. Since it
    // enables, a test that wants a disabled variable has to switch it off after this call. The
    // reference returned allows calls such as add(actinic).setCaption(...).
    template <class V>
    V& add(V& v, ko::TDynVar& parent) {
        v.setEnabled(true);
        v.setParent(&parent);
        // Newest first, so that detaching runs backwards through the additions: with fast added
        // and then its shutter, the shutter leaves fast before fast leaves the node.
        added.insert(added.begin(), &v);
        return v;
    }
    // Puts the variable directly under the camera node, so its path is "verdilux." and its name.
    template <class V>
    V& add(V& v) {
        return add(v, node);
    }
    // The variables of a test live in its body: this detaches them (and
    // the controls' bindings) before they go.
    struct Detach {
        LiveControls* test;
        // Locals are destroyed in reverse order, so a Detach must be declared after the variables
        // it looks after. The bindings go before the variables leave the tree, so leaving does not
        // reach the controls' handlers. Clearing added keeps TearDown from following pointers to
        // variables that no longer exist.
        ~Detach() {
            test->controls->unbindVariables();
            for (ko::TDynVar* v : test->added) v->setParent(nullptr);
            test->added.clear();
        }
    };
    const verdilux::TControlView& view(const std::string& name) { return controls->control(name); }
    // What "Use" wrote: the value of the protocol line of that name.
    std::string protocolValue(const std::string& name) {
        // A line counts when it begins with the name and "=", and the first such line wins.
        // "(none)" tells an absent line from one with an empty value.
        for (const std::string& l : editor.lines)
            if (l.rfind(name + "=", 0) == 0) return l.substr(name.size() + 1);
        return "(none)";
    }

    ko::TDynVar node{"verdilux"};
    // Borrowed pointers to the variables of the test body, newest first; Detach empties the list
    // before they are destroyed.
    std::vector<ko::TDynVar*> added;
    std::unique_ptr<TLiveControls> controls;
    // Control names in the order reported, with repeats; it grows until a test clears it.
    std::vector<std::string> changed;
    vxtest::FakeEditor editor;
};

// The track runs upside down: its position is minimum + maximum - value, so 512 in 0..1023 sits at
// 511 and 3 in 0..10 at 7. The edit beside it shows the value as a percentage of the range,
// rounded by adding 0.5 and flooring.
TEST_F(LiveControls, LightTracksShowTheValueInvertedAndTheEditInPercent) {
    ko::TIntVar actinic("actinic", 0, 1023);
    add(actinic).setCaption("Actinic");
    Detach detach{this};
    struct Case {
        int minimum, maximum, value, position, edit;
    } cases[] = {
        {0, 1023, 512, 511, 50},  // 512 x 100 / 1023 + 0.5 = 50.55, floored
        {0, 1023, 0, 1023, 0},
        {0, 1023, 1023, 0, 100},
        {0, 10, 3, 7, 30},
        {5, 5, 5, 5, 0},  // an empty range shows 0 %
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The range is set before the value, so that the value is already inside the range in
        // force when it is set.
        actinic.setRange(c.minimum, c.maximum);
        actinic.set(c.value);
        controls->updateControls();
        EXPECT_EQ(view("trActinic").minimum, c.minimum);
        EXPECT_EQ(view("trActinic").maximum, c.maximum);
        EXPECT_EQ(view("trActinic").position, c.position);
        EXPECT_EQ(view("edActinic").value, c.edit);
        EXPECT_TRUE(view("trActinic").enabled);
        EXPECT_EQ(view("lbActinicCaption").text, "Actinic");
    }
    // a light that is missing: 0..1023 at the bottom, disabled
    controls->updateControls();
    // With no "super" variable the view falls back to fixed numbers: a tick step of 1023 / 10 =
    // 102, and position 1023, which on a mirrored track means a level of 0.
    EXPECT_EQ(view("trSuper").maximum, 1023);
    EXPECT_EQ(view("trSuper").frequency, 102);
    EXPECT_EQ(view("trSuper").position, 1023);
    EXPECT_FALSE(view("trSuper").enabled);
    EXPECT_FALSE(view("edSuper").enabled);
    EXPECT_FALSE(view("lbSuperSymbol").enabled);
}

// A reversed track stands for minimum + maximum - position, over ranges a
// device description may give up to all of int32; a position whose value
// lies beyond the range leaves the variable as it is.
TEST(ReversedTrack, SetsTheMirroredValueOverAnyRange) {
    // The third row needs arithmetic wider than 32 bits: 1000000000 + 2000000000 is already past
    // int32, though the result, 3000000000 - 1200000000 = 1800000000, fits. In the row with
    // position 2000 the mirrored value is 1023 - 2000 = -977, outside the range, so the start
    // value of 7 has to survive.
    const struct {
        int32_t minimum, maximum, start, position, value;
    } cases[] = {
        {0, 1023, 5, 0, 1023},
        {0, 1023, 5, 1000, 23},
        {1000000000, 2000000000, 1000000000, 1200000000, 1800000000},
        {-2000000000, -1000000000, -1000000000, -1200000000, -1800000000},
        {INT32_MIN, INT32_MAX, 0, INT32_MIN, INT32_MAX},
        {INT32_MIN, INT32_MAX, 0, INT32_MAX, INT32_MIN},
        {INT32_MIN, INT32_MAX, 0, 0, -1},
        {0, 1023, 7, 2000, 7},                           // beyond the range: unchanged
        {2000000000, INT32_MAX, 2000000001, 0, 2000000001},  // beyond the integers: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " at " << c.position);
        ko::TIntVar var("track", c.minimum, c.maximum);
        var.set(c.start);
        // If the start value had not been taken, the rows that expect no change would compare
        // against the wrong number, so the test ends here.
        ASSERT_EQ(var.getValue(), c.start);
        verdilux::setFromReversedTrack(var, c.position);
        EXPECT_EQ(var.getValue(), c.value);
        // and back: the value's position is the one it was set from
        if (c.value != c.start) {
            // Mirroring is its own inverse: 0 + 1023 - 23 gives back position 1000. Rows that left
            // the variable alone are skipped, because their value did not come from the position.
            EXPECT_EQ(verdilux::reversedTrackPosition(c.minimum, c.maximum, c.value), c.position);
        }
    }
    // beyond the integers, a position is held at their limits
    EXPECT_EQ(verdilux::reversedTrackPosition(INT32_MAX, INT32_MAX, INT32_MIN), INT32_MAX);
    // INT64_MAX / 4 is far past int32 yet leaves room for the two int32 limits to be added without
    // overflowing 64 bits. The true result is hugely negative and is held at INT32_MIN.
    EXPECT_EQ(verdilux::reversedTrackPosition(INT32_MIN, INT32_MIN, INT64_MAX / 4), INT32_MIN);
}

// First the view without the variable, then with one whose range and value make each conversion
// visible. Unlike the light tracks, the shutter track is not mirrored: 2500 is shown at position
// 2500.
TEST_F(LiveControls, ShutterRangeAndItsMissingVariable) {
    // no "verdilux.shutter": the track at 0..12, disabled, with the old label
    controls->updateControls();
    EXPECT_EQ(std::make_pair(view("trShutter").minimum, view("trShutter").maximum), std::make_pair(0, 12));
    EXPECT_FALSE(view("trShutter").enabled);
    EXPECT_FALSE(view("lbShutter").enabled);
    EXPECT_EQ(view("lbShutter").text, "El.Sutter");
    EXPECT_EQ(view("LabelShMinMax").text, "[0 ms,0 ms]");

    ko::TIntVar shutter("shutter", 10, 60000);
    add(shutter);
    // The text carries the kind it was asked for, so the label "0:2500" proves both that kind 0
    // was requested and that the raw value was passed.
    shutter.setTextFunction([](int kind, int value) { return std::to_string(kind) + ":" + std::to_string(value); });
    Detach detach{this};
    shutter.set(2500);
    controls->updateControls();
    EXPECT_EQ(view("LabelShMinMax").text, "[0 ms,60 ms]");  // integer division by 1000
    // The tick step is a tenth of the span: (60000 - 10) / 10 = 5999.
    EXPECT_EQ(view("trShutter").frequency, 5999);
    EXPECT_EQ(view("trShutter").position, 2500);
    // The edit shows thousandths of the value in whole numbers, so 2500 / 1000 becomes 2.
    EXPECT_EQ(view("IntEditShutter").value, 2);
    EXPECT_EQ(view("lbShutter").text, "0:2500");  // the text of the measuring mode
    EXPECT_TRUE(view("trShutter").enabled);
}

// The percentage is taken from the minimum and cut, not rounded: 511 of 1023 is 49.95 and shows
// 49, and 100 in 1..1000 is 99 x 100 / 999 = 9.9 and shows 9. An empty range shows 0 % instead of
// dividing by zero. The full integer range has a span of 4294967295, which 32-bit signed
// arithmetic cannot hold.
TEST_F(LiveControls, SensitivityPercent) {
    ko::TIntVar sensitivity("sensitivity", 0, 1023);
    add(sensitivity);
    Detach detach{this};
    struct Case {
        int minimum, maximum, value;
        const char* text;
    } cases[] = {
        {0, 1023, 511, "Sensitivity: 49%"},
        {0, 1023, 1023, "Sensitivity: 100%"},
        {0, 1023, 0, "Sensitivity: 0%"},
        {100, 100, 100, "Sensitivity: 0%"},
        {1, 1000, 100, "Sensitivity: 9%"},
        // a device's range may span the integers
        {INT_MIN, INT_MAX, INT_MAX, "Sensitivity: 100%"},
        {INT_MIN, INT_MAX, INT_MIN, "Sensitivity: 0%"},
        {INT_MIN, INT_MAX, 0, "Sensitivity: 50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // INT_MAX is no legal value of the preceding 1..1000 range, so the new range has to be in
        // force first.
        sensitivity.setRange(c.minimum, c.maximum);
        sensitivity.set(c.value);
        controls->updateControls();
        EXPECT_EQ(view("lbSens").text, c.text);
        EXPECT_EQ(view("trSens").position, c.value);
        EXPECT_TRUE(view("btStore").enabled);
    }
    // The store button follows the enabled state of the sensitivity, just as its track does.
    sensitivity.setEnabled(false);
    controls->updateControls();
    EXPECT_FALSE(view("trSens").enabled);
    EXPECT_FALSE(view("btStore").enabled);
}

// A light's edit holds percent of its maximum, typed as any whole number:
// one that asks for more than the range, up to the integers' limits, leaves
// the level where it was.
TEST_F(LiveControls, PercentagesTypedBeyondTheRangeLeaveTheLevel) {
    ko::TIntVar actinic("actinic", 0, 65535);
    add(actinic);
    Detach detach{this};
    // Binding ties the edit to the variable; without it the typed percentages would have nothing
    // to write to.
    controls->bindVariables(true);
    controls->updateControls();
    // The rows build on one another. The first sets 65535 x 50 x 0.01 + 0.5 = 32768, and the
    // refused ones must leave exactly that: 101 % would be about 66191, above the maximum, and -1
    // % would be negative. INT_MAX percent also checks that the product is not formed in 32 bits.
    // The last two rows show that the ends, 100 and 0, are still accepted.
    const struct {
        int percent;
        int level;
    } cases[] = {
        {50, 32768},    {101, 32768},     {9999999, 32768}, {INT_MAX, 32768},
        {-1, 32768},    {-9999999, 32768}, {INT_MIN, 32768}, {100, 65535},
        {0, 0},
    };
    for (const auto& c : cases) {
        // The last argument is the Enter key; a percentage is written only when it is true.
        controls->userEdit("edActinic", c.percent, true);
        EXPECT_EQ(actinic.getValue(), c.level) << c.percent;
    }
}

TEST_F(LiveControls, OperatorWritesThroughTheTaggedVariable) {
    ko::TIntVar actinic("actinic", 0, 1023), sensitivity("sensitivity", 0, 1023);
    ko::TBoolVar flash("flash_on");
    ko::TListVar filter("filter");
    filter.setItems("A,B,C");
    add(actinic);
    add(sensitivity);
    add(flash);
    add(filter);
    Detach detach{this};
    // From here the controls know their variables through their tags, which the user calls below
    // use to find what to write.
    controls->bindVariables(true);
    controls->updateControls();

    controls->userEdit("edActinic", 50, true);
    EXPECT_EQ(actinic.getValue(), 512);  // 1023 x 50 x 0.01 + 0.5 = 512
    controls->userEdit("edActinic", 10, false);  // no Enter: nothing written
    EXPECT_EQ(actinic.getValue(), 512);
    // The light track is mirrored on writing too: the top, position 0, gives the full 1023, and
    // position 1023 gives 0. The sensitivity track further down writes its position unchanged.
    controls->userTrack("trActinic", 0);
    EXPECT_EQ(actinic.getValue(), 1023);
    controls->userTrack("trActinic", 1023);
    EXPECT_EQ(actinic.getValue(), 0);
    controls->userTrack("trSens", 700);
    EXPECT_EQ(sensitivity.getValue(), 700);
    controls->userCheck("chFlashes", true);
    EXPECT_TRUE(flash.getValue());
    controls->userSelect("cbFilter", 2);
    EXPECT_EQ(filter.getValue(), 2);
    controls->userSelect("cbFilter", -1);  // no selection writes nothing
    EXPECT_EQ(filter.getValue(), 2);
    {
        // while controls are filled nothing is written
        ko::STOP_EVENT stop;
        // Both calls ask for values that differ from the present ones, so a write slipping past
        // the guard would show in the expectations after the block.
        controls->userTrack("trSens", 100);
        controls->userCheck("chFlashes", false);
    }
    EXPECT_EQ(sensitivity.getValue(), 700);
    EXPECT_TRUE(flash.getValue());
    // an unbound control writes nothing
    controls->userTrack("trSuper", 5);
    // No expectation follows these two calls; it is enough that a control without a variable lets
    // them return.
    controls->userCheck("chUnkn0", true);

    // the filter-mode boxes go to the page, whatever the guard
    std::vector<int> modes;
    // Both boxes hand over the plain item index, with no 1 added. The second call is made under
    // STOP_EVENT and must still arrive, unlike the writes to variables above.
    controls->onFilterMode = [&](int m) { modes.push_back(m); };
    controls->userSelect("ComboBoxFilter", 1);
    {
        ko::STOP_EVENT stop;
        controls->userSelect("ComboBox1", 0);
    }
    EXPECT_EQ(modes, (std::vector<int>{1, 0}));
    // without the page's setter the setting itself takes it
    controls->onFilterMode = nullptr;
    // With the page's function removed, the same indices land directly in the setting. Choosing 1
    // and then 0 from the two boxes shows that each of them reaches it.
    auto* filterMode = ko::getIntVar("cfg.live.filter-mode");
    controls->userSelect("ComboBoxFilter", 1);
    EXPECT_EQ(filterMode->getValue(), 1);
    controls->userSelect("ComboBox1", 0);
    EXPECT_EQ(filterMode->getValue(), 0);
}

// The variable counts from 1 and the box from 0, so the index is shifted by one in both
// directions: selecting index 1 writes 2, and a value of 2 shows index 1.
TEST_F(LiveControls, SelectorsWriteTheItemIndexPlusOne) {
    ko::TDynVar zeiss("zeiss");
    ko::TIntVar mirror("tube_mirror", 1, 2);
    add(zeiss);
    add(mirror, zeiss);
    Detach detach{this};
    // A row joins a full variable path, its type, the handler for its changes and the controls
    // tagged with it. It is added before bindVariables, which looks the path up and ties
    // cbTubeMirror to mirror.
    controls->addRow({"verdilux.zeiss.tube_mirror",
                      TLiveControls::INT,
                      {controls.get(), &TLiveControls::onZeissMirrorChange},
                      {},
                      {"cbTubeMirror"},
                      "",
                      {}});
    controls->bindVariables(true);
    controls->userSelect("cbTubeMirror", 1);
    EXPECT_EQ(mirror.getValue(), 2);
    controls->userSelect("cbTubeMirror", 0);  // the first item writes 1
    EXPECT_EQ(mirror.getValue(), 1);
    // The change comes from the variable this time, so it is the row's handler that moves the box,
    // without a call to updateControls.
    mirror.set(2);
    EXPECT_EQ(view("cbTubeMirror").itemIndex, 1);
}

// Counts subscriptions after binding twice and after unbinding twice. A second binding that merely
// added handlers would update every control twice per change, and one left behind after unbinding
// would call into controls that may be gone.
TEST_F(LiveControls, BindingTwiceLeavesOneSubscriptionAndUnbindingNone) {
    ko::TIntVar actinic("actinic", 0, 1023), shutter("shutter", 0, 12), sensitivity("sensitivity", 0, 1023);
    ko::TBoolVar flash("flash_on"), detected("detected");
    ko::TListVar filter("filter");
    ko::TFrameVar frame("frame");
    ko::TDynVar fast("fast"), extra("extra");
    ko::TIntVar fastShutter("shutter", 1, 1000), fastSens("sensitivity", 0, 1023);
    ko::TIntVarEx light;
    light.setName("light_3");
    light.setRange(0, 1023);
    // The tag is the light's number plus one, here 3 + 1 = 4; the light and its switch carry the
    // same tag, which leads both to the controls numbered 3.
    light.setTag(4);
    ko::TBoolVar lightOn("light_on_3");
    lightOn.setTag(4);
    // The element type is spelled out because the pointers have different types, from which a
    // plain braced list could not deduce one.
    for (ko::TDynVar* v : std::initializer_list<ko::TDynVar*>{&actinic, &shutter, &sensitivity, &flash, &detected,
                                                               &filter, &frame, &fast, &extra})
        add(*v);
    add(fastShutter, fast);
    add(fastSens, fast);
    add(light, extra);
    add(lightOn, extra);

    Detach detach{this};
    struct Page {
        void onFrame(uint8_t, void*) { ++frames; }
        int frames = 0;
    } page;
    // The page's frame handler is handed over before binding, since bindVariables is what
    // subscribes it to the frame variable.
    controls->frameChange = ko::TVarChange(&page, &Page::onFrame);
    // registerLiveFactories leaves the script classes out, so the one test that uses the script
    // manager registers them itself.
    verdilux::registerScriptClasses();
    verdilux::TScriptCallback scripts;
    int progress = 0;
    scripts.onProgress = [&](const std::string&) { ++progress; };
    controls->scriptCallback = &scripts;
    verdilux::TProgress text("Wait 0:00:01");

    // The variables expected to carry one handler each, the camera node included. The containers
    // fast and extra are left out, so the test says nothing about their counts.
    const std::vector<ko::TDynVar*> all = {&node, &actinic, &shutter, &sensitivity, &flash, &detected, &filter,
                                           &frame, &fastShutter, &fastSens, &light, &lightOn};
    controls->bindVariables(true);
    controls->bindVariables(true);
    for (ko::TDynVar* v : all) EXPECT_EQ(v->handlerCount(), 1u) << v->getPath();
    // A variable may be the tag of several controls, as shutter is for its track and Button1, and
    // the fast page's filter box shares the camera's one filter. The fast shutter and sensitivity
    // are variables of their own.
    EXPECT_EQ(view("trShutter").tag, &shutter);
    EXPECT_EQ(view("Button1").tag, &shutter);
    EXPECT_EQ(view("Button18").tag, &fastShutter);
    EXPECT_EQ(view("trFastSens").tag, &fastSens);
    EXPECT_EQ(view("cbFastFilter").tag, &filter);
    EXPECT_EQ(view("LightTrack3").tag, &light);
    EXPECT_EQ(view("LightEdit3").tag, &light);
    EXPECT_EQ(view("LightBox3").tag, &lightOn);
    frame.raiseChanged();
    // One raise, one call: this checks by effect what the handler counts say, and the script
    // progress below is checked the same way.
    EXPECT_EQ(page.frames, 1);
    verdilux::GetScriptManager()->raiseProgress(&text);
    EXPECT_EQ(progress, 1);

    // Unbinding again with nothing bound must be harmless, and progress must stay at 1 because the
    // script callback is unsubscribed as well.
    controls->unbindVariables();
    controls->unbindVariables();
    for (ko::TDynVar* v : all) EXPECT_EQ(v->handlerCount(), 0u) << v->getPath();
    verdilux::GetScriptManager()->raiseProgress(&text);
    EXPECT_EQ(progress, 1);
    // the tags stay with their variables
    EXPECT_EQ(view("trShutter").tag, &shutter);

    // a light without its switch is not bound; a vanished variable clears
    // the tags its row resets
    lightOn.setParent(nullptr);
    // The shutter is taken out of the tree while its track still carries it as a tag. The next
    // binding does not find the path and has to clear that tag, or the track would keep pointing
    // at a variable outside the tree.
    shutter.setParent(nullptr);
    controls->bindVariables(true);
    EXPECT_EQ(light.handlerCount(), 0u);
    EXPECT_EQ(view("trShutter").tag, nullptr);
    lightOn.setParent(&extra);
    shutter.setParent(&node);
}

TEST_F(LiveControls, AVariableChangeUpdatesItsControlWithoutWritingBack) {
    ko::TIntVar actinic("actinic", 0, 1023), sensitivity("sensitivity", 0, 1023);
    ko::TBoolVar flash("flash_on");
    add(actinic);
    add(sensitivity);
    add(flash);
    Detach detach{this};
    // Counts value changes of the two integer variables. Each is set once below, so a total above
    // 2 means that a control wrote back.
    int writes = 0;
    struct Counter {
        // The comparison adds 1 for VAR_CHANGED and 0 for other codes, so events of another kind
        // do not disturb the count.
        void on(uint8_t code, void*) { *n += code == ko::VAR_CHANGED; }
        int* n;
    } counter{&writes};
    controls->bindVariables(true);
    controls->updateControls();
    // Subscribed after binding and the first update, so nothing from the preparation is counted.
    actinic.subscribe(ko::TVarChange(&counter, &Counter::on));
    sensitivity.subscribe(ko::TVarChange(&counter, &Counter::on));
    // a panel that shows what it is told: setting a control hands the
    // control's state back as the operator's change would
    controls->onControlsChanged = [this](const std::vector<std::string>& names) {
        changed.insert(changed.end(), names.begin(), names.end());
        for (const std::string& n : names) {
            if (n == "trActinic" || n == "trSens") controls->userTrack(n, controls->control(n).position);
            if (n == "chFlashes") controls->userCheck(n, controls->control(n).checked);
        }
    };

    changed.clear();
    actinic.set(300);
    // Mirrored position 1023 - 300 = 723; the edit gets 300 x 100 / 1023 + 0.5 = 29.8, cut to 29.
    EXPECT_EQ(view("trActinic").position, 723);
    EXPECT_EQ(view("edActinic").value, 29);
    EXPECT_NE(std::find(changed.begin(), changed.end(), "trActinic"), changed.end());
    sensitivity.set(511);
    EXPECT_EQ(view("lbSens").text, "Sensitivity: 49%");
    flash.set(true);
    EXPECT_TRUE(view("chFlashes").checked);
    EXPECT_EQ(writes, 2);  // the two sets above, nothing written back
    EXPECT_EQ(actinic.getValue(), 300);

    // enabled changes reach the controls too
    flash.setEnabled(false);
    EXPECT_FALSE(view("chFlashes").enabled);
    actinic.setEnabled(false);
    EXPECT_FALSE(view("trActinic").enabled);
    EXPECT_FALSE(view("lbActinicSymbol").enabled);
}

TEST_F(LiveControls, FilterListFillsBothBoxes) {
    ko::TListVar filter("filter");
    filter.setItems("Red,Green,Blue");
    add(filter);
    Detach detach{this};
    filter.set(2);
    controls->bindVariables(true);
    controls->updateControls();
    // One variable feeds the normal and the fast page, so both boxes must have the same items and
    // the same selection.
    for (const char* box : {"cbFilter", "cbFastFilter"}) {
        EXPECT_EQ(view(box).items, (std::vector<std::string>{"Red", "Green", "Blue"}));
        EXPECT_EQ(view(box).itemIndex, 2);
    }
    EXPECT_TRUE(view("GroupBoxFilter").visible);
    filter.set(0);
    EXPECT_EQ(view("cbFastFilter").itemIndex, 0);
    filter.setEnabled(false);
    // A disabled filter hides the group boxes of both pages, where other controls are merely
    // greyed out.
    EXPECT_FALSE(view("GroupBoxFilter").visible);
    EXPECT_FALSE(view("GroupBoxFastFilter").visible);
    filter.setItems("One,Two");
    // The new list is in place before the range changes, because the range event is what makes the
    // boxes read the items again. The value is 0 at this point, so it stays valid in 0..1.
    filter.setRange(0, 1);  // event 5: the lists again
    EXPECT_EQ(view("cbFilter").items, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(LiveControls, MeasuringModeAndPanelWidths) {
    controls->updateControls();
    // Without lights the panel is the camera part plus 10; once the "extra" node exists,
    // LIGHTS_WIDTH is added to it.
    EXPECT_EQ(view("pgControls").width, TLiveControls::CAMERA_WIDTH + 10);
    EXPECT_EQ(view("NotebookPreviewMode").itemIndex, 0);
    EXPECT_TRUE(view("ComboBoxFilter").visible);
    EXPECT_FALSE(view("pnLights").visible);

    ko::getIntVar("cfg.options.measuring-mode")->setEnabled(true);
    ko::getIntVar("cfg.options.measuring-mode")->set(1);
    ko::TDynVar extra("extra"), fast("fast");
    ko::TIntVar fastShutter("shutter", 1, 1000);
    add(extra);
    add(fast);
    add(fastShutter, fast);
    Detach detach{this};
    // Starts from filter mode 1, so that index 0 after the update shows that the measuring mode
    // reset the box and it was not merely at its default.
    controls->showFilterMode(1);
    int fills = 0, switches = 0;
    controls->fillSources = [&] { ++fills; };
    controls->sourceChange = [&] { ++switches; };
    controls->updateControls();
    EXPECT_EQ(view("NotebookPreviewMode").itemIndex, 1);
    EXPECT_EQ(view("ComboBoxFilter").itemIndex, 0);  // "None"
    EXPECT_FALSE(view("ComboBoxFilter").visible);
    EXPECT_EQ(view("NotebookCameraCtrls").itemIndex, 1);  // the fast page
    EXPECT_TRUE(view("pnLights").visible);
    EXPECT_EQ(view("pgControls").width, TLiveControls::CAMERA_WIDTH + TLiveControls::LIGHTS_WIDTH + 10);
    // One call of updateControls asks for the sources once and announces the switch once.
    EXPECT_EQ(std::make_pair(fills, switches), std::make_pair(1, 1));
    // no PLC: its panel stays hidden, its position is neither read nor set
    EXPECT_FALSE(view("pnPlcPosition").visible);
    EXPECT_FALSE(controls->plcTimerOn());
    // Neither the button nor the timer finds a PLC, so the coordinate text has to keep its dashes.
    controls->userClick("Button14");
    controls->TimerPLCTimer();
    EXPECT_EQ(view("StaticTextPlcX").text, "---");

    // a measuring mode that cannot be read stops the update
    auto* mode = ko::getIntVar("cfg.options.measuring-mode");
    // The parent is kept so that the setting can be put back. EXPECT_THROW lets the test run on
    // after a failure, so the restoring line is reached either way.
    ko::TNamed* options = mode->getParent();
    mode->setParent(nullptr);
    EXPECT_THROW(controls->updateControls(), std::exception);
    mode->setParent(options);
}

TEST_F(LiveControls, ExtraLightsFollowTheirVariables) {
    ko::TDynVar extra("extra");
    add(extra);
    ko::TIntVarEx lights[2];
    // Numbers 0 and 6 with a gap between them: a light must be matched by its number, not by its
    // place among the children.
    ko::TBoolVar switches[2] = {ko::TBoolVar("light_on_0"), ko::TBoolVar("light_on_6")};
    const int numbers[2] = {0, 6};
    for (int k = 0; k < 2; ++k) {
        lights[k].setName("light_" + std::to_string(numbers[k]));
        lights[k].setRange(0, 511);
        lights[k].setCaption("Blue");
        // One more than the light's number, as 0 is kept for a light that belongs to no record;
        // the switch gets the same tag as its light.
        lights[k].setTag(numbers[k] + 1);
        lights[k].kind = "Actinic";
        switches[k].setTag(numbers[k] + 1);
        add(lights[k], extra);
        add(switches[k], extra);
    }
    Detach detach{this};
    // Set before binding, so these values can reach the controls only through updateControls; the
    // changes to light 0 further down arrive through the handlers.
    lights[1].set(100);
    switches[1].set(true);
    controls->bindVariables(true);
    controls->updateControls();
    EXPECT_EQ(view("LightTrack6").maximum, 511);
    // The tick step is 511 / 10 = 51, and the mirrored position below is 511 - 100 = 411.
    EXPECT_EQ(view("LightTrack6").frequency, 51);
    EXPECT_EQ(view("LightTrack6").position, 411);
    EXPECT_EQ(view("LightEdit6").value, 20);  // 100 x 100 / 511 + 0.5
    EXPECT_EQ(view("LightCaption6").text, "Blue");
    EXPECT_TRUE(view("LightBox6").checked);
    EXPECT_TRUE(view("LightBox6").enabled);

    lights[0].set(511);
    EXPECT_EQ(view("LightTrack0").position, 0);
    EXPECT_EQ(view("LightEdit0").value, 100);
    switches[0].setEnabled(false);
    EXPECT_FALSE(view("LightBox0").enabled);
    // the operator: the track inverted, the edit in percent, the box
    controls->userTrack("LightTrack6", 11);
    // Mirrored back on writing: 511 - 11 = 500.
    EXPECT_EQ(lights[1].getValue(), 500);
    controls->userEdit("LightEdit6", 50, true);
    EXPECT_EQ(lights[1].getValue(), 256);  // 511 x 0.5 + 0.5
    controls->userCheck("LightBox6", false);
    EXPECT_FALSE(switches[1].getValue());

    // a light numbered 0 belongs to no record
    lights[0].setTag(0);
    // With tag 0 the change finds no controls. Had it been shown, the edit would have gone from
    // 100 to 1, since 3 x 100 / 511 + 0.5 is 1.09.
    lights[0].set(3);
    EXPECT_EQ(view("LightEdit0").value, 100);
}

// Nothing is bound here, so the copy must read the variables from the tree and not through the
// controls' tags. Lines for names the protocol lacks are added, and the ones already there stay.
TEST_F(LiveControls, UseCopiesTheLiveSettingsIntoTheProtocol) {
    // The editor has to be in place before the click, as it receives the lines; TearDown takes it
    // away again.
    verdilux::GetProtocols()->setEditor(&editor, nullptr);
    editor.setText("TS=20ms\nRepeat=1");
    ko::TIntVar shutter("shutter", 0, 12), sensitivity("sensitivity", 0, 1000), actinic("actinic", 0, 1023),
        superLight("super", 0, 0);
    // Only kind 2 gives a usable text, so "7ms" proves that the protocol asks for that kind, where
    // the label on the page uses kind 0.
    shutter.setTextFunction([](int kind, int value) { return kind == 2 ? std::to_string(value) + "ms" : "?"; });
    shutter.set(7);
    sensitivity.set(250);
    actinic.set(512);
    actinic.setCaption("Act1");
    superLight.setCaption("Super");
    ko::TDynVar fast("fast"), extra("extra");
    ko::TIntVar fastSens("sensitivity", 0, 200);
    fastSens.set(150);
    ko::TIntVarEx light, off;
    light.setName("light_0");
    light.setRange(0, 1023);
    light.setCaption("Red");
    light.kind = "Flash";
    light.set(1023);
    off.setName("light_1");
    off.setRange(0, 1023);
    off.setCaption("Green");
    off.kind = "Flash";
    for (ko::TDynVar* v : std::initializer_list<ko::TDynVar*>{&shutter, &sensitivity, &actinic, &superLight, &fast,
                                                               &extra})
        add(*v);
    add(fastSens, fast);
    add(light, extra);
    add(off, extra);
    Detach detach{this};
    // Disabled after add, which had enabled it.
    off.setEnabled(false);

    controls->userClick("btStore");
    EXPECT_EQ(protocolValue("Shutter"), "7ms");
    // 150 of 200 is 75 %, which replaces the 250 of 1000 = 25 % written just before under the same
    // name.
    EXPECT_EQ(protocolValue("Sensitivity"), "75");  // the fast one, written last
    EXPECT_EQ(protocolValue("Act1"), "50");          // 512 x 100 / 1023, to 0.1
    EXPECT_EQ(protocolValue("Super"), "0");          // a maximum of 0
    // An extra light's line is named by its kind followed by its caption, "Flash" and "Red"; the
    // camera's own lights use the caption alone.
    EXPECT_EQ(protocolValue("FlashRed"), "100");
    EXPECT_EQ(protocolValue("FlashGreen"), "(none)");  // disabled
    EXPECT_EQ(editor.lines[0], "TS=20ms");

    // without the fast camera the plain sensitivity stays
    fastSens.setParent(nullptr);
    controls->userClick("btStoreFast");
    EXPECT_EQ(protocolValue("Sensitivity"), "25");
    fastSens.setParent(&fast);
}

TEST_F(LiveControls, AccessorySetters) {
    vxtest::LogCapture log;
    // The arguments are minimum, maximum, value and enabled. 51 of 255 is 20 %, and the tick step
    // is 255 / 10 = 25.
    controls->setZeissLamp(0, 255, 51, true);
    EXPECT_EQ(view("lbLamp").text, "20 %");
    EXPECT_EQ(view("trLamp").position, 51);
    EXPECT_EQ(view("trLamp").frequency, 25);
    EXPECT_TRUE(view("trLamp").enabled);
    // a maximum of 0 has no percentage: logged, the position left alone
    controls->setZeissLamp(0, 0, 7, true);
    EXPECT_EQ(view("trLamp").position, 51);
    EXPECT_EQ(log.count("TLiveTab", "setZeissLamp value:7"), 1);

    // Selector positions count from 1, so position 3 is item index 2; the turret's 4 below becomes
    // 3 while its maximum stays 10.
    controls->setZeissPrism(1, 3, 3, true);
    EXPECT_EQ(view("cbTubePrism").itemIndex, 2);
    EXPECT_TRUE(view("lbTubePrism").enabled);
    controls->setReflectorTurret(1, 10, 4, false);
    EXPECT_EQ(view("cbAxioReflector").itemIndex, 3);
    EXPECT_EQ(view("cbAxioReflector").maximum, 10);
    EXPECT_FALSE(view("gbAxioReflector").enabled);
    controls->setAxioExtFilter(1, 8, 2, true);
    EXPECT_EQ(log.count("TLiveTab", "AxioExtFilter 1"), 1);
    controls->setRefFieldDiaph(1, 420, 33, true);
    // A track takes the value as it is, without the shift by one that selectors have.
    EXPECT_EQ(view("trRefFieldDiaph").position, 33);
    EXPECT_TRUE(view("gbRefFieldDiaph").enabled);
    // The first argument is the tick of the box, the second whether the group is enabled; opposite
    // values show that they are not mixed up.
    controls->setSidePort(true, false);
    EXPECT_TRUE(view("CheckBoxSidePort").checked);
    EXPECT_FALSE(view("gbSidePort").enabled);
}

TEST_F(LiveControls, AccessoryVariablesReachTheirControls) {
    ko::TDynVar axio("axio");
    ko::TBoolVar shutter("ReflShutter");
    ko::TIntVar turret("ReflectorTurret", 1, 10), diaph("FieldDiaph", 1, 420);
    add(axio);
    add(shutter, axio);
    add(turret, axio);
    add(diaph, axio);
    Detach detach{this};
    using C = TLiveControls;
    // Three rows, one for each kind of control: a check box, a selector counting from 1 and a
    // plain track. They are added before bindVariables, which subscribes their handlers.
    controls->addRow({"verdilux.axio.ReflShutter", C::BOOL, {controls.get(), &C::onReflShutterChange}, {},
                      {"CheckBoxReflShutter"}, "", {}});
    controls->addRow({"verdilux.axio.ReflectorTurret", C::INT, {controls.get(), &C::onReflectorTurretChange}, {},
                      {"cbAxioReflector"}, "", {}});
    controls->addRow({"verdilux.axio.FieldDiaph", C::INT, {controls.get(), &C::onFieldDiaphChange}, {},
                      {"trRefFieldDiaph"}, "", {}});
    int resets = 0;
    controls->resetView = [&] { ++resets; };
    controls->bindVariables(true);

    shutter.set(true);
    EXPECT_TRUE(view("CheckBoxReflShutter").checked);
    shutter.setEnabled(false);
    EXPECT_FALSE(view("CheckBoxReflShutter").enabled);
    turret.set(4);
    EXPECT_EQ(view("cbAxioReflector").itemIndex, 3);
    // Index 6 writes 7, the reverse of the value 4 that was shown as index 3.
    controls->userSelect("cbAxioReflector", 6);
    EXPECT_EQ(turret.getValue(), 7);
    diaph.set(200);
    EXPECT_EQ(view("trRefFieldDiaph").position, 200);
    diaph.setEnabled(false);
    EXPECT_FALSE(view("gbRefFieldDiaph").enabled);
    EXPECT_EQ(view("trRefFieldDiaph").maximum, 420);
    // Enabled again before the operator moves the track, so that the write is tested on a variable
    // in use.
    diaph.setEnabled(true);
    controls->userTrack("trRefFieldDiaph", 300);
    EXPECT_EQ(diaph.getValue(), 300);
    // a switch or selector leaving asks for the page again
    EXPECT_EQ(resets, 0);
    // The value and enabled changes above asked for no reset; taking the variable out of the tree
    // does, exactly once.
    turret.setParent(nullptr);
    EXPECT_EQ(resets, 1);
    turret.setParent(&axio);
}

TEST_F(LiveControls, ResetRequestsAndDetectedState) {
    ko::TBoolVar detected("detected"), flash("flash_on");
    add(detected);
    add(flash);
    Detach detach{this};
    int resets = 0, nodeChanges = 0, repaints = 0;
    controls->resetView = [&] { ++resets; };
    controls->repaintStatus = [&] { ++repaints; };
    controls->bindVariables(true);
    detected.set(true);
    // The detected state asks for the status to be painted again; the reset count of 1 further
    // down shows that it did not ask for a new page.
    EXPECT_EQ(repaints, 1);
    node.raiseChanged();  // without the page's handler: a reset
    EXPECT_EQ(resets, 1);
    // Once the page has its own handler, a change of the node goes there instead of to resetView,
    // so the reset count stays at 1.
    controls->cameraValueChange = [&] { ++nodeChanges; };
    node.raiseChanged();
    EXPECT_EQ(std::make_pair(resets, nodeChanges), std::make_pair(1, 1));
    flash.setParent(nullptr);  // a switch leaving asks for the page again
    EXPECT_EQ(resets, 2);
    flash.setParent(&node);
}

}  // namespace

// The laser sorter's page: every handler reaches the sorter only while it is
// there and enabled.
TEST_F(LiveControls, LaserSortPageDrivesAnEnabledSorterOnly) {
    // One operator action, how to read its effect from the sorter, and that reading without and
    // with the effect. The before text must equal the sorter's default, since it is also what a
    // closed or absent sorter has to show.
    struct Case {
        const char* what;
        std::function<void(TLiveControls&)> act;
        std::function<std::string(const ko::TLaserSort&)> state;
        std::string before, after;
    };
    // Tenths of a percent as a whole number, so 20 % reads "200". The track is mirrored over
    // 0..1000: position 373 gives 1000 - 373 = 627, which is 62.7 %.
    const auto percent = [](const ko::TLaserSort& s) { return std::to_string(int(s.levelDetect.percent * 10 + 0.5)); };
    const Case cases[] = {
        {"threshold from the track's position", [](TLiveControls& c) { c.userTrack("TrackBar1", 373); }, percent,
         "200", "627"},
        {"threshold at the top", [](TLiveControls& c) { c.userTrack("TrackBar1", 1000); }, percent, "200", "0"},
        {"threshold at the bottom", [](TLiveControls& c) { c.userTrack("TrackBar1", 0); }, percent, "200", "1000"},
        {"Set Size",
         [](TLiveControls& c) {
             c.userEdit("edMinSize", 350);
             c.userClick("Button5");
         },
         [](const ko::TLaserSort& s) { return std::to_string(s.solidDetect.minSize); }, "200", "350"},
        {"Calibration XY", [](TLiveControls& c) { c.userClick("Button6"); },
         [](const ko::TLaserSort& s) {
             // The cast is needed to call calibrationDialog() through the const reference; the
             // sorter behind it is a non-const local, so this is well defined.
             ko::TLaserSort& m = const_cast<ko::TLaserSort&>(s);
             return std::string(m.calibrationDialog().isVisible() ? "shown " : "hidden ") +
                    std::to_string(m.calibrationDialog().step());
         },
         "hidden 0", "shown 1"},
        {"Set Speed",
         [](TLiveControls& c) {
             c.userEdit("IntEdit1", 25);
             c.userClick("Button7");
         },
         [](const ko::TLaserSort& s) { return std::to_string(s.getSpeed()); }, "10", "25"},
        {"Set Size && Avg",
         [](TLiveControls& c) {
             c.userEdit("IntEdit2", 7);
             c.userEdit("IntEdit3", 900);
             c.userClick("Button8");
         },
         [](const ko::TLaserSort& s) {
             return std::to_string(s.getSortRule().minSize) + "/" + std::to_string(s.getSortRule().minMean);
         },
         "200/1000", "7/900"},
        {"Start", [](TLiveControls& c) { c.userClick("Button9"); },
         [](const ko::TLaserSort& s) { return std::string(s.isSorting() ? "sorting" : "idle"); }, "idle", "sorting"},
    };
    // No sorter at all, a sorter that was not opened, and an open one; only the last may change.
    enum { NONE, CLOSED, OPEN };
    for (const Case& c : cases)
        for (int state : {NONE, CLOSED, OPEN}) {
            SCOPED_TRACE(std::string(c.what) + " with the sorter " + std::to_string(state));
            // New controls for each run, so that edits and the "Start" caption of the previous one
            // do not carry over.
            controls = std::make_unique<TLiveControls>(nullptr);
            ko::TLaserSort sorter;
            if (state == OPEN) sorter.open();
            if (state != NONE) controls->laserSort = [&sorter] { return &sorter; };
            c.act(*controls);
            EXPECT_EQ(c.state(sorter), state == OPEN ? c.after : c.before);
            EXPECT_EQ(view("Button9").text, state == OPEN && std::string(c.what) == "Start" ? "Stop" : "Start");
        }
    // a sorter that goes away leaves the page alone
    controls->laserSort = [] { return static_cast<ko::TLaserSort*>(nullptr); };
    controls->userClick("Button9");
    controls->userTrack("TrackBar1", 10);
    // Depends on the order of the table: "Start" is the last case and OPEN the last state, so the
    // caption was left at "Stop".
    EXPECT_EQ(view("Button9").text, "Stop") << "as the last run left it";
}

TEST_F(LiveControls, LaserSortPageShowsItsDesignValuesAndTogglesTheRun) {
    EXPECT_EQ(view("TrackBar1").maximum, 1000);
    // Mirrored, 800 stands for 200 of 1000, the same 20 % the sorter starts with, so page and
    // sorter agree before anything is touched.
    EXPECT_EQ(view("TrackBar1").position, 800);
    EXPECT_EQ(view("edMinSize").value, 200);
    EXPECT_EQ(view("edMinSize").maximum, 10000);
    EXPECT_EQ(view("IntEdit1").value, 10);
    EXPECT_EQ(view("Button8").text, "Set Size && Avg");
    ko::TLaserSort sorter;
    sorter.open();
    controls->laserSort = [&sorter] { return &sorter; };
    const std::pair<bool, const char*> steps[] = {{true, "Stop"}, {false, "Start"}, {true, "Stop"}};
    for (const auto& [sorting, caption] : steps) {
        controls->userClick("Button9");
        EXPECT_EQ(sorter.isSorting(), sorting);
        EXPECT_EQ(view("Button9").text, caption);
    }
    // stopped elsewhere: the next click starts it again
    sorter.stopSorting();
    controls->userClick("Button9");
    EXPECT_TRUE(sorter.isSorting());
    EXPECT_EQ(view("Button9").text, "Stop");
}

// The live picture's mouse against the sorter and the laser's variables.
TEST_F(LiveControls, LaserSortMouseCalibratesAndMovesTheLaser) {
    ko::TDynVar unknown("unknown");
    ko::TIntVar x("X", 0, 100000), y("Y", 0, 100000);
    ko::TBoolVar laser("Laser1");
    add(unknown);
    add(x, unknown);
    add(y, unknown);
    add(laser, unknown);
    Detach detach{this};
    verdilux::TRegIniFile reg;
    // The registry holds the factors as integers in millionths: 2000000 is a factor of 2 and
    // 10000000 an offset of 10. They are written before the sorter is made and opened.
    reg.WriteInteger("LaserSort", "ax", 2000000);   // picture x = laser x * 2 + 10
    reg.WriteInteger("LaserSort", "bx", 10000000);
    reg.WriteInteger("LaserSort", "ay", 1000000);   // picture y = laser y
    reg.WriteInteger("LaserSort", "by", 0);
    ko::TLaserSort sorter;
    controls->laserSort = [&sorter] { return &sorter; };

    // closed: nothing reaches the sorter or the laser
    controls->FrViewOVUpbFrameMouseDown(ko::ssCtrl | ko::ssLeft, 50, 30);
    controls->FrViewOVUpbFrameDblClick(50, 30);
    EXPECT_FALSE(sorter.isMoving());
    EXPECT_EQ(x.getValue(), 0);
    EXPECT_FALSE(laser.getValue());
    sorter.open();

    // Ctrl with the left button moves the laser there, ending switched off
    struct Move {
        // A picture point is turned into a laser position by the inverse of the calibration: x =
        // (50 - 10) / 2 = 20, and (11 - 10) / 2 = 0.5 is cut to 0. The last three rows must change
        // nothing, so they repeat the target of the row before.
        uint8_t shift;
        int32_t px, py;
        TPoint target;
    } moves[] = {
        {ko::ssCtrl | ko::ssLeft, 50, 30, {20, 30}},
        {ko::ssCtrl | ko::ssLeft, 11, 7, {0, 7}},  // 0.5 toward zero
        {ko::ssCtrl | ko::ssRight, 90, 90, {0, 7}},  // another button: nothing
        {ko::ssCtrl, 90, 90, {0, 7}},
        {ko::ssLeft, 90, 90, {0, 7}},  // no key: nothing
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.px);
        controls->FrViewOVUpbFrameMouseDown(m.shift, m.px, m.py);
        // The move may still be under way when the mouse call returns; the variables and the
        // laser's final state are read only once it is over.
        sorter.waitMove();
        EXPECT_EQ(sorter.moveTarget(), m.target);
        EXPECT_EQ(TPoint({x.getValue(), y.getValue()}), m.target);
        EXPECT_FALSE(laser.getValue());
    }

    // double click: there switched off, then on at the same point
    controls->FrViewOVUpbFrameDblClick(50, 30);
    EXPECT_EQ(x.getValue(), 20);
    EXPECT_EQ(y.getValue(), 30);
    EXPECT_TRUE(laser.getValue());
    // X and Y already hold the target now, so the second double click brings no change of position
    // and must still switch the laser on.
    laser.set(false);
    controls->FrViewOVUpbFrameDblClick(50, 30);
    EXPECT_TRUE(laser.getValue()) << "switched on again at the same point";

    // Shift with the left button: the steps of the calibration started by
    // "Calibration XY", with the laser's positions read at the clicks
    controls->FrViewOVUpbFrameMouseDown(ko::ssShift | ko::ssLeft, 5, 5);
    EXPECT_FALSE(sorter.calibrationDialog().isVisible()) << "no calibration running";
    controls->userClick("Button6");
    // The laser's place for the first calibration point, set before the click because the click
    // pairs the current X and Y with the picture point: 100, 200 with 10, 20.
    x.set(100);
    y.set(200);
    controls->FrViewOVUpbFrameMouseDown(ko::ssShift | ko::ssLeft, 10, 20);
    // Had this click counted, 99, 99 would have become the second point and the factors below
    // would come out differently.
    controls->FrViewOVUpbFrameMouseDown(ko::ssShift | ko::ssRight, 99, 99);  // not a step
    x.set(300);
    y.set(600);
    controls->FrViewOVUpbFrameMouseDown(ko::ssShift | ko::ssLeft, 50, 60);
    EXPECT_FLOAT_EQ(sorter.ax(), 0.2f);  // 40 pixels over 200 laser steps
    // The same 40 pixels over 600 - 200 = 400 laser steps in y.
    EXPECT_FLOAT_EQ(sorter.ay(), 0.1f);
    // The third left click uses the new factors to mark a corner of the zone: picture 30, 40 lies
    // halfway between the two calibration points in both axes, so near laser 200, 400. The dialog
    // started at step 1, and three counted clicks bring it to 4.
    controls->FrViewOVUpbFrameMouseDown(ko::ssShift | ko::ssLeft, 30, 40);
    EXPECT_EQ(sorter.zoneA(), sorter.pixelToLaser(30, 40));
    EXPECT_EQ(sorter.calibrationDialog().step(), 4);
}
