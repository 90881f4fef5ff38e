/*
 * Exercises the thermoregulator procedures without hardware. The fixture installs a maker that
 * builds fake devices, scripts create and call them, and the fakes note what they were told.
 * Because a script's device may be gone once the script ends, static slots in the fake carry the
 * newest device and the last pair of targets out to the tests. The maker is shared by the whole
 * process, so the fixture removes it again, and the last test relies on finding none.
 */
#include <gtest/gtest.h>

#include <utility>

#include "scheme/thermo.h"
#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// Stands in for the serial device: remembers what was sent and answers with
// a fixed code (0 on port 1, "no answer" on port 9).
class TFakeThermoregulator : public scm::IThermoregulator {
public:
    explicit TFakeThermoregulator(int32_t port) : code(port == 9 ? 1 : 0) { last() = this; }
    ~TFakeThermoregulator() override {
        // An older device may be destroyed after a newer one was made, so the slot is cleared only
        // if it still points here.
        if (last() == this) last() = nullptr;
    }

    // The cast makes both arguments of answer the same type; with an int beside the uint8_t
    // reference the template type could not be deduced.
    int getRegState(uint8_t& s) override { return answer(s, uint8_t(regState)); }
    // Setters store what they get even on port 9, where the code is 1; only the getters hold their
    // value back.
    int setRegState(uint8_t s) override {
        regState = s;
        return code;
    }
    int getCurrentTemp(float& t) override { return answer(t, 21.5f); }
    int getTargetTemp(float& t) override { return answer(t, float(target)); }
    int setTargetTemp(uint16_t t) override {
        target = t;
        return code;
    }
    int setTargetTempEx(uint16_t a, uint16_t b) override {
        target = a;
        second = b;
        lastTargets() = {a, b};
        return code;
    }
    int getStatus(uint8_t& s) override { return answer(s, uint8_t(200)); }

    // what the last set-target-temp-ex told a device: the device itself may
    // be collected as soon as the script that made it has ended
    static std::pair<int, int>& lastTargets() {
        // Real targets are unsigned 16-bit numbers, so -1 can only mean that no call has come in.
        static std::pair<int, int> p{-1, -1};
        return p;
    }

    static TFakeThermoregulator*& last() {
        static TFakeThermoregulator* p = nullptr;
        return p;
    }

    int code;
    int regState = 0;
    int target = 0;
    int second = 0;

private:
    template <class T>
    int answer(T& out, T value) {
        // Follows the interface's rule that the out-parameter is written only on code 0, which
        // lets the port 9 rows show what the caller does with an unwritten value.
        if (code == 0) out = value;
        return code;
    }
};

class ScmThermoModule : public testing::Test {
protected:
    void SetUp() override {
        scm::setThermoMaker([](int32_t port) { return new TFakeThermoregulator(port); });
    }
    // Without this the fake would still be installed when the test that expects no driver runs.
    void TearDown() override { scm::setThermoMaker(nullptr); }
};

// Getters answer with a pair of code and value, setters with the bare code. Numbers are cut to
// what the device takes: 25.9 becomes 25, and state 257 keeps its low eight bits, which is 1.
const Case kThermo[] = {
    {"(thermo:create 1)", "object: TFakeThermoregulator"},
    {"(define d (thermo:create 1)) (thermo:get-current-temp d)", "(0 . 21.5)"},
    {"(define d (thermo:create 1)) (thermo:set-target-temp d 25.9) (thermo:get-target-temp d)", "(0 . 25)"},
    {"(define d (thermo:create 1)) (thermo:set-reg-state d 257) (thermo:get-reg-state d)", "(0 . 1)"},
    {"(define d (thermo:create 1)) (thermo:set-target-temp-ex d 65537 30)", "0"},
    {"(thermo:get-status (thermo:create 1))", "(0 . 200)"},
    {"(thermo:get-current-temp (thermo:create 9))", "(1 . 0)"},
    {"(thermo:set-reg-state (thermo:create 9) 1)", "1"},
    {"(thermo:get-status 5)", "error: Can not cast from: TScmNumber to: scm::TScmRefData<scm::IThermoregulator>"},
    {"(thermo:get-status (fmatrix-create))",
     "error: Can not cast from: TScmFMatrix to: scm::TScmRefData<scm::IThermoregulator>"},
    {"(thermo:create \"a\")", "error: Can not cast from: TScmString to: scm::TScmNumber"},
};

TEST_F(ScmThermoModule, ProceduresAgainstAFakeDevice) {
    for (const Case& c : kThermo) EXPECT_EQ(run(c.script), c.expected) << c.script;
    // A row of the table has already left 1 and 30 here, so the slot is reset to make sure the
    // pair comes from the next script.
    TFakeThermoregulator::lastTargets() = {-1, -1};
    run("(thermo:set-target-temp-ex (thermo:create 1) 65537 30)");
    // 65537 is 65536 + 1, so its low 16 bits are 1, while 30 passes unchanged.
    EXPECT_EQ(TFakeThermoregulator::lastTargets(), std::make_pair(1, 30));
}

// A number beyond 32 bits is refused before the device hears of it (the
// state and the temperatures keep their low bits only within 32 bits).
const Case kThermoIntegers[] = {
    {"(thermo:create (+ (* 65536 65536) 1))", "error: thermo:create: the port 4294967297 is not an integer of 32 bits"},
    {"(thermo:set-reg-state (thermo:create 1) (+ (* 65536 65536) 1))",
     "error: thermo:set-reg-state: the state 4294967297 is not an integer of 32 bits"},
    {"(thermo:set-target-temp (thermo:create 1) (/ 0 0))",
     "error: thermo:set-target-temp: the temperature NAN is not an integer of 32 bits"},
    {"(thermo:set-target-temp-ex (thermo:create 1) (/ 1 0) 30)",
     "error: thermo:set-target-temp-ex: the first temperature INF is not an integer of 32 bits"},
    {"(thermo:set-target-temp-ex (thermo:create 1) 30 (+ (* 65536 65536) 31))",
     "error: thermo:set-target-temp-ex: the second temperature 4294967327 is not an integer of 32 bits"},
};

TEST_F(ScmThermoModule, IntegersBeyond32BitsAreRefusedBeforeTheDevice) {
    for (const Case& c : kThermoIntegers) {
        // Cleared so that a device left from the previous row is not examined in place of this
        // one. The slot can also stay null, as in the first row, where the port is refused before
        // a device is made.
        TFakeThermoregulator::last() = nullptr;
        EXPECT_EQ(run(c.script), c.expected) << c.script;
        // each refusal comes before the device this case made is told anything
        if (TFakeThermoregulator* d = TFakeThermoregulator::last()) {
            EXPECT_EQ(d->regState, 0) << c.script;
            // In the last row the first temperature, 30, is valid and only the second is refused;
            // a target of 30 would show that the device was called regardless.
            EXPECT_EQ(d->target, 0) << c.script;
            EXPECT_EQ(d->second, 0) << c.script;
        }
    }
}

// A plain TEST without the fixture, so that no maker is installed for it.
TEST(ScmThermoModuleNoDriver, CreateSaysSo) {
    EXPECT_EQ(run("(thermo:create 1)"), "error: thermo:create -> no thermoregulator driver");
}

}  // namespace
