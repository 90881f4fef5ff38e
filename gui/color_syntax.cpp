#include "gui/color_syntax.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>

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
        if (event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            m_owner->onKeyUp(key->key(), key->modifiers());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_owner->onMouseUp(static_cast<QMouseEvent*>(event)->button());
        }
        return QObject::eventFilter(watched, event);
    }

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
    colouring(cp1252Lossy(m_control->toPlainText()),
              [this](const std::string& text) { colorRange(text, 0, int(text.size())); });
}

void TColorSyntax::colorNewText() {
    m_newText = true;
    try {
        recolor();
    } catch (...) {
        m_newText = false;
        throw;
    }
    m_newText = false;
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

void TColorSyntax::applyStyle(int start, int length, TColor back, TColor color, TFontStyles styles) {
    QTextCharFormat format;
    format.setForeground(toQColor(color));
    format.setBackground(toQColor(back));
    format.setFontWeight(styles & fsBold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(styles & fsItalic);
    QTextCursor c = m_cursor.isNull() ? QTextCursor(m_control->document()) : m_cursor;
    const int end = m_control->document()->characterCount() - 1;
    start += m_offset;
    c.setPosition(std::clamp(start, 0, end));
    c.setPosition(std::clamp(start + length, 0, end), QTextCursor::KeepAnchor);
    c.mergeCharFormat(format);
}

void TColorSyntax::setBackColor(int start, int length, TColor color) {
    QTextCharFormat format;
    format.setBackground(toQColor(color));
    QTextCursor c = m_cursor.isNull() ? QTextCursor(m_control->document()) : m_cursor;
    const int end = m_control->document()->characterCount() - 1;
    start += m_offset;
    c.setPosition(std::clamp(start, 0, end));
    c.setPosition(std::clamp(start + length, 0, end), QTextCursor::KeepAnchor);
    c.mergeCharFormat(format);
}

void TColorSyntax::onChange() { textChanged(); }

void TColorSyntax::onKeyUp(int key, Qt::KeyboardModifiers shift) {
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
    if (button == Qt::LeftButton) textChanged();
}

}  // namespace ko
