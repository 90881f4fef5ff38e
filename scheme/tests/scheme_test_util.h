// Helpers of the interpreter's tests: one facade for the whole test program
// (as in the running program), scripts run to their printed result, error
// messages cut down to the error itself, and texts parsed without running.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scheme/core.h"
#include "scheme/env.h"
#include "scheme/func.h"
#include "scheme/reader.h"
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

// The first expression of the text, parsed but not run.
inline scm::TScmBase* parse(const std::string& text) {
    ko::TStringReader reader(text);
    scm::TScmParser parser;
    return parser.read(reader);
}

// The message of the error f raises ("" when it runs through).
inline std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "";
}

struct Case {
    const char* script;
    const char* expected;
};

}  // namespace scmtest
