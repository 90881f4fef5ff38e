// Numerix: a term compiled and evaluated on the number engine and on the
// image engine (with a few numbers, images and a frame series to work on);
// an input that starts with '<' is read as a parameter definitions document.
#include <string>
#include <vector>

#include "base/xml/xml_tree.h"
#include "fuzz/fuzz_target.h"
#include "numerix/fmtx_numerix.h"
#include "numerix/map_var.h"
#include "numerix/num_cmd.h"
#include "numerix/numerix.h"

namespace {

ko::TFloatMatrix* image(int32_t w, int32_t h, float base) {
    auto* m = new ko::TFloatMatrix(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m->set(x, y, base + float(x) - float(y) * 0.5f);
    return m;
}

template <class Engine>
void run(Engine& engine, const std::string& term) {
    try {
        engine.compile(term);
        engine.evaluate(term);
    } catch (const Exception&) {
    }
    engine.clearStack();
}

}  // namespace

VX_FUZZ_TARGET(numerix) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text[0] == '<') {
        ko::TXmlTree tree;
        tree.loadFromString(text);
        std::vector<std::string> names{"frame", "Fo", "Fm"};
        ko::TNumCmd commands;
        commands.read(names, tree);
        return;
    }

    // The engines and their function tables are made once (making them is
    // most of the cost of a small term); each input starts from the same
    // variables and an empty stack.
    static ko::TNumerix& numbers = *[] {
        auto* e = new ko::TNumerix;
        ko::TNumerix::registerDefaults(*e);
        return e;
    }();
    numbers.clearStack();
    numbers.clearVars();
    numbers.setVar("n", new ko::TDoubleVar(2.5));
    numbers.setVar("m", new ko::TDoubleVar(-4));
    run(numbers, text);

    static ko::TFMtxNumerix& images = *new ko::TFMtxNumerix;
    images.clearStack();
    images.clearVars();
    images.setVar("n", new ko::TDoubleVar(2.5));
    images.setVar("a", new ko::TFloatMtxVar(image(4, 3, 1)));
    images.setVar("b", new ko::TFloatMtxVar(image(4, 3, -2)));
    images.setVar("c", new ko::TFloatMtxVar(image(3, 4, 0)));
    auto* series = new ko::TMapVar;
    for (int i = 0; i < 3; ++i) series->add(ko::TIME(int64_t(i) * 1000000), new ko::TFloatMtxVar(image(4, 3, float(i))));
    images.setVar("frame", series);
    run(images, text);
}
