#include "gui/color_syntax.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>

#include "base/exception.h"
#include "gui/cp1252.h"
#include "gui/qt_canvas.h"

namespace ko {

namespace {

// Hands the editor's key-up and the viewport's mouse-up to the colourer.
class Filter : public QObject {
public:
    Filter(TColorSyntax* owner, QObject* parent) : QObject(parent), m_owner(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
                // the lines get their formats before they are drawn
                m_owner->colorShown();
                break;
            case QEvent::KeyPress:
            case QEvent::InputMethod:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::Drop:
                // whatever may change, select or copy the text next finds
                // every format of a new text in place, with nothing to undo
                m_owner->colorPending();
                break;
            case QEvent::KeyRelease: {
                auto* key = static_cast<QKeyEvent*>(event);
                m_owner->onKeyUp(key->key(), key->modifiers());
                break;
            }
            case QEvent::MouseButtonRelease:
                m_owner->onMouseUp(static_cast<QMouseEvent*>(event)->button());
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

    TColorSyntax* owner() const { return m_owner; }

private:
    TColorSyntax* m_owner;
};

}  // namespace

TColorSyntax::TColorSyntax() = default;

TColorSyntax::~TColorSyntax() {
    // The filter must not call a gone colourer; going, it takes its
    // connections and event filters with it.
    delete m_filter.data();
}

void TColorSyntax::addKeyword(const std::string& word, TWordStyle* style) {
    m_keywords[word] = style;
    m_parser->addKeyword(word);
}

void TColorSyntax::attach(QPlainTextEdit* control) {
    dropPending();
    m_control = control;
    m_filter = new Filter(this, control);
    control->installEventFilter(m_filter);
    control->viewport()->installEventFilter(m_filter);
    QObject::connect(control, &QPlainTextEdit::textChanged, m_filter, [this] { onChange(); });
}

void TColorSyntax::beginUpdate() {
    m_control->viewport()->setUpdatesEnabled(false);
    const QTextCursor user = m_control->textCursor();
    m_selAnchor = user.anchor();
    m_selPosition = user.position();
    // colouring changes formats only: the text stays as modified as it was
    m_wasModified = m_control->document()->isModified();
    m_cursor = QTextCursor(m_control->document());
    m_cursor.beginEditBlock();
}

void TColorSyntax::endUpdate() {
    m_cursor.endEditBlock();
    m_cursor = QTextCursor();
    QTextCursor user = m_control->textCursor();
    const int end = m_control->document()->characterCount() - 1;
    user.setPosition(std::min(m_selAnchor, end));
    user.setPosition(std::min(m_selPosition, end), QTextCursor::KeepAnchor);
    m_control->setTextCursor(user);
    m_control->document()->setModified(m_wasModified);
    m_control->viewport()->setUpdatesEnabled(true);
    m_control->viewport()->update();
}

template <class Colour>
void TColorSyntax::colouring(const std::string& text, Colour colour) {
    if (text.empty()) return;
    Watchdog watch;
    beginUpdate();
    try {
        colour(text);
    } catch (const Exception& e) {
        m_log.error("%s", e.Message.c_str());
    } catch (...) {
        m_offset = 0;
        endUpdate();
        throw;
    }
    m_offset = 0;
    endUpdate();
}

void TColorSyntax::textChanged() {
    if (Watchdog::active() || !m_control) return;
    colorPending();
    // only the caret's line: the tokens never run over a line end, and a
    // keystroke must not cost the whole text
    QTextDocument* doc = m_control->document();
    QTextBlock block = doc->findBlock(std::max(m_control->textCursor().selectionStart(), 0));
    if (!block.isValid()) block = doc->lastBlock();
    const std::string line = cp1252Lossy(block.text());
    m_offset = block.position();
    colouring(line, [this](const std::string& text) { colorRange(text, 0, int(text.size())); });
    m_offset = 0;
}

void TColorSyntax::recolor() {
    if (Watchdog::active() || !m_control) return;
    colorPending();
    colouring(cp1252Lossy(m_control->toPlainText()),
              [this](const std::string& text) { colorRange(text, 0, int(text.size())); });
}

void TColorSyntax::colorNewText() {
    if (Watchdog::active() || !m_control) return;
    dropPending();
    // the whole text is tokenized now, as ever (a token may run over a line
    // end, and a byte nobody accepts ends the colouring of all that follows);
    // only putting the formats on waits
    m_newText = true;
    m_holding = true;
    const auto done = [this] {
        m_newText = false;
        m_holding = false;
        holdBack();
    };
    try {
        recolor();
    } catch (...) {
        done();
        throw;
    }
    done();
}

void TColorSyntax::holdBack() {
    if (m_runs.empty() || !m_control) {
        m_runs.clear();
        return;
    }
    QTextDocument* doc = m_control->document();
    std::vector<int32_t> starts;
    starts.reserve(size_t(doc->blockCount()));
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) starts.push_back(b.position());
    const int64_t end = doc->characterCount() - 1;
    const auto lineOf = [&](int64_t pos) {
        return int32_t(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
    };
    // the lines each run touches, clamped to the text as applyStyle clamps
    std::vector<std::pair<int32_t, int32_t>> spans(m_runs.size(), {0, -1});
    std::vector<int32_t> offsets(starts.size() + 1, 0);
    for (size_t k = 0; k < m_runs.size(); ++k) {
        const int64_t a = std::clamp<int64_t>(m_runs[k].start, 0, end);
        const int64_t b = std::clamp<int64_t>(int64_t(m_runs[k].start) + m_runs[k].length, 0, end);
        if (a >= b) continue;
        spans[k] = {lineOf(a), lineOf(b - 1)};
        for (int32_t l = spans[k].first; l <= spans[k].second; ++l) ++offsets[size_t(l) + 1];
    }
    for (size_t l = 1; l < offsets.size(); ++l) offsets[l] += offsets[l - 1];
    // each line's runs in the order they were made: the formats of one
    // character merge in the same order as they did in a whole colouring
    m_order.assign(size_t(offsets.back()), 0);
    std::vector<int32_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t k = 0; k < m_runs.size(); ++k)
        for (int32_t l = spans[k].first; l <= spans[k].second; ++l) m_order[size_t(fill[size_t(l)]++)] = int32_t(k);
    int32_t l = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++l) {
        if (offsets[size_t(l)] == offsets[size_t(l) + 1]) continue;
        b.setUserState(int(m_lines.size()));
        m_lines.push_back({starts[size_t(l)], offsets[size_t(l)], offsets[size_t(l) + 1]});
        ++m_pendingLines;
    }
    if (m_pendingLines == 0) dropPending();
}

void TColorSyntax::dropPending() {
    // (the filter goes with the control: without it, the control is gone)
    if (m_pendingLines > 0 && m_control && m_filter) {
        for (QTextBlock b = m_control->document()->begin(); b.isValid(); b = b.next())
            if (b.userState() >= 0) b.setUserState(-1);
    }
    m_pendingLines = 0;
    m_runs = {};
    m_order = {};
    m_lines = {};
}

void TColorSyntax::colorPending() {
    if (m_pendingLines == 0 || !m_control || !m_filter) return;
    release(m_control->document()->begin(), QTextBlock());
}

void TColorSyntax::colorPending(QPlainTextEdit* control) {
    if (!control) return;
    for (QObject* child : control->children())
        if (auto* filter = dynamic_cast<Filter*>(child)) filter->owner()->colorPending();
}

void TColorSyntax::colorShown() {
    if (m_pendingLines == 0 || !m_control || !m_filter || Watchdog::active()) return;
    QTextDocument* doc = m_control->document();
    // The viewport holds no more lines than its height has room for lines
    // of the lowest style: formats change the weight and slant of the
    // editor's font, never its size.
    QWidget* viewport = m_control->viewport();
    qreal least = QFontMetricsF(doc->defaultFont(), viewport).height();
    for (const auto& [bold, italic] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        QFont font = doc->defaultFont();
        font.setBold(bold);
        font.setItalic(italic);
        least = std::min(least, QFontMetricsF(font, viewport).height());
    }
    const int lines = int(std::ceil(viewport->height() / std::max<qreal>(least, 1))) + 2;
    // the scroll bar counts lines from the top of the text
    QTextBlock first = doc->findBlockByLineNumber(m_control->verticalScrollBar()->value());
    if (!first.isValid()) first = doc->lastBlock();
    if (first.previous().isValid()) first = first.previous();
    QTextBlock last = first;
    for (int i = 0; i < lines && last.next().isValid(); ++i) last = last.next();
    release(first, last);
}

void TColorSyntax::release(QTextBlock block, QTextBlock last) {
    if (m_pendingLines == 0 || !m_control || !m_filter || Watchdog::active()) return;
    QTextDocument* doc = m_control->document();
    const Watchdog watch;
    // Formats only, as if the text had come with them: no change reaches
    // the control's listeners (a protocol would count as changed), the
    // modified flag stays, and nothing lands on the undo stack. Every way
    // to an edit passes colorPending first, so the stack is empty here; an
    // edit that came past it anyway takes the formats into its own step.
    const QSignalBlocker quiet(m_control);
    const bool modified = doc->isModified();
    const bool undo = doc->isUndoRedoEnabled();
    const bool history = doc->isUndoAvailable() || doc->isRedoAvailable();
    if (undo && !history) doc->setUndoRedoEnabled(false);
    QTextCursor c(doc);
    if (history)
        c.joinPreviousEditBlock();
    else
        c.beginEditBlock();
    const int32_t end = doc->characterCount() - 1;
    for (; block.isValid() && m_pendingLines > 0; block = block.next()) {
        const int state = block.userState();
        if (state >= 0 && state < int(m_lines.size()) && m_lines[size_t(state)].first < m_lines[size_t(state)].end) {
            TPendingLine& line = m_lines[size_t(state)];
            // the line's own characters, its line break included; the runs
            // keep their place in the line should it have moved
            const int32_t from = block.position();
            const int32_t to = std::min(from + block.length(), end);
            const int64_t shift = int64_t(from) - line.position;
            for (int32_t i = line.first; i < line.end; ++i) {
                const TRun& r = m_runs[size_t(m_order[size_t(i)])];
                const int64_t a = std::clamp<int64_t>(r.start + shift, from, to);
                const int64_t b = std::clamp<int64_t>(int64_t(r.start) + r.length + shift, from, to);
                if (a >= b) continue;
                c.setPosition(int(a));
                c.setPosition(int(b), QTextCursor::KeepAnchor);
                c.mergeCharFormat(formatOf(r.back, r.color, r.styles, r.backOnly));
            }
            line.first = line.end;
            --m_pendingLines;
        }
        if (state >= 0) block.setUserState(-1);
        if (block == last) break;
    }
    c.endEditBlock();
    if (undo && !history) doc->setUndoRedoEnabled(true);
    doc->setModified(modified);
    if (m_pendingLines == 0) dropPending();
}

const TWordStyle* TColorSyntax::getStyle(int8_t kind, const std::string& token) {
    (void)kind;
    (void)token;
    return &m_default;
}

void TColorSyntax::colorRange(const std::string& text, int first, int last) {
    // neighbouring tokens of one style take it in one step (the gap between
    // them is blank): a whole text costs a format change per run, not per
    // token
    int runStart = 0;
    int runEnd = 0;
    const TWordStyle* runStyle = nullptr;
    const auto flush = [&] {
        // a text just set carries the plain style already
        const bool plain = runStyle && runStyle->Color == m_default.Color && runStyle->Styles == 0;
        if (runStyle && !(m_newText && plain))
            applyStyle(runStart, runEnd - runStart, clWhite, runStyle->Color, runStyle->Styles);
        runStyle = nullptr;
    };
    int a = first;
    while (a <= last) {
        int length = 0;
        const int8_t kind = m_parser->next(text, a, length);
        if (kind == TOKEN_END || kind == TOKEN_NONE) break;
        const TWordStyle* style = getStyle(kind, m_parser->getToken());
        const bool sameRun = runStyle && style->Color == runStyle->Color && style->Styles == runStyle->Styles &&
                             std::all_of(text.begin() + runEnd, text.begin() + a,
                                         [](char c) { return c == ' ' || c == '\t'; });
        if (!sameRun) {
            flush();
            runStart = a;
            runStyle = style;
        }
        runEnd = a + length;
        a += std::max(length, 1);
    }
    flush();
}

const QTextCharFormat& TColorSyntax::formatOf(TColor back, TColor color, TFontStyles styles, bool backOnly) {
    if (backOnly) {
        color = 0;
        styles = 0;
    }
    auto [it, added] = m_formats.try_emplace({back, color, styles, backOnly});
    QTextCharFormat& format = it->second;
    if (added && backOnly) {
        format.setBackground(toQColor(back));
    } else if (added) {
        format.setForeground(toQColor(color));
        format.setBackground(toQColor(back));
        format.setFontWeight(styles & fsBold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(styles & fsItalic);
    }
    return format;
}

void TColorSyntax::applyStyle(int start, int length, TColor back, TColor color, TFontStyles styles) {
    if (m_holding) {
        m_runs.push_back({int32_t(start + m_offset), int32_t(length), back, color, styles, false});
        return;
    }
    const QTextCharFormat& format = formatOf(back, color, styles, false);
    QTextCursor c = m_cursor.isNull() ? QTextCursor(m_control->document()) : m_cursor;
    const int end = m_control->document()->characterCount() - 1;
    start += m_offset;
    c.setPosition(std::clamp(start, 0, end));
    c.setPosition(std::clamp(start + length, 0, end), QTextCursor::KeepAnchor);
    c.mergeCharFormat(format);
}

void TColorSyntax::setBackColor(int start, int length, TColor color) {
    if (m_holding) {
        m_runs.push_back({int32_t(start + m_offset), int32_t(length), color, 0, 0, true});
        return;
    }
    const QTextCharFormat& format = formatOf(color, 0, 0, true);
    QTextCursor c = m_cursor.isNull() ? QTextCursor(m_control->document()) : m_cursor;
    const int end = m_control->document()->characterCount() - 1;
    start += m_offset;
    c.setPosition(std::clamp(start, 0, end));
    c.setPosition(std::clamp(start + length, 0, end), QTextCursor::KeepAnchor);
    c.mergeCharFormat(format);
}

void TColorSyntax::onChange() {
    // a change that came past the guards (the adapter's and the events'):
    // the rest of a new text first, then the caret's line as ever
    colorPending();
    textChanged();
}

void TColorSyntax::onKeyUp(int key, Qt::KeyboardModifiers shift) {
    colorPending();
    if ((shift & Qt::ControlModifier) && key == Qt::Key_V) recolor();
    switch (key) {
        case Qt::Key_End:
        case Qt::Key_Home:
        case Qt::Key_Left:
        case Qt::Key_Up:
        case Qt::Key_Right:
        case Qt::Key_Down:
            textChanged();
            break;
        default:
            break;
    }
}

void TColorSyntax::onMouseUp(Qt::MouseButton button) {
    colorPending();
    if (button == Qt::LeftButton) textChanged();
}

}  // namespace ko
