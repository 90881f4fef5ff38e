// The protocol compiler on protocol text, with the shipped "default.inc" and
// a sample "light.inc" in its include folder, under a time budget (a protocol
// that repeats for long is stopped, not reported). A compiled protocol's
// records are then read as the program reads them, and its check points go
// to an experiment as a camera reports them at the end of a measurement.
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/factory.h"
#include "base/sync.h"
#include "base/thread.h"
#include "experiment/exp_data.h"
#include "fuzz/fuzz_target.h"
#include "protocol/compiler/lib/protocol_compiler.h"
#include "protocol/opcode.h"

namespace {

constexpr auto kBudget = std::chrono::milliseconds(50);

std::string readSource(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The include folder: the scratch folder, the two files written once.
const std::string& includeDir() {
    static const std::string dir = [] {
        const std::string src = std::string(vxfuzz::corpusDir()) + "/../../protocol/compiler/";
        for (const char* f : {"include/default.inc", "protocols/light.inc"}) {
            const std::string text = readSource(src + f);
            if (text.empty()) vxfuzz::fail(std::string("protocol_text: cannot read ") + src + f);
            const std::string name = std::string(f).substr(std::string(f).find('/') + 1);
            vxfuzz::writeScratch(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        }
        return vxfuzz::scratchDir();
    }();
    return dir;
}

void recordCheckpoints(const verdilux::TOpcode& opcode) {
    if (opcode.getStrings().empty()) return;
    static const bool ready = [] {
        ko::initSync();
        ko::initThreads();
        verdilux::registerDocumentClasses();
        return true;
    }();
    (void)ready;
    verdilux::TExpData document;
    verdilux::TCameraCallback sink;
    document.getSink(sink);
    sink.onMeasureStart();
    for (const verdilux::TVxString* c : opcode.getStrings()) sink.onMeasureCheckpoint(c->value, c->name);
    sink.onMeasureEnd(0);
}

}  // namespace

VX_FUZZ_TARGET(protocol_text) {
    const std::string& dir = includeDir();
    std::string records;
    try {
        records = protocolc::compileText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.p", dir,
                                         protocolc::Clock::now() + kBudget);
    } catch (const protocolc::TCompileError&) {
        return;  // refused with a message
    }
    verdilux::TOpcode opcode;
    opcode.timeStep = 100;  // a coarse grid keeps the step tables small
    opcode.stream.assign(records.begin(), records.end());
    if (opcode.parseOpcode() == 0) recordCheckpoints(opcode);
}
