// 10^5 lines of "display" output written through the script manager's
// console (`writeConsole` into the Qt console adapter over an offscreen
// QPlainTextEdit), beside appending the same lines to a plain
// QPlainTextEdit: the console appends at its end (never rewrites the whole
// text), so it should stay within 1.5 times the plain append.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <cstdlib>

#include "gui/text_editor.h"
#include "scripting/script_manager.h"

namespace {

constexpr int kLines = 100000;

// One offscreen application for the whole program, left to the process's
// end (destroyed among the static objects, it would outlive Qt's own).
void ensureApplication() {
    static QApplication* app = nullptr;
    if (app) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "console_bench";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

void BM_Console100k_ours(benchmark::State& state) {
    ensureApplication();
    verdilux::TScriptManager manager("/nonexistent");
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 300);
        edit.show();
        verdilux::TQtTextEditor console(&edit);
        manager.setControls(nullptr, &console);
        // what (display "x" 1) writes
        for (int i = 0; i < kLines; ++i) manager.writeConsole("\"x\" 1 \r\n");
        QApplication::processEvents();
        manager.setControls(nullptr, nullptr);
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
BENCHMARK(BM_Console100k_ours)->Name("Console100k/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Console100k_plain(benchmark::State& state) {
    ensureApplication();
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 300);
        edit.show();
        for (int i = 0; i < kLines; ++i) edit.appendPlainText(QStringLiteral("\"x\" 1 "));
        QApplication::processEvents();
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
BENCHMARK(BM_Console100k_plain)->Name("Console100k/plain")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
