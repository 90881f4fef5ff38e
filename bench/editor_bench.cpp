// The protocol editor (the Qt editor adapter with the protocol colouring on
// an offscreen QPlainTextEdit):
//
// - ProtocolKeystroke: one typed character in the middle of a 5,000-line
//   protocol ("ours") beside the same keystroke in a 50-line one: only the
//   caret's line is coloured again, so the long text should stay within
//   1.5 times the short one.
// - ProtocolLoad: 5,000 lines set as a whole through the adapter, coloured
//   ("ours"), beside a plain setPlainText of the same text without
//   colouring: within 3 times. The lines off the screen get their formats
//   later (gui/color_syntax.h): at the first key or click at the latest.
// - ProtocolFirstKey: the same load followed by the first keystroke, which
//   puts those formats on, beside setPlainText and the same keystroke
//   without colouring; no aim, it shows what the load left for later.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <cstdlib>
#include <string>

#include "gui/text_editor.h"
#include "protocol/gui/protocol_syntax.h"

namespace {

void ensureApplication() {
    static QApplication* app = nullptr;
    if (app) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "editor_bench";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

// A protocol of that many lines: statements, comments, macros and events.
std::string protocolText(int lines) {
    std::string text = "include default.inc\ninclude light.inc\nTS=20ms\nShutter=2\n";
    for (int i = 4; i < lines; ++i) {
        switch (i % 4) {
            case 0: text += "<" + std::to_string(i) + "s>=>SI_Flash(20), mflash ; step " + std::to_string(i) + "\n"; break;
            case 1: text += "Act" + std::to_string(i) + "=" + std::to_string(i % 100) + "\n"; break;
            case 2: text += "; a comment about the lights of step " + std::to_string(i) + "\n"; break;
            default: text += "<" + std::to_string(i) + ".5s..." + std::to_string(i + 1) + "s every 20ms>=>mflash\n"; break;
        }
    }
    return text;
}

// One typed "a" at the caret, as the editor gets it.
void typeA(QPlainTextEdit& edit) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&edit, &release);
    QApplication::processEvents();
}

// The caret at the end of the middle line.
void caretToMiddle(QPlainTextEdit& edit, int lines) {
    QTextCursor caret(edit.document()->findBlockByNumber(lines / 2));
    caret.movePosition(QTextCursor::EndOfBlock);
    edit.setTextCursor(caret);
    edit.setFocus();
}

void keystrokes(benchmark::State& state, int lines) {
    ensureApplication();
    QPlainTextEdit edit;
    edit.resize(600, 400);
    edit.show();
    verdilux::TProtocolSyntax syntax;
    verdilux::TQtTextEditor editor(&edit);
    editor.setSyntax(&syntax);
    editor.setText(protocolText(lines));
    QApplication::processEvents();
    caretToMiddle(edit, lines);
    // the first key puts on what the load held back (row ProtocolFirstKey);
    // the keystrokes timed here are those after it
    typeA(edit);
    for (auto _ : state) typeA(edit);
    benchmark::DoNotOptimize(edit.document()->characterCount());
}

void BM_ProtocolKeystroke_ours(benchmark::State& state) { keystrokes(state, 5000); }
BENCHMARK(BM_ProtocolKeystroke_ours)->Name("ProtocolKeystroke/ours")->Unit(benchmark::kMicrosecond);

void BM_ProtocolKeystroke_50lines(benchmark::State& state) { keystrokes(state, 50); }
BENCHMARK(BM_ProtocolKeystroke_50lines)->Name("ProtocolKeystroke/50lines")->Unit(benchmark::kMicrosecond);

void BM_ProtocolLoad_ours(benchmark::State& state) {
    ensureApplication();
    const std::string text = protocolText(5000);
    verdilux::TProtocolSyntax syntax;
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 400);
        edit.show();
        verdilux::TQtTextEditor editor(&edit);
        editor.setSyntax(&syntax);
        editor.setText(text);
        QApplication::processEvents();
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
BENCHMARK(BM_ProtocolLoad_ours)->Name("ProtocolLoad/ours")->Unit(benchmark::kMillisecond);

void BM_ProtocolLoad_setPlainText(benchmark::State& state) {
    ensureApplication();
    const QString text = QString::fromStdString(protocolText(5000));
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 400);
        edit.show();
        edit.setPlainText(text);
        QApplication::processEvents();
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
BENCHMARK(BM_ProtocolLoad_setPlainText)->Name("ProtocolLoad/setPlainText")->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_ProtocolFirstKey_ours(benchmark::State& state) {
    ensureApplication();
    const std::string text = protocolText(5000);
    verdilux::TProtocolSyntax syntax;
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 400);
        edit.show();
        verdilux::TQtTextEditor editor(&edit);
        editor.setSyntax(&syntax);
        editor.setText(text);
        QApplication::processEvents();
        caretToMiddle(edit, 5000);
        typeA(edit);
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
BENCHMARK(BM_ProtocolFirstKey_ours)->Name("ProtocolFirstKey/ours")->Unit(benchmark::kMillisecond);

void BM_ProtocolFirstKey_setPlainText(benchmark::State& state) {
    ensureApplication();
    const QString text = QString::fromStdString(protocolText(5000));
    for (auto _ : state) {
        QPlainTextEdit edit;
        edit.resize(600, 400);
        edit.show();
        edit.setPlainText(text);
        QApplication::processEvents();
        caretToMiddle(edit, 5000);
        typeA(edit);
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}
BENCHMARK(BM_ProtocolFirstKey_setPlainText)->Name("ProtocolFirstKey/setPlainText")->Unit(benchmark::kMillisecond);

}  // namespace
