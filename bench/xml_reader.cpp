// Loading a 10 MB "/data.xml"-like document beside `xmllint --noout` of
// the same file, and writing it back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"

namespace {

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
        for (int i = 0; camera->count() < 60000; ++i) {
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

void BM_LoadFromFile(benchmark::State& state) {
    const int64_t bytes = int64_t(std::filesystem::file_size(document()));
    for (auto _ : state) {
        ko::TXmlTree tree;
        tree.loadFromFile(document());
        benchmark::DoNotOptimize(tree.count());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_XmllintNoout(benchmark::State& state) {
    const int64_t bytes = int64_t(std::filesystem::file_size(document()));
    const std::string command = "xmllint --noout '" + document() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("xmllint failed");
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_WriteToString(benchmark::State& state) {
    ko::TXmlTree tree;
    tree.loadFromFile(document());
    for (auto _ : state) benchmark::DoNotOptimize(tree.toString().size());
}

}  // namespace

BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmllintNoout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteToString)->Unit(benchmark::kMillisecond);
