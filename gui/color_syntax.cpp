#include "gui/color_syntax.h"

#include <QKeyEvent>
#include <QMouseEvent>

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
void TColorSyntax::colouring(Colour colour) {
    if (Watchdog::active() || !m_control) return;
    const std::string text = cp1252Lossy(m_control->toPlainText());
    if (text.empty()) return;
    Watchdog watch;
    beginUpdate();
    try {
        colour(text);
    } catch (const Exception& e) {
        m_log.error("%s", e.Message.c_str());
    } catch (...) {
        endUpdate();
        throw;
    }
    endUpdate();
}

void TColorSyntax::textChanged() {
    colouring([this](const std::string& text) {
        const int length = int(text.size());
        int caret = std::max(m_control->textCursor().selectionStart(), 0);
        if (caret >= length) caret = length - 1;
        int first = caret;
        while (first > 0 && text[size_t(first)] != '\n') --first;
        int last = caret;
        while (last < length && text[size_t(last)] != '\n') ++last;
        colorRange(text, first, last);
    });
}

void TColorSyntax::recolor() {
    colouring([this](const std::string& text) { colorRange(text, 0, int(text.size())); });
}

const TWordStyle* TColorSyntax::getStyle(int8_t kind, const std::string& token) {
    (void)kind;
    (void)token;
    return &m_default;
}

void TColorSyntax::colorRange(const std::string& text, int first, int last) {
    int a = first;
    while (a <= last) {
        int length = 0;
        const int8_t kind = m_parser->next(text, a, length);
        if (kind == TOKEN_END || kind == TOKEN_NONE) return;
        const TWordStyle* style = getStyle(kind, m_parser->getToken());
        applyStyle(a, length, clWhite, style->Color, style->Styles);
        a += std::max(length, 1);
    }
}

void TColorSyntax::applyStyle(int start, int length, TColor back, TColor color, TFontStyles styles) {
    QTextCharFormat format;
    format.setForeground(toQColor(color));
    format.setBackground(toQColor(back));
    format.setFontWeight(styles & fsBold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(styles & fsItalic);
    QTextCursor c = m_cursor.isNull() ? QTextCursor(m_control->document()) : m_cursor;
    const int end = m_control->document()->characterCount() - 1;
    c.setPosition(std::clamp(start, 0, end));
    c.setPosition(std::clamp(start + length, 0, end), QTextCursor::KeepAnchor);
    c.mergeCharFormat(format);
}

void TColorSyntax::setBackColor(int start, int length, TColor color) {
    QTextCharFormat format;
    format.setBackground(toQColor(color));
    QTextCursor c = m_cursor.isNull() ? QTextCursor(m_control->document()) : m_cursor;
    const int end = m_control->document()->characterCount() - 1;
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
