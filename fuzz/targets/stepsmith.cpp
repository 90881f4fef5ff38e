// Stepsmith's protocol wizards: a wizard file parsed, laid out as its dialog
// would be and expanded into protocol text with the values it defines (the
// expansion runs the expression evaluator on every condition and every
// %expression%); the file's first line is also evaluated as an expression
// over its variables.
#include <string>

#include "fuzz/fuzz_target.h"
#include "tools/stepsmith/evaluator.h"
#include "tools/stepsmith/wzd_file.h"

VX_FUZZ_TARGET(stepsmith) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        TEvaluator eval;
        eval.setVariable(new TDoubleVar("x", 2.5));
        eval.setVariable(new TIntVar("n", 3));
        eval.setVariable(new TBoolVar("b", true));
        try {
            eval.evaluate(text.substr(0, text.find('\n')));
            (void)eval.resultAsDouble();
        } catch (const Exception&) {
        }
    }
    TWzdFile file("fuzz.wzd");
    file.parseText(text);
    TWzdMetrics metrics;
    metrics.textWidth = [](const std::string& s) { return int32_t(s.size()) * 6; };
    (void)layoutWizard(file.groups(), file.title(), metrics);
    file.generate();
    (void)file.outputText();
}
