// The script commands on the experiment document, the Pre-processing page
// and the analysis: web-camera pictures, thermometer samples and the pixel
// size into the document, the page's selection mode, background exclusion,
// shapes and intervals, the analysis run and its values.
//
// The page and the document belong to the main thread. The commands that
// run on the script's thread hand every step that touches them over to the
// main thread and wait for it there; only the waits for a detection or an
// analysis stay on the script's thread, so the main thread keeps running
// the jobs' calls meanwhile.
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "app/script_commands_impl.h"
#include "base/exception.h"
#include "base/frame_data.h"
#include "base/sync.h"
#include "base/time.h"
#include "experiment/experiment.h"
#include "imaging/detectors.h"
#include "scheme/core.h"
#include "scheme/port.h"
#include "scheme/value.h"

namespace verdilux::cmd {

namespace {

// Runs the step on the main thread (at once when this is it) and waits for
// it; what the step raises is raised here.
template <class F>
void onMainThread(F&& step) {
    ko::syncExecute([&](ko::TBase*) { step(); }, nullptr);
}

// A step on the Pre-processing page: its failure is logged and the command
// goes on.
template <class F>
void pageStep(TScriptCommands& c, F&& step) {
    try {
        onMainThread(step);
    } catch (const std::exception& e) {
        c.log.error("%s", e.what());
    }
}

// The largest offset whose microseconds still fit the sample's count.
constexpr double kMaxOffsetMs = 9.2e15;

// A thermometer sample's time: the whole milliseconds between the two
// date-times (days), either way round, as microseconds.
ko::TIME sampleTime(double time, double start) {
    const double ms = std::trunc(std::fabs(time - start) * 86400000.0);
    if (!(ms <= kMaxOffsetMs)) throw Exception("exp-add-thermo -> time out of range");
    return ko::TIME(int64_t(ms) * 1000);
}

// A list a script made circular would hold the main thread for ever: it is
// refused before anything is added.
void checkListEnds(TScmBase* list) {
    TScmBase* slow = list;
    TScmBase* fast = list;
    for (;;) {
        for (int step = 0; step < 2; ++step) {
            if (!fast || fast->type != scm::SCM_PAIR) return;
            fast = static_cast<scm::TScmPair*>(fast)->cdr;
        }
        slow = static_cast<scm::TScmPair*>(slow)->cdr;
        // "vioaltion": scripts match the words as they have always been written
        if (fast == slow) throw Exception("contract vioaltion, expected list? given: a circular list");
    }
}

void addFrame(TScmBase* value, const std::string& name) {
    auto* wrap = ko::checkedCast<scm::TScmWrap>(value);
    ko::TFrameData* frame = ko::checkedCast<ko::TFrameData>(wrap->object.get());
    GetExpData()->WebCam.add(frame, name);
}

}  // namespace

// ---- the experiment's sections ------------------------------------------------------------

void expAddImage(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string name = textArg(scm::cadr(args));
    addFrame(scm::car(args), name);
    core->pushResult(scm::scmVoid);
}

// Main thread. Samples before a faulty element stay added.
void expAddThermo(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    TScmBase* list = scm::car(args);
    checkListEnds(list);
    TExpThermo& thermo = GetExpData()->Thermo;
    for (TScmBase* rest = list; rest && rest != scm::scmNull; rest = scm::cdr(rest)) {
        // a pair of two numbers, (value . time), not a two-element list
        TScmBase* sample = scm::car(rest);
        const double value = numberArg(scm::car(sample));
        const double time = numberArg(scm::cdr(sample));
        thermo.add(sampleTime(time, c.startTime), value);
    }
    core->pushResult(scm::scmVoid);
}

void expSetPixelPs(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const double size = numberArg(scm::car(args));
    onMainThread([&] { GetExpData()->PixelPS.setPixelSize(size); });
    core->pushResult(scm::scmVoid);
}

// ---- the Pre-processing page --------------------------------------------------------------

void setSelectionAuto(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    c.log.debug("set-selection-auto");
    pageStep(c, [&] {
        if (c.host.setAutoMode) c.host.setAutoMode();
    });
    core->pushResult(scm::scmVoid);
}

void setSelectionManual(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    c.log.debug("set-selection-manual");
    pageStep(c, [&] {
        if (c.host.setManualMode) c.host.setManualMode();
    });
    core->pushResult(scm::scmVoid);
}

// The page recomputes the current mode's intervals from the shown frame,
// which starts a detection; the command waits for the detection's end.
void backgroundExclusion(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    c.log.debug("background-exclusion");
    bool empty = true;
    TDetectors* detectors = nullptr;
    pageStep(c, [&] {
        empty = GetExperiment()->isEmpty();
        if (empty) return;
        detectors = TDetectors::instance();
        if (c.host.backgroundExclusion) c.host.backgroundExclusion();
    });
    if (empty) {
        core->pushResult(scm::scmVoid);
        return;
    }
    if (detectors) detectors->wait();
    core->pushResult(scm::scmVoid);
    c.log.debug("background-exclusion -> end");
}

void shapesLoad(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string path = textArg(scm::car(args));
    c.log.info("shapes-load %s\n", path.c_str());
    core->pushResult(scm::scmBool(c.host.loadSelectionFile && c.host.loadSelectionFile(path)));
}

void vxShapesLoad(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    auto* port = ko::checkedCast<scm::TScmPort>(scm::car(args));
    if (!port->stream) throw Exception("vx:shapes-load -> the port holds no stream");
    if (c.host.loadSelection) c.host.loadSelection(*port->stream.get());
    core->pushResult(scm::scmVoid);
}

void vxShapesPixelPs(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    double size = 0;
    onMainThread([&] {
        if (c.host.shapesPixelSize) size = c.host.shapesPixelSize();
    });
    core->pushResult(new scm::TScmNumber(size));
}

void intervalsLoad(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string path = textArg(scm::car(args));
    core->pushResult(scm::scmBool(c.host.loadIntervalsFile && c.host.loadIntervalsFile(path)));
}

// ---- the analysis -------------------------------------------------------------------------

void expAnalyse(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    // "eanalyse": the words the log has always shown
    c.log.debug("exp-eanalyse");
    bool empty = true;
    onMainThread([&] {
        empty = GetExperiment()->isEmpty();
        // a running analysis is not started twice: the wait is for it then
        if (!empty) GetExpData()->analyse(nullptr, nullptr);
    });
    if (empty) {
        core->pushResult(scm::scmVoid);
        return;
    }
    GetExpData()->waitAnalysis();
    core->pushResult(scm::scmVoid);
    c.log.debug("exp-eanalyse -> end");
}

// The value is read where the document changes, on the main thread; a
// parameter or area that does not exist gives 0.
void analyseGetValue(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    const int32_t area = intArg(scm::cadr(args));
    double value = 0;
    onMainThread([&] {
        double found = 0;
        std::string areaName;
        if (c.host.analyseGetValue && c.host.analyseGetValue(name, area, found, areaName)) value = found;
    });
    core->pushResult(new scm::TScmNumber(value));
}

}  // namespace verdilux::cmd
