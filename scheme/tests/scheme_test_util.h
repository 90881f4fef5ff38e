// Helpers of the interpreter's tests: one facade for the whole test program
// (as in the running program), scripts run to their printed result, and
// error messages cut down to the error itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheme/core.h"
#include "scheme/env.h"
#include "scheme/func.h"
#include "scheme/script.h"

namespace scmtest {

inline scm::TScmScript& script() {
    static scm::TScmScript* s = new scm::TScmScript();
    return *s;
}

// The printed value of the script's last expression, or "error: " and the
// message of the error without the trace before it.
inline std::string run(const std::string& text) {
    try {
        scm::TScmBase* v = script().eval(text);
        return v ? v->toString() : std::string("<null>");
    } catch (const Exception& e) {
        std::string m = e.Message;
        size_t p = m.rfind("\r\n ");
        if (p != std::string::npos) m = m.substr(p + 3);
        else if (!m.empty() && m[0] == ' ') m = m.substr(1);
        return "error: " + m;
    }
}

// Full message of the error a script raises ("" when it runs through).
inline std::string errorOf(const std::string& text) {
    try {
        script().eval(text);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "";
}

// What the script writes to standard output, followed by "=> " and its value.
inline std::string runPrinted(const std::string& text) {
    testing::internal::CaptureStdout();
    std::string v = run(text);
    std::string out = testing::internal::GetCapturedStdout();
    return out + "=> " + v;
}

struct Case {
    const char* script;
    const char* expected;
};

}  // namespace scmtest
