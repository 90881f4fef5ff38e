// Loading a 9.4 MB "/data.xml"-like document into a tree, as a whole
// process (bench/tools/xml_load), beside `xmllint --stream --noout` of the
// same file. Run with bench/ratios, which interleaves the two and repeats.
#include <benchmark/benchmark.h>

#include <string>

#include "base/stream.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "bench_process.h"

namespace {

constexpr int kFrames = 56000;

const std::string& document() {
    static const vxtest::TempDir scratch;  // removed when the program ends
    static const std::string path = [] {
        const std::string p = scratch.path() + "/data.xml";
        ko::TXmlTree tree;
        auto* prolog = new ko::TXmlProlog;
        prolog->attributes().add(new ko::TXmlAttr("version", "1.0"));
        prolog->attributes().add(new ko::TXmlAttr("encoding", "utf-8"));
        tree.add(prolog);
        auto* root = new ko::TXmlNode("FSDATA", "");
        tree.add(root);
        auto* camera = new ko::TXmlNode("CAMERA0", "");
        root->add(camera);
        for (int i = 0; i < kFrames; ++i) {
            auto* f = new ko::TXmlNode("FRAME", "");
            f->attributes().add(new ko::TXmlAttr("index", i));
            f->attributes().add(new ko::TXmlAttr("time", i * 0.04));
            f->attributes().add(new ko::TXmlAttr("shutter", 120));
            f->attributes().add(new ko::TXmlAttr("name", "frame & \"light\" <" + std::to_string(i) + ">"));
            f->add(new ko::TXmlNode("EVENT", "saturation pulse"));
            camera->add(f);
        }
        ko::TFStream out(p, "w");
        const std::string text = tree.toString();
        out.write(text.data(), int32_t(text.size()));
        return p;
    }();
    return path;
}

void ours(benchmark::State& state) {
    const std::string expected = std::to_string(3 + 2 * kFrames);  // declaration, root, camera, frames, events
    for (auto _ : state)
        if (vxbench::firstLine(vxbench::runChecked(state, {VX_BENCH_BIN_DIR "/xml_load", document()})) != expected &&
            !state.error_occurred())
            state.SkipWithError("unexpected node count");
}

void xmllint(benchmark::State& state) {
    for (auto _ : state) vxbench::runChecked(state, {"/usr/bin/xmllint", "--stream", "--noout", document()});
}

}  // namespace

BENCHMARK(ours)->Name("XmlTree9MB/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(xmllint)->Name("XmlTree9MB/xmllint")->Unit(benchmark::kMillisecond)->UseManualTime();
