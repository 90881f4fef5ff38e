// numerix-eval: a developer's look into the formula engine. Each argument is
// a term evaluated, in order, on one engine with the standard table, so a
// later term sees the variables an earlier one assigned:
//
//   numerix-eval "x = 2 * 3" "x + 1"
//
// For each term it prints the postfix form and the value the term leaves.
#include <cstdio>
#include <string>

#include "base/text.h"
#include "numerix/numerix.h"

namespace {

std::string describe(ko::TNumerixVar* v) {
    if (auto* d = dynamic_cast<ko::TDoubleVar*>(v)) return ko::formatGeneral(d->value);
    if (auto* s = dynamic_cast<ko::TStrVar*>(v)) return "\"" + s->value + "\"";
    return v->toString() + " (" + v->typeName() + ")";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: numerix-eval TERM [TERM...]\n");
        return 2;
    }
    ko::TNumerix engine;
    ko::TNumerix::registerDefaults(engine);
    for (int i = 1; i < argc; ++i) {
        const std::string term = argv[i];
        try {
            std::printf("postfix: %s\n", engine.compile(term).c_str());
            engine.evaluate(term);
            ko::TNumerixVar* result = nullptr;
            if (ko::popValue(engine.stack(), result)) {
                std::printf("value: %s\n", describe(result).c_str());
                result->release();
            } else {
                std::printf("value: none\n");
            }
        } catch (const Exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "error: %s\n", e.Message.c_str());
            return 1;
        }
    }
    return 0;
}
