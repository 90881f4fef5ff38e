// Compiles a protocol text as the main program does with what Stepsmith
// hands over: the program folder's compiler, the standard include file and a
// light include file of a typical device mode.
#pragma once

#include <string>

#include "config/folders.h"
#include "protocol/opcode.h"
#include "protocol/tests/protocol_test_util.h"

namespace vxtest {

// Empty when the text compiles and its time line builds; else the reason.
inline std::string compileProtocol(const std::string& text) {
    TempDir include;
    verdilux::setProgramDir(VX_BUNDLE_DIR);
    makeIncludeDir(include.path(), typicalMode());
    verdilux::TOpcode op;
    op.setDataDir(include.path());
    op.setIncludeDir(include.path().c_str());
    std::string messages;
    op.onMessage = [&messages](std::string m) { messages += m; };
    std::string result;
    const int rc = op.runCompiler(text.c_str());
    if (rc != 0) {
        result = "compiler: " + std::to_string(rc) + " " + op.stdErr;
    } else {
        double ts = 0;
        op.parseOpcode();  // the variables, for the time step
        op.timeStep = op.getVariable("TS", ts) ? int(ts) : 10;
        messages.clear();
        if (op.parseOpcode() != 0) result = "time line: " + messages;
    }
    verdilux::setProgramDir("");
    return result;
}

}  // namespace vxtest
