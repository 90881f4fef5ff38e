/*
 * Checks verdilux::updateControls, which turns a set of station inputs into one usable flag for
 * each control. The single test holds a table of cases. Each case starts from the same idle
 * baseline, changes one or more inputs and lists by name the controls expected on and off. A loop
 * at the end computes the states of each case and looks the names up through controlState. A
 * control that a case does not list is not checked there, apart from two that are checked in every
 * case.
 */
#include "app/control_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using verdilux::TControlInputs;
using verdilux::TControlStates;

namespace {

// The controls by name, so a case lists only those it is about.
bool controlState(const TControlStates& s, const std::string& name) {
    // Pairs a name with a pointer to member, so the same string selects the flag and labels the
    // failure. A control needs a row here before a case can name it.
    const struct {
        const char* name;
        bool TControlStates::*member;
    } kControls[] = {
        {"btRun", &TControlStates::btRun},
        {"btRunScript", &TControlStates::btRunScript},
        {"btStop", &TControlStates::btStop},
        {"btCaptureBarCode", &TControlStates::btCaptureBarCode},
        {"btGrWizard", &TControlStates::btGrWizard},
        {"btWizard", &TControlStates::btWizard},
        {"meExperiment", &TControlStates::meExperiment},
        {"meProtocol", &TControlStates::meProtocol},
        {"meSetup", &TControlStates::meSetup},
        {"meTools", &TControlStates::meTools},
        {"meSaveTar", &TControlStates::meSaveTar},
        {"meSaveAsTar", &TControlStates::meSaveAsTar},
        {"meExportAsAVI", &TControlStates::meExportAsAVI},
        {"meKinetic", &TControlStates::meKinetic},
        {"meNumeric", &TControlStates::meNumeric},
        {"meFramesNumeric", &TControlStates::meFramesNumeric},
        {"meAveragesNumeric", &TControlStates::meAveragesNumeric},
        {"meHistogram", &TControlStates::meHistogram},
        {"meImage", &TControlStates::meImage},
        {"meWizard", &TControlStates::meWizard},
        {"meSaveToDB", &TControlStates::meSaveToDB},
        {"meLoadFromDB", &TControlStates::meLoadFromDB},
        {"meNDVICalibration", &TControlStates::meNDVICalibration},
        {"IRCalibration", &TControlStates::IRCalibration},
        {"meLightCalibration", &TControlStates::meLightCalibration},
        {"scriptsPage", &TControlStates::scriptsPage},
    };
    for (const auto& c : kControls)
        if (name == c.name) return s.*c.member;
    // Reports the unknown name as a failure. Without this a misspelt name in an `off` list would
    // pass, because the false returned below is what that list expects.
    ADD_FAILURE() << "no control " << name;
    return false;
}

// An idle station with a camera and a measured experiment: every control
// that has a rule is usable.
TControlInputs idleWithData() {
    // Inputs not set here keep the defaults of TControlInputs. Each case changes its own copy.
    TControlInputs in;
    in.camera = true;
    in.experimentEmpty = false;
    return in;
}

// Expected on when idle with data, off with an empty experiment or a running script. The measuring
// case does not list them, so nothing is asserted about them there.
const std::vector<std::string> kSavingAndExports = {"meSaveTar",         "meSaveAsTar", "meExportAsAVI",
                                                    "meKinetic",         "meNumeric",   "meFramesNumeric",
                                                    "meAveragesNumeric", "meHistogram", "meImage"};
// Expected on even with an empty experiment. The "no camera" case cannot use this list whole,
// because meExperiment and meProtocol stay on there while the run buttons go off.
const std::vector<std::string> kNeedIdle = {"meExperiment", "meProtocol", "meWizard", "btWizard",
                                            "btRun",        "btRunScript", "meSetup", "meTools"};

}  // namespace

TEST(ControlStates, TableOfStates) {
    struct Case {
        const char* what;
        TControlInputs in;
        std::vector<std::string> on;
        std::vector<std::string> off;
    };
    std::vector<Case> cases;

    TControlInputs noCamera = idleWithData();
    noCamera.camera = false;
    noCamera.measuring = true;    // a stale state without a camera counts for nothing
    noCamera.thermalOpen = true;  // nor does a thermal part
    // btStop is expected off although `measuring` is set, and IRCalibration off although
    // `thermalOpen` is set: the missing camera outranks both.
    cases.push_back({"no camera", noCamera, {"meLightCalibration", "meExperiment", "meProtocol", "meNDVICalibration"},
                     {"btRun", "btRunScript", "btStop", "meSetup", "meTools", "IRCalibration"}});

    TControlInputs script = idleWithData();
    script.scriptRunning = true;
    Case scriptCase{"script running", script, {"btStop", "meNDVICalibration"}, kNeedIdle};
    // `off` already holds the 8 names of kNeedIdle; with these 9 the case checks 17 controls as
    // off.
    scriptCase.off.insert(scriptCase.off.end(), kSavingAndExports.begin(), kSavingAndExports.end());
    cases.push_back(scriptCase);

    TControlInputs measuring = idleWithData();
    measuring.measuring = true;
    Case measuringCase{"measuring", measuring, {"btStop"}, kNeedIdle};
    cases.push_back(measuringCase);

    TControlInputs empty = idleWithData();
    empty.experimentEmpty = true;
    Case emptyCase{"empty experiment", empty, kNeedIdle, kSavingAndExports};
    emptyCase.off.push_back("btStop");
    cases.push_back(emptyCase);

    Case idleCase{"idle with data", idleWithData(), kNeedIdle, {"btStop", "meSaveToDB", "meLoadFromDB"}};
    idleCase.on.insert(idleCase.on.end(), kSavingAndExports.begin(), kSavingAndExports.end());
    cases.push_back(idleCase);

    TControlInputs locked = idleWithData();
    locked.busyCount = 1;
    cases.push_back({"camera locked", locked, {}, kNeedIdle});

    TControlInputs protocolBusy = idleWithData();
    protocolBusy.protocolBusy = true;
    cases.push_back({"protocol program runs", protocolBusy, {}, kNeedIdle});

    TControlInputs db = idleWithData();
    db.dbWizard = true;
    cases.push_back({"database wizard", db, {"meSaveToDB", "meLoadFromDB"}, {}});
    // Copied from `db`, so dbWizard stays true and only the lock count can turn the two database
    // controls off.
    TControlInputs dbBusy = db;
    dbBusy.busyCount = 2;
    cases.push_back({"database wizard, camera locked", dbBusy, {}, {"meSaveToDB", "meLoadFromDB"}});

    TControlInputs thermal = idleWithData();
    thermal.thermalOpen = true;
    cases.push_back({"thermal camera open", thermal, {"IRCalibration"}, {"meLightCalibration"}});

    TControlInputs user = idleWithData();
    user.userScript = true;
    cases.push_back({"user script chosen", user, {"scriptsPage"}, {}});
    cases.push_back({"built-in script chosen", idleWithData(), {}, {"scriptsPage"}});

    for (const Case& c : cases) {
        const TControlStates s = verdilux::updateControls(c.in);
        for (const std::string& name : c.on) EXPECT_TRUE(controlState(s, name)) << c.what << ": " << name;
        for (const std::string& name : c.off) EXPECT_FALSE(controlState(s, name)) << c.what << ": " << name;
        // never usable, whatever the states
        EXPECT_FALSE(s.btCaptureBarCode) << c.what;
        EXPECT_FALSE(s.btGrWizard) << c.what;
    }
}
