/*
 * Walks the widget tree under a window depth first and adds a line to one shared vector for each
 * misfit it meets. The window's own text is checked first; then the unhidden children of each
 * parent are held against the parent's rectangle and against one another, and their texts and tabs
 * are measured. Needs come from fonts, size hints and the widget's style, and are compared with
 * the sizes the widgets have at that moment, so layouts must have been applied before the call.
 */
#include "gui/layout_check.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace ko {

namespace {

// Qt's own parts of a widget (a scroll area's viewport and bars, a tab
// widget's bar and stack, a spin box's edit): placed by their widget.
bool isPart(const QWidget* w) {
    // The last test asks about the parent: a direct child of a tab bar counts as a part whatever
    // its own name or type.
    return w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QSizeGrip*>(w) ||
           qobject_cast<const QTabBar*>(w->parentWidget());
}

// A scrolled area's content may be larger than the window onto it.
bool scrolls(const QWidget* parent) { return parent->objectName() == QLatin1String("qt_scrollarea_viewport"); }

// Builds the path from the widget upwards, setting each ancestor in front; one without an object
// name appears by its class. An unnamed QLabel in "Box" in "Form" grows from "QLabel" to
// "Box/QLabel" to "Form/Box/QLabel".
std::string nameOf(const QWidget* w, const QWidget* window) {
    std::string path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        const QString own = p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName();
        path = own.toStdString() + (path.empty() ? "" : "/" + path);
        if (p == window) break;
    }
    return path;
}

std::string size(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The text as shown: "&&" is one ampersand, a single one marks the shortcut.
QString shown(QString text, bool mnemonic) {
    if (!mnemonic) return text;
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // Steps over the ampersand and takes the next character unseen, so "&File" gives "File"
        // and "A && B" gives "A & B". One at the very end marks nothing and stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Width and height of a (possibly multi-line or rich) text in a font.
QSize textSize(const QString& text, const QFont& font, bool rich) {
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(font);
        // The document's default margin would otherwise count as part of the text.
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        return QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    }
    const QFontMetrics fm(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
    // With a font height of 15 and a line spacing of 17, three lines need 15 + 2 * 17 = 49.
    return QSize(width, fm.height() + int(lines.size() - 1) * fm.lineSpacing());
}

// Each kind of control has its own branch, which returns when done, so a widget adds one fault at
// most.
void checkText(const QWidget* w, const QWidget* window, std::vector<std::string>& faults) {
    const auto fault = [&](const QString& text, const QSize& need, const QSize& room) {
        faults.push_back(nameOf(w, window) + ": text \"" + text.toStdString() + "\" needs " + std::to_string(need.width()) +
                         "x" + std::to_string(need.height()) + " px, has " + std::to_string(room.width()) + "x" +
                         std::to_string(room.height()));
    };
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) return;
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        // In a plain label an ampersand marks a shortcut only if there is a buddy; otherwise it is
        // drawn and must be measured.
        const QString text = rich ? label->text() : shown(label->text(), label->buddy() != nullptr);
        QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->indent() > 0) room.setWidth(room.width() - label->indent());
        QSize need = textSize(text, label->font(), rich);
        // Wrapped text can break, so its width is capped at the room and only height can fail.
        // heightForWidth covers frame and margins too, so their share is taken off: a label 40
        // high with 36 of room that asks for 52 needs 52 - 4 = 48.
        if (label->wordWrap()) need = QSize(std::min(need.width(), room.width()), label->heightForWidth(label->width()) -
                                                                                      (label->height() - room.height()));
        if (need.width() > room.width() || need.height() > room.height()) fault(text, need, room.size());
        return;
    }
    if (auto* box = qobject_cast<const QGroupBox*>(w)) {
        if (box->title().isEmpty()) return;
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = shown(box->title(), true);
        opt.textAlignment = box->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        // right() is the last pixel inside the title, so in a box 100 wide 99 still fits and 100
        // does not.
        if (label.right() >= box->width())
            fault(opt.text, textSize(opt.text, box->font(), false), QSize(box->width() - label.left(), label.height()));
        return;
    }
    auto* button = qobject_cast<const QAbstractButton*>(w);
    if (!button || button->text().isEmpty()) return;
    const QString text = shown(button->text(), true);
    const QSize need = textSize(text, button->font(), false);
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
        // the box and its caption side by side, as the style sizes them
        const QSize hint = button->sizeHint();
        // Width is held against the whole hint, which includes the box and the gap, but height
        // against the text alone: a control lower than its hint passes while its caption fits.
        if (button->width() < hint.width() || button->height() < need.height()) fault(text, hint, button->size());
        return;
    }
    if (auto* push = qobject_cast<const QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        opt.text = text;
        // A style may keep space for the default button's frame, which makes the contents smaller.
        if (push->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
        if (push->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
        QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
        QSize want = need;
        // The icon stands beside the text with 4 px allowed between: a 50 px text and a 16 px icon
        // want 70.
        if (!push->icon().isNull()) want.rwidth() += push->iconSize().width() + 4;
        if (push->menu()) room.setWidth(room.width() - push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, push));
        if (want.width() > room.width() || want.height() > room.height()) fault(text, want, room.size());
        return;
    }
    if (auto* tool = qobject_cast<const QToolButton*>(w)) {
        // Without an icon, even an icon-only button has its text measured.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return;
        if (need.width() > tool->width() - 2 || need.height() > tool->height()) fault(text, need, tool->size());
    }
}

// Tabs that do not fit their bar hide behind its scroll arrows.
void checkTabs(const QTabBar* bar, const QWidget* window, std::vector<std::string>& faults) {
    const bool across = bar->shape() == QTabBar::RoundedNorth || bar->shape() == QTabBar::RoundedSouth ||
                        bar->shape() == QTabBar::TriangularNorth || bar->shape() == QTabBar::TriangularSouth;
    int need = 0;
    // Sums lengths along the bar rather than positions, so it does not matter how far the bar is
    // scrolled.
    for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i)) need += across ? bar->tabRect(i).width() : bar->tabRect(i).height();
    const int room = across ? bar->width() : bar->height();
    if (need > room)
        faults.push_back(nameOf(bar, window) + ": tabs need " + std::to_string(need) + " px, have " + std::to_string(room));
}

void walk(const QWidget* parent, const QWidget* window, std::vector<std::string>& faults) {
    std::vector<const QWidget*> shownChildren;
    // Direct children only, as their geometries share the parent's coordinates; deeper ones are
    // reached by the recursion. Dialogs owned by the parent are windows of their own and are left
    // out.
    for (const QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!c->isWindow() && !c->isHidden()) shownChildren.push_back(c);
    for (size_t i = 0; i < shownChildren.size(); ++i) {
        const QWidget* a = shownChildren[i];
        // Comes before the isPart test, which would pass over a tab widget's own bar.
        if (auto* bar = qobject_cast<const QTabBar*>(a)) checkTabs(bar, window, faults);
        if (!isPart(a)) {
            checkText(a, window, faults);
            if (!scrolls(parent) && !parent->rect().contains(a->geometry()))
                faults.push_back(nameOf(a, window) + " at " + size(a->geometry()) + " reaches out of its parent's " +
                                 size(parent->rect()));
            // Starting after i compares each pair once. Neighbours that merely touch do not
            // intersect.
            for (size_t j = i + 1; j < shownChildren.size(); ++j) {
                const QWidget* b = shownChildren[j];
                if (!isPart(b) && a->geometry().intersects(b->geometry()))
                    faults.push_back(nameOf(a, window) + " at " + size(a->geometry()) + " overlaps " +
                                     nameOf(b, window) + " at " + size(b->geometry()));
            }
        }
        // Parts are entered too, since a scroll area's viewport is one and holds ordinary
        // controls.
        walk(a, window, faults);
    }
}

}  // namespace

std::vector<std::string> layoutFaults(const QWidget& window) {
    std::vector<std::string> faults;
    // The walk looks only at children, so the window's own text needs this call.
    checkText(&window, &window, faults);
    walk(&window, &window, faults);
    return faults;
}

}  // namespace ko
