// Runs script files one after the other as one program (a run's
// definitions are its own) and prints the value of the last expression of
// the last file: the whole-process side of the interpreter benchmarks. "make-vector" is added here, as the script
// dialect has none.
#include <cstdio>
#include <string>

#include "base/exception.h"
#include "base/stream.h"
#include "scheme/core.h"
#include "scheme/script.h"
#include "scheme/vector.h"

namespace {

void makeVector(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    auto* v = new scm::TScmVector();
    v->items.assign(size_t(scm::asNumber(scm::car(args))->value), scm::cadr(args));
    core->pushResult(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    try {
        scm::TScmScript script;
        script.addPrimitive("make-vector", makeVector, nullptr, 2, 2, false);
        std::string text;
        for (int i = 1; i < argc; ++i) text += ko::fileToString(argv[i]) + "\n";
        scm::TScmBase* value = script.eval(text);
        std::printf("%s\n", value ? value->toString().c_str() : "");
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
