/*
 * Puts the plain palette bar on screen: it builds the axis box, the colour panel and the menu, and
 * passes painting and clicks on to TFrPalette. Changes come back through the overridden methods,
 * which rebuild the menu, repaint a box or lay the bar out again. layoutChanged sets the width
 * from the axis state and then calls resizeEvent itself to place the children.
 */
#include "app/gui/fr_palette_widget.h"

#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "app/gui/window_command.h"
#include "gui/cp1252.h"
#include "gui/paint_box.h"
#include "gui/qt_canvas.h"

namespace verdilux {

// `pbColor`: the colour bar; the left button steps to the next palette,
// the right one opens the palette menu.
class TFrPaletteWidget::TColorBox : public QWidget {
public:
    TColorBox(TFrPaletteWidget* bar, QWidget* parent) : QWidget(parent), m_bar(bar) { setObjectName("pbColor"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ko::TQtCanvas canvas(painter);
        m_bar->paintColor(canvas);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            m_bar->m_menu->popup(event->globalPosition().toPoint());
            return;
        }
        // The right button has returned above, so false here means another button, such as the
        // middle one.
        m_bar->colorMouseDown(event->button() == Qt::LeftButton);
    }

private:
    TFrPaletteWidget* m_bar;
};

TFrPaletteWidget::TFrPaletteWidget(QWidget* parent, ko::TPaletteList* list) : QWidget(parent), TFrPalette(list) {
    setObjectName("FrPalette");
    m_axisBox = new ko::TPaintBox(this);
    m_axisBox->setObjectName("pbAxis");
    // The colour box's position and height are read at each paint, so the axis follows the bar
    // after a resize. The font height is set first because paintAxis draws with this canvas.
    m_axisBox->OnPaint = [this](ko::TCanvas& canvas) {
        canvas.Font.Height = 11;
        paintAxis(canvas, m_colorBox->y(), m_colorBox->height());
    };
    m_colorPanel = new QWidget(this);
    m_colorPanel->setObjectName("pnColor");
    m_colorBox = new TColorBox(this, m_colorPanel);
    m_axisButton = new QToolButton(m_colorPanel);
    m_axisButton->setObjectName("sbAxis");
    m_axisButton->setAutoRaise(true);
    m_axisButton->setArrowType(Qt::RightArrow);
    m_axisButton->setGeometry(1, 4, 23, 22);
    connectCommand(m_axisButton, &QToolButton::clicked, this, [this] { axisButtonClick(); });
    m_menu = new QMenu(this);
    m_menu->setObjectName("pmColor");
    resize(frameWidth(), 589);
    // Comes last because it places children that must all exist by then.
    layoutChanged();
}

TFrPaletteWidget::~TFrPaletteWidget() = default;

// Rebuilds the whole menu: clear deletes the actions the menu owns, and the old group is replaced
// with a new one.
void TFrPaletteWidget::menuChanged() {
    ++menuChanges;
    m_menu->clear();
    // One radio group for the items of the moment.
    delete m_group;
    m_group = new QActionGroup(m_menu);
    m_group->setExclusive(true);
    const auto& items = menu();
    for (size_t i = 0; i < items.size(); ++i) {
        QAction* a = m_menu->addAction(ko::fromCp1252(items[i].caption));
        a->setCheckable(true);
        a->setChecked(items[i].checked);
        m_group->addAction(a);
        // Captured by value, so each action reports its own position in menu() when clicked.
        const int32_t index = int32_t(i);
        connectCommand(a, &QAction::triggered, this, [this, index] { menuItemClick(index); });
    }
}

void TFrPaletteWidget::setBarEnabled(bool on) {
    m_colorBox->setEnabled(on);
    m_axisButton->setEnabled(on);
}

void TFrPaletteWidget::invalidateColor() {
    ++colorInvalidations;
    m_colorBox->update();
}

// Paints at once, whereas invalidateColor only schedules a paint. A hidden axis box is skipped but
// still counted.
void TFrPaletteWidget::repaintAxisBox() {
    ++axisRepaints;
    if (m_axisBox->isVisible()) m_axisBox->repaint();
}

void TFrPaletteWidget::layoutChanged() {
    m_axisBox->setVisible(axisVisible());
    m_axisButton->setArrowType(axisVisible() ? Qt::RightArrow : Qt::LeftArrow);
    setFixedWidth(frameWidth());
    // Called directly because setting an unchanged width sends no resize event, and a hidden
    // widget gets its event only when shown. The null is allowed as resizeEvent does not read its
    // argument.
    resizeEvent(nullptr);
}

void TFrPaletteWidget::resizeEvent(QResizeEvent*) {
    const int h = height();
    // Both aligned right: the colour panel outermost, the axis beside it.
    m_colorPanel->setGeometry(width() - kColorWidth, 0, kColorWidth, h);
    // The height is held at 0 or more, so a very low widget does not yield a negative one.
    m_colorBox->setGeometry(1, kColorTop, kColorWidth - 1, std::max(0, h - kColorTop - kColorBottomGap));
    m_axisBox->setGeometry(width() - kColorWidth - kAxisWidth, 0, kAxisWidth, h);
}

}  // namespace verdilux
