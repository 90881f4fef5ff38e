// Syntax colouring of an editor while the user types: after each change the
// line under the caret is tokenized again and every token takes the colour
// and font style of its kind or keyword; a paste (Ctrl+V) colours the whole
// text. Derived colourers (the protocol and Scheme editors) supply the
// tokenizer, the keywords with their styles and the style of each kind.
//
// The editor's text is Unicode; the tokenizer reads Windows-1252 bytes. One
// byte stands for each UTF-16 unit ('?' where there is none), so a token's
// byte position is its position in the editor.
//
// A text just set (a file loaded) is tokenized whole at once, but its
// formats go onto a line only when the line is about to be drawn: a long
// protocol opens as fast as its first screen. The rest goes on before
// anything can change, select or copy the text (a key, a mouse button, a
// drop, the context menu, a line edited through the adapter) and whenever
// someone asks with colorPending, so every reader and every edit sees the
// formats a whole colouring would have left.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/canvas.h"
#include "base/logger.h"
#include "base/object.h"
#include "base/parser.h"

namespace ko {

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

struct TWordStyle {
    TWordStyle(TColor color = clBlack, TFontStyles styles = 0) : Color(color), Styles(styles) {}
    TColor Color;
    TFontStyles Styles;  // bold and italic are applied
};

// Marks a colouring in progress, for every colourer: the change
// notifications that the colouring's own formatting causes are ignored.
class Watchdog {
public:
    Watchdog() { s_colouring = true; }
    ~Watchdog() { s_colouring = false; }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    static bool active() { return s_colouring; }

private:
    static inline bool s_colouring = false;
};

class TColorSyntax : public TBase {
public:
    TColorSyntax();
    ~TColorSyntax() override;

    // Requires the tokenizer; the style stays the caller's.
    void addKeyword(const std::string& word, TWordStyle* style);
    // Colours on the editor's changes, on the caret keys, on Ctrl+V and on
    // a left click from now on. The editor must not outlive the colourer
    // unattached: destroy the editor first or with it.
    void attach(QPlainTextEdit* control);

    // Drawing off and the user's selection saved; endUpdate restores both.
    void beginUpdate();
    void endUpdate();
    // Colours the whole text.
    void recolor();
    // The same for a text just set, whose characters have no format yet:
    // the plain style is not applied again. The formats are held back and
    // go onto the lines as they are shown (see the top of this file).
    void colorNewText();
    // Puts on every format a new text still holds back; a reader of the
    // document's formats calls it first. The static form does it for the
    // colourer attached to the control, if there is one.
    void colorPending();
    static void colorPending(QPlainTextEdit* control);
    // The same for the lines the control's viewport shows (a line's worth
    // more at either end); it runs before each paint of the viewport.
    void colorShown();
    // Forgets what is held back: the text it belongs to is being replaced.
    void dropPending();
    // Lines whose formats are still held back.
    int pendingLines() const { return m_pendingLines; }

    // Colours the line under the caret.
    virtual void textChanged();
    // The base gives the default style (black, plain) for every kind.
    virtual const TWordStyle* getStyle(int8_t kind, const std::string& token);
    // Colours the tokens from `first` while they start at or before `last`;
    // a token no recognizer accepts ends the colouring there.
    virtual void colorRange(const std::string& text, int first, int last);

    void applyStyle(int start, int length, TColor back, TColor color, TFontStyles styles);
    // Background only (a derived colourer marks matching brackets with it).
    void setBackColor(int start, int length, TColor color);

    void onChange();
    void onKeyUp(int key, Qt::KeyboardModifiers shift);
    void onMouseUp(Qt::MouseButton button);

protected:
    // The start of the user's selection, as beginUpdate saved it.
    int savedSelStart() const { return std::min(m_selAnchor, m_selPosition); }

    std::unique_ptr<TParser> m_parser;
    std::map<std::string, TWordStyle*> m_keywords;
    QPlainTextEdit* m_control = nullptr;
    TWordStyle m_default;

private:
    // Runs a colouring between beginUpdate and endUpdate, logging the
    // library's exceptions; true when the text was not empty.
    template <class Colour>
    void colouring(const std::string& text, Colour colour);

    // A format colorNewText holds back: applyStyle's, or setBackColor's
    // (the background alone).
    struct TRun {
        int32_t start;
        int32_t length;
        TColor back;
        TColor color;
        TFontStyles styles;
        bool backOnly;
    };
    // The runs of one line, as m_order[first, end); `position` is where the
    // line began when the text was set. A line's user state indexes it.
    struct TPendingLine {
        int32_t position;
        int32_t first;
        int32_t end;
    };
    // The character format of a style, made once.
    const QTextCharFormat& formatOf(TColor back, TColor color, TFontStyles styles, bool backOnly);
    // Files the runs colorNewText noted under the lines they touch.
    void holdBack();
    // Puts the held-back formats of the lines from `first` up to `last`
    // (invalid: the end) onto the document.
    void release(QTextBlock first, QTextBlock last);

    // where the coloured text begins in the document (a line of it while
    // the caret's line is coloured)
    int m_offset = 0;
    bool m_newText = false;
    bool m_holding = false;  // applyStyle and setBackColor note runs
    std::vector<TRun> m_runs;
    std::vector<int32_t> m_order;  // run indexes, line after line
    std::vector<TPendingLine> m_lines;
    int m_pendingLines = 0;
    std::map<std::tuple<TColor, TColor, TFontStyles, bool>, QTextCharFormat> m_formats;
    int m_selAnchor = 0;
    int m_selPosition = 0;
    bool m_wasModified = false;
    QTextCursor m_cursor;  // formats during an update, as one edit block
    QPointer<QObject> m_filter;  // owned by the editor; gone with it
    Logger m_log{"TColorSyntax"};
};

}  // namespace ko
