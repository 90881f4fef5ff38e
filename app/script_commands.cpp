#include "app/script_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/program_lines.h"
#include "app/protocol_tab.h"
#include "app/script_commands_impl.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/source_text.h"
#include "base/sync.h"
#include "config/dynvar.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/other/cobalt_hf.h"
#include "devices/other/plc.h"
#include "devices/verdilux.h"
#include "protocol/protocol_data.h"
#include "scheme/port.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "scheme/core.h"
#include "scheme/value.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/service.h"
#include "scripting/script_manager.h"

namespace verdilux {

namespace {

using namespace cmd;

// ---- protocol and measurement ---------------------------------------------------------

void setPage(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    TScmBase* rest = args;
    const int32_t page = intArg(scm::popArg(rest));
    const int32_t source = rest ? intArg(scm::popArg(rest)) : 0;
    if (c.host.setPage) c.host.setPage(page, source);
    core->pushResult(scm::scmVoid);
}

void startMeasuring(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    if (c.host.setPage) c.host.setPage(1, -1);
    if (c.host.measureEnd) c.host.measureEnd->reset();
    int32_t code = 14;
    TVerdilux* camera = GetVerdilux("verdilux");
    if (camera) {
        code = camera->getMeasure().start(GetProtocols(), GetExpData());
        const bool remote = c.host.server && c.host.server->isActive();
        if (code != 0 && !remote && c.host.showDeviceError) c.host.showDeviceError(camera->getErrorText());
    }
    if (code != 0) {
        // no measurement runs, so none will end: the waiters see this end
        if (c.host.setMeasuringStatus) c.host.setMeasuringStatus(code);
        if (c.host.measureEnd) c.host.measureEnd->set();
    }
    core->pushResult(scm::scmBool(code == 0));
    const ko::TDateTime now = ko::now();
    c.startTime = now - std::floor(now);
}

// On the script's thread: until the measurement ends or the script is
// stopped (then -100).
void waitForEndMeasuring(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    int32_t result = -100;
    if (c.host.measureEnd) {
        for (;;) {
            if (c.host.measureEnd->wait(50) == ko::WAIT_SIGNALED) {
                result = c.host.lastMeasuringStatus ? c.host.lastMeasuringStatus() : 0;
                break;
            }
            if (stopped(c)) break;
        }
    }
    auto* value = new scm::TScmNumber(result);
    core->pushResult(value);
    c.log.info("SCRIPT: wait for end measuring -> %s", value->toString().c_str());
}

void endMeasuring(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    core->pushResult(scm::scmBool(c.host.measureEnd && c.host.measureEnd->wait(0) == ko::WAIT_SIGNALED));
}

void waitStart(void*, TScmCore* core, TScmEnv*, TScmBase*) { core->pushResult(scm::scmVoid); }

void waitEnd(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    if (c.host.setStatusText) c.host.setStatusText("");
    core->pushResult(scm::scmVoid);
}

void waitProgress(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const int32_t seconds = TScriptCommands::progressSeconds(numberArg(scm::cadr(args)));
    if (c.host.setStatusText)
        c.host.setStatusText("Time to the next measuring: " + std::to_string(seconds) + " s");
    core->pushResult(scm::scmVoid);
}

// ---- protocols ------------------------------------------------------------------------

TProtocol* unpackProtocol(TScmBase* value) {
    auto* wrap = ko::checkedCast<scm::TScmWrap>(value);
    if (!wrap->object) throw Exception("unpack -> ptr = NULL");
    return ko::checkedCast<TProtocol>(wrap->object.get());
}

// A new protocol, a copy of the protocol manager's when `copy`.
void pushProtocol(TScmCore* core, bool copy) {
    auto* protocol = new TProtocolData;
    auto* wrap = new scm::TScmWrap(protocol);
    if (copy) protocol->assign(*GetProtocols()->getData());
    core->pushResult(wrap);
}

// The person's changed text in the editor goes to a recovery file before a
// script's protocol replaces it (nobody is asked while a script runs).
void keepEditorText(const std::string& text) {
    TProtocolTabRules::keepChangedText(text, "a script's", "The script's protocol is refused");
}

// A protocol file into the editor for a script: a changed text of the
// person's that the file's does not equal is kept first.
bool loadForScript(const std::string& path) {
    if (GetProtocols()->isModified() && ko::fileExists(path)) keepEditorText(ko::sourceFileToString(path, "Protocol"));
    return GetProtocols()->loadFromFile(path);
}

// The file is chosen in the dialog, yet the load is the script's: the
// editor's changed text is kept as for any script's protocol, not asked
// about. The window decides again once the dialog is closed (it may have
// begun to end or to update meanwhile).
void openProtocol(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    std::string path;
    bool loaded = false;
    if (GetProtocols()->chooseFile(path)) {
        if (c.host.takesWork)
            if (const TWindowLife::TWorkAnswer answer = c.host.takesWork();
                answer.what == TWindowLife::TWorkAnswer::refuse)
                throw Exception(answer.reason);
        loaded = loadForScript(path);
    }
    pushProtocol(core, loaded);
}

void loadProtocol(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    pushProtocol(core, loadForScript(textArg(scm::car(args))));
}

void currentProtocol(void*, TScmCore* core, TScmEnv*, TScmBase*) { pushProtocol(core, true); }

void isProtocol(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* value = scm::car(args);
    bool is = false;
    if (value && value->type == scm::SCM_WRAP) {
        ko::TBase* object = static_cast<scm::TScmWrap*>(value)->object.get();
        is = object && dynamic_cast<TProtocol*>(object);
    }
    core->pushResult(scm::scmBool(is));
}

void emptyProtocol(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scm::scmBool(unpackProtocol(scm::car(args))->getSource().empty()));
}

// The manager's text is its editor's: after the copy (time step first, so
// the editor's time-step line follows it) the text goes there too, as any
// text from elsewhere does (the person's changed text kept first, the new
// one "Untitled"), and the copy's compiled state stays (a text change marks
// the manager uncompiled).
void assignToManager(TProtocol* protocol) {
    TProtocolManager* manager = GetProtocols();
    TProtocolTabRules::takeOutsideText(protocol->getSource(), "a script's", "The script's protocol is refused",
                                       [&] { manager->getData()->assign(*protocol); });
    manager->setCompiled(protocol->isCompiled());
}

void uploadProtocol(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    assignToManager(unpackProtocol(scm::car(args)));
    core->pushResult(scm::scmTrue);
}

void setProtocol(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    assignToManager(unpackProtocol(scm::car(args)));
    core->pushResult(scm::scmVoid);
}

// ---- PLC and RFID ---------------------------------------------------------------------

// The camera's PLC client when it is connected, else null.
plc::TPlcDevice* connectedPlc() {
    TVerdilux* camera = GetVerdilux("verdilux");
    plc::TPlcDevice* plc = camera ? camera->getPlc() : nullptr;
    return plc && plc->isConnected() ? plc : nullptr;
}

void plcWaitForReady(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    plc::TPlcDevice* plc = connectedPlc();
    core->pushResult(scm::scmBool(plc && plc->waitForReady()));
}

void plcSetMeasureEnd(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    if (plc::TPlcDevice* plc = connectedPlc()) plc->setMeasureEnd(true);
    core->pushResult(scm::scmVoid);
}

void plcSetMeasureBusy(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    if (plc::TPlcDevice* plc = connectedPlc()) plc->setMeasureBusy(true);
    core->pushResult(scm::scmVoid);
}

void plcReadWord(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const int32_t word = intArg(scm::car(args));
    int32_t value = 0;
    if (plc::TPlcDevice* plc = connectedPlc())
        if (!plc->readWord(word, value)) value = 0;
    core->pushResult(new scm::TScmNumber(double(value & 0xFFFF)));
}

void plcWriteWord(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const int32_t word = intArg(scm::car(args));
    const int32_t value = intArg(scm::cadr(args));
    if (plc::TPlcDevice* plc = connectedPlc()) plc->writeWord(word, value);
    core->pushResult(scm::scmVoid);
}

void plcReadBit(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const int32_t word = intArg(scm::car(args));
    const int32_t bit = intArg(scm::cadr(args));
    bool value = false;
    if (plc::TPlcDevice* plc = connectedPlc())
        if (!plc->readBit(word, bit, value)) value = false;
    core->pushResult(scm::scmBool(value));
}

void plcWriteBit(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const int32_t word = intArg(scm::car(args));
    const int32_t bit = intArg(scm::cadr(args));
    const bool value = scm::asBool(scm::car(scm::cddr(args)))->value;
    if (plc::TPlcDevice* plc = connectedPlc()) plc->writeBit(word, bit, value);
    core->pushResult(scm::scmVoid);
}

void plcWaitForBit(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const int32_t word = intArg(scm::car(args));
    const int32_t bit = intArg(scm::cadr(args));
    const int32_t polls = intArg(scm::car(scm::cddr(args)));
    plc::TPlcDevice* plc = connectedPlc();
    core->pushResult(scm::scmBool(plc && plc->waitForBit(word, bit, polls)));
}

void rfidGetId(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    TVerdilux* camera = GetVerdilux("verdilux");
    rfid::TCobaltHF* reader = camera ? camera->getRfid() : nullptr;
    core->pushResult(new scm::TScmNumber(reader ? reader->getId() : -1));
}

// ---- device variables -----------------------------------------------------------------

// The variable of that name, or null after the report of a missing one.
ko::TDynVar* findVar(TScriptCommands& c, const std::string& name, const char* command) {
    if (ko::hasVar(var::root(), name)) return ko::getVar(var::root(), name);
    const std::string text = std::string(command) + " -> unknown name:" + name;
    c.log.info("%s\n", text.c_str());
    GetScriptManager()->showError(text);
    return nullptr;
}

void setProperty(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    if (ko::TDynVar* v = findVar(c, name, "set-property")) {
        if (auto* i = dynamic_cast<ko::TIntVar*>(v)) {
            // a percentage of the range, from its minimum
            const float percent = static_cast<float>(numberArg(scm::cadr(args)));
            const double width = double(i->getMaximum()) - double(i->getMinimum());
            i->set(ko::truncToInt32(i->getMinimum() + width * percent * 0.01));
        } else if (auto* b = dynamic_cast<ko::TBoolVar*>(v)) {
            b->set(scm::asBool(scm::cadr(args))->value);
        }
    }
    core->pushResult(scm::scmVoid);
}

void vxSetProperty(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    if (ko::TDynVar* v = findVar(c, name, "vx:set-property")) {
        if (auto* i = dynamic_cast<ko::TIntVar*>(v))
            i->set(ko::truncToInt32(numberArg(scm::cadr(args)) + 0.5));
        else if (auto* b = dynamic_cast<ko::TBoolVar*>(v))
            b->set(scm::asBool(scm::cadr(args))->value);
        else if (auto* f = dynamic_cast<ko::TFloatVar*>(v))
            f->set(numberArg(scm::cadr(args)));
    }
    core->pushResult(scm::scmVoid);
}

void vxGetProperty(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    TScmBase* result = scm::scmVoid;
    if (ko::TDynVar* v = findVar(c, name, "vx:set-property")) {
        if (auto* i = dynamic_cast<ko::TIntVar*>(v))
            result = new scm::TScmNumber(i->getValue());
        else if (auto* b = dynamic_cast<ko::TBoolVar*>(v))
            result = scm::scmBool(b->getValue());
        else if (auto* f = dynamic_cast<ko::TFloatVar*>(v))
            result = new scm::TScmNumber(f->getValue());
    }
    core->pushResult(result);
}

// ---- experiment and files -------------------------------------------------------------

void saveExp(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string path = textArg(scm::car(args));
    TExperiment* experiment = GetExperiment();
    experiment->setFileName(path);
    bool saved = false;
    try {
        saved = experiment->save();
    } catch (...) {
        saved = false;
    }
    // the folder the archive went to, for the remote disk figures
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
    TRegIniFile().WriteString("History", "DiskName", folder);
    core->pushResult(scm::scmBool(saved));
}

void genExpName(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string folder = textArg(scm::car(args));
    const std::string stamp = textArg(scm::cadr(args));
    TScmBase* rest = scm::cddr(args);
    const std::string suffix = rest ? textArg(scm::car(rest)) : std::string();
    core->pushResult(new scm::TScmString(TScriptCommands::genExpName(folder, stamp, suffix)));
}

// ---- outside programs and the remote service --------------------------------------------

// How a child's output reaches the script console, a control of the main
// thread: in blocks of whole lines, each handed over once the oldest line in
// it has waited this long, once the child has been quiet for a poll, or once
// it holds this much. Each hand-over wakes the main thread and waits for it,
// so a child that prints much is handed over in a few large blocks.
constexpr size_t kConsoleBlock = 1024 * 1024;
constexpr auto kConsoleDelay = std::chrono::milliseconds(50);
// The log takes the lines in blocks of its own, each written once it holds
// this much (and at each hand-over to the console).
constexpr size_t kLogBlock = 64 * 1024;
// How long a wait for the child lasts before the stop flag is looked at again.
constexpr int kStopPollMs = 10;
// What the child's pipes hold, and what one read takes at most: a child that
// prints much fills several reads, taken one after the other.
constexpr int kPipeSize = 256 * 1024;
constexpr int kReadBlock = 64 * 1024;
// A read that found less than this waiting (a child slower than its reader)
// is followed by a short pause, so the next wake-up takes many of the child's
// writes at once instead of one; the pipe holds far more than the child
// writes in the pause. Pipes the system kept at their first size hold too
// little for that: they are read without a pause.
constexpr int kLittleRead = 16 * 1024;
constexpr auto kGatherPause = std::chrono::milliseconds(2);

// The room of the console's and the log's blocks and of the collected text,
// kept from one run to the next, so a child that prints much does not fault in
// fresh pages for them at every run. A run takes it and gives it back; a run
// that finds it taken (two children read at once) starts without. A collected
// text up to this room is copied out for the script, a larger one is handed
// over whole and its room goes with it.
constexpr size_t kKeptText = 4 * 1024 * 1024;
struct TBlockRoom {
    std::mutex lock;
    std::string console, log, collected;

    static TBlockRoom& get() {
        static TBlockRoom* room = new TBlockRoom;  // never destroyed under a straggling run
        return *room;
    }
    void exchange(TLineSink& lines) {
        lines.console.clear();
        lines.log.clear();
        lines.collected.clear();
        std::lock_guard<std::mutex> hold(lock);
        console.swap(lines.console);
        log.swap(lines.log);
        collected.swap(lines.collected);
    }
};

void runProgram(TScriptCommands& c, TScmCore* core, TScmBase* args, bool collect) {
    std::vector<std::string> argv = TScriptCommands::shellArguments(args);
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    c.log.info("shell-execute %s", line.c_str());

    TScriptManager* manager = GetScriptManager();
    // read lines not yet on the console, in their order, and the same for the log
    TLineSink lines;
    lines.collect = collect;
    // a block grows up to its hand-over size and one read's lines more
    TBlockRoom::get().exchange(lines);
    bool consoleGone = false;
    // the console is a control of the main thread
    const auto toConsole = [&](const std::string& text) {
        if (consoleGone) return;
        try {
            ko::syncExecute(nullptr, [&](ko::TBase*) { manager->writeConsole(text); });
        } catch (const ko::ESyncCancelled&) {
            // the program is ending: no console any more
            consoleGone = true;
        }
    };
    // the lines go to the log a block at a time, without the last line's end
    const auto toLog = [&] {
        if (lines.log.empty()) return;
        lines.log.pop_back();
        c.log.debug(lines.log);
        lines.log.clear();
    };
    const auto handOver = [&] {
        toLog();
        if (lines.console.empty()) return;
        toConsole(lines.console);
        lines.console.clear();
    };
    int32_t code = -1;
    const std::string program = TScriptCommands::findProgram(argv[0]);
    ko::TProcess child(true);
    // a child that prints much is read in large pieces, not 4 KiB at a time
    const bool gather = child.setPipeSize(kPipeSize);
    if (!program.empty()) argv[0] = program;
    if (program.empty() || !child.start(argv)) {
        const std::string text = "shell-execute: can not start " + argv[0];
        c.log.error("%s", text.c_str());
        toConsole(text + "\r\n");
    } else {
        TLineSplitter out, err;
        std::vector<char> buffer(kReadBlock);
        const int size = int(buffer.size());
        for (;;) {
            if (stopped(c)) {
                child.kill();
                child.wait(-1);
                code = -100;
                break;
            }
            bool fromError = false;
            const int n = child.readSome(buffer.data(), size, kStopPollMs, fromError);
            if (n < 0) {
                err.flush(lines);
                out.flush(lines);
                code = child.getExitCode();
                break;
            }
            if (n == 0) {
                // quiet for a poll: what it printed shows now
                handOver();
                continue;
            }
            (fromError ? err : out).add(buffer.data(), n, lines);
            if (lines.console.size() >= kConsoleBlock ||
                (!lines.console.empty() && std::chrono::steady_clock::now() - lines.oldest >= kConsoleDelay))
                handOver();
            else if (lines.log.size() >= kLogBlock)
                toLog();
            if (gather && n < kLittleRead) std::this_thread::sleep_for(kGatherPause);
        }
        handOver();
    }
    scm::TScmString* text = nullptr;
    if (collect) {
        text = new scm::TScmString(std::string());
        if (lines.collected.capacity() <= kKeptText)
            text->text.assign(lines.collected);
        else
            text->text.swap(lines.collected);
    }
    TBlockRoom::get().exchange(lines);
    if (collect) {
        core->pushResult(scm::cons(new scm::TScmNumber(code), text));
    } else {
        core->pushResult(new scm::TScmNumber(code));
    }
}

void shellExecute(void* user, TScmCore* core, TScmEnv*, TScmBase* args) { runProgram(self(user), core, args, false); }
void readShellExecute(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    runProgram(self(user), core, args, true);
}

void plantGetId(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    const std::string id = c.host.server ? c.host.server->plantId() : std::string("EMPTY");
    core->pushResult(new scm::TScmString(TScriptCommands::plantId(id)));
}

void msgbusSendValue(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    const double value = numberArg(scm::cadr(args));
    if (c.host.server) c.host.server->sendValue(name, value);
    core->pushResult(scm::scmVoid);
}

msgbus::TPropList& serviceProperties(TScriptCommands& c, const std::string& name) {
    msgbus::TPropList* list = c.host.server ? c.host.server->serviceProperties() : nullptr;
    if (!list) throw msgbus::MsgbusException(-15, "Invalid Property Name:" + name);
    return *list;
}

void serviceGetProperty(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    msgbus::TMsgProperty* property = serviceProperties(c, name).find(name);
    TScmBase* result = scm::scmVoid;
    if (auto* b = dynamic_cast<msgbus::TBoolProp*>(property))
        result = scm::scmBool(b->get());
    else if (auto* i = dynamic_cast<msgbus::TIntProp*>(property))
        result = new scm::TScmNumber(i->get());
    else if (auto* d = dynamic_cast<msgbus::TDoubleProp*>(property))
        result = new scm::TScmNumber(d->get());
    else if (auto* t = dynamic_cast<msgbus::TProp<std::string>*>(property))
        result = new scm::TScmString(t->get());
    core->pushResult(result);
}

void serviceSetProperty(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string name = textArg(scm::car(args));
    TScmBase* value = scm::cadr(args);
    std::unique_ptr<msgbus::TParam> param;
    if (value && value->type == scm::SCM_BOOL) {
        param = std::make_unique<msgbus::TIntVar>(static_cast<scm::TScmBool*>(value)->value ? 1 : 0);
    } else if (value && value->type == scm::SCM_NUMBER) {
        // a whole number beyond the integer's range is held at its limit,
        // as every command's integer argument is
        const double x = static_cast<scm::TScmNumber*>(value)->value;
        if (x == std::floor(x))
            param = std::make_unique<msgbus::TIntVar>(intArg(value));
        else
            param = std::make_unique<msgbus::TDoubleVar>(x);
    } else if (value && value->type == scm::SCM_STRING) {
        param = std::make_unique<msgbus::TStringVar>(static_cast<scm::TScmString*>(value)->text);
    }
    if (param) serviceProperties(c, name).setByName(name, *param);
    core->pushResult(scm::scmVoid);
}

// On the script's thread: `work` runs on the main thread once the window
// takes it. While a person is asked the script waits for the answer; a stop
// of the script ends the wait, and the command then does nothing and
// answers #f. A refusal (the program ends, an update runs) is the script's
// error, as the work's own failure is.
template <scm::TScmCallback work>
void whenTaken(void* user, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScriptCommands& c = self(user);
    for (;;) {
        TWindowLife::TWorkAnswer answer;
        ko::syncExecute(
            [&](ko::TBase*) {
                if (c.host.takesWork) answer = c.host.takesWork();
                if (answer.what == TWindowLife::TWorkAnswer::take) work(user, core, env, args);
            },
            nullptr);
        if (answer.what == TWindowLife::TWorkAnswer::take) return;
        if (answer.what == TWindowLife::TWorkAnswer::refuse) throw Exception(answer.reason);
        if (stopped(c)) {
            core->pushResult(scm::scmFalse);
            return;
        }
        if (c.host.unasked)
            c.host.unasked->wait(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct TRow {
    const char* name;
    scm::TScmCallback handler;  // null: not offered yet
    int min;
    int max;
    bool main;
};

// The command table in registration order.
const TRow kRows[] = {
    {"set-page", setPage, 1, -1, true},
    {"xy-move", xyMove, 2, 2, true},
    {"open-protocol", whenTaken<openProtocol>, 0, 0, false},
    {"current-protocol", currentProtocol, 0, 0, true},
    {"is-protocol?", isProtocol, 1, 1, true},
    {"empty-protocol?", emptyProtocol, 1, 1, true},
    {"compile-protocol", compileProtocol, 1, 1, true},
    {"upload-protocol", whenTaken<uploadProtocol>, 1, 1, false},
    {"set-protocol", whenTaken<setProtocol>, 1, 1, false},
    {"protocol-load", whenTaken<loadProtocol>, 1, 1, false},
    {"load-protocol", whenTaken<loadProtocol>, 1, 1, false},
    {"start-measuring", whenTaken<startMeasuring>, 0, 0, false},
    {"wait-for-end-measuring", waitForEndMeasuring, 0, 0, false},
    {"end-measuring?", endMeasuring, 0, 0, false},
    {"set-property", setProperty, 2, 2, false},
    {"vx:set-property", vxSetProperty, 2, 2, false},
    {"vx:get-property", vxGetProperty, 1, 1, false},
    {"ask-repeat-param", askRepeatParam, 0, 0, true},
    {"wait-start", waitStart, 0, 0, true},
    {"wait-end", waitEnd, 0, 0, true},
    {"wait-progress", waitProgress, 2, 2, true},
    {"save-exp", saveExp, 1, 1, true},
    {"select-dir", selectDir, 0, 0, true},
    {"current-time", currentTime, 0, 0, true},
    {"gen-exp-name", genExpName, 2, -1, true},
    {"read-barcode", readBarcode, 0, 0, true},
    {"exp-add-image", expAddImage, 2, 2, true},
    {"exp-add-thermo", expAddThermo, 1, 1, true},
    {"web-cam-get-image", webCamGetImage, 1, 1, true},
    {"exp-save", saveExp, 1, 1, true},
    {"exp-set-pixel-ps", expSetPixelPs, 1, 1, false},
    {"set-selection-auto", setSelectionAuto, 0, 0, false},
    {"set-selection-manual", setSelectionManual, 0, 0, false},
    {"background-exclusion", backgroundExclusion, 0, 0, false},
    {"exp-analyse", expAnalyse, 0, 0, false},
    {"shapes-load", shapesLoad, 1, 1, true},
    {"vx:shapes-load", vxShapesLoad, 1, 1, true},
    {"vx:shapes-pixel-ps", vxShapesPixelPs, 0, 0, false},
    {"intervals-load", intervalsLoad, 1, 1, true},
    {"select-file", selectFile, 0, -1, true},
    {"plc-waitfor-ready", plcWaitForReady, 0, 0, false},
    {"plc-set-measure-end", plcSetMeasureEnd, 0, 0, false},
    {"plc-set-measure-busy", plcSetMeasureBusy, 0, 0, false},
    {"plc-read-word", plcReadWord, 1, 1, false},
    {"plc-write-word", plcWriteWord, 2, 2, false},
    {"plc-read-bit", plcReadBit, 2, 2, false},
    {"plc-write-bit", plcWriteBit, 3, 3, false},
    {"plc-wait-for-bit", plcWaitForBit, 3, 3, false},
    {"rfid-get-id", rfidGetId, 0, 0, false},
    {"exist-rgblucam", existRgbLucam, 0, 0, false},
    {"rgblucam-get-image", rgbLucamGetImage, 2, 2, false},
    {"save-image", saveImage, 2, 2, false},
    {"verdilux-send-via-serial", sendViaSerial, 1, 1, false},
    {"plant-get-id", plantGetId, 0, 0, false},
    {"analyse-get-value", analyseGetValue, 2, 2, false},
    {"msgbus-send-value", msgbusSendValue, 2, 2, false},
    {"shell-execute", shellExecute, 1, -1, false},
    {"read/shell-execute", readShellExecute, 1, -1, false},
    {"service:get-property", serviceGetProperty, 1, 1, false},
    {"service:set-property", serviceSetProperty, 2, 2, false},
};
static_assert(sizeof kRows / sizeof kRows[0] == 60);

}  // namespace

TScriptCommands::TScriptCommands(TScriptHost h) : host(std::move(h)) {}

TScriptCommands::~TScriptCommands() = default;

void TScriptCommands::registerPrimitives() {
    registerPrimitives(GetScriptManager()->getScript(), GetExperiment());
}

void TScriptCommands::registerPrimitives(scm::TScmScript* s, scm::TBindList* experiment) {
    script = s;
    for (const TRow& row : kRows)
        if (row.handler) s->addPrimitive(row.name, row.handler, this, row.min, row.max, row.main);
    if (experiment) s->addModule(experiment, false);
}

std::vector<std::string> TScriptCommands::registeredNames() {
    std::vector<std::string> names;
    for (const TRow& row : kRows)
        if (row.handler) names.emplace_back(row.name);
    return names;
}

std::string TScriptCommands::genExpName(const std::string& folder, const std::string& stamp,
                                        const std::string& suffix) {
    std::string s = stamp;
    for (char& ch : s)
        if (ch == '.' || ch == ' ' || ch == ':') ch = '_';
    return folder + "/Exp_" + s + (suffix.empty() ? "" : "_" + suffix) + ".tar";
}

std::string TScriptCommands::plantId(const std::string& text) {
    std::string s = text;
    for (char& ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) ch = '_';
    return s;
}

int32_t TScriptCommands::progressSeconds(double milliseconds) {
    const float ms = static_cast<float>(milliseconds);
    return ko::truncToInt32(ms * 0.001 + 1);
}

std::string TScriptCommands::findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    for (;;) {
        const size_t colon = folders.find(':', at);
        std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return {};
}

std::vector<std::string> TScriptCommands::shellArguments(scm::TScmBase* args) {
    std::vector<std::string> argv{textArg(scm::car(args))};
    for (TScmBase* rest = scm::cdr(args); rest; rest = scm::cdr(rest)) {
        TScmBase* value = scm::car(rest);
        if (value && value->type == scm::SCM_STRING) {
            argv.push_back(static_cast<scm::TScmString*>(value)->text);
        } else if (value && value->type == scm::SCM_NUMBER) {
            char text[64];
            std::snprintf(text, sizeof text, "%.15g", static_cast<scm::TScmNumber*>(value)->value);
            argv.emplace_back(text);
        } else if (value && value->type == scm::SCM_BOOL) {
            argv.emplace_back(static_cast<scm::TScmBool*>(value)->value ? "#t" : "#f");
        } else {
            argv.push_back(value ? value->toString() : std::string());
        }
    }
    return argv;
}

}  // namespace verdilux
