/*
 * Shows a bitmap in a scrollable box above a row of status panels and connects it to the view's
 * own layout rule. A moved scroll bar or a resized box asks for a new layout, and placePaintBox
 * puts the picture and the bar ranges in place. m_placing marks bar changes made from code, so
 * that they do not start another layout. Mouse events on the picture go to the owner's callbacks,
 * and wheel turns over the picture area become whole zoom steps.
 */
#include "app/gui/fr_view_widget.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "gui/cp1252.h"
#include "gui/qt_canvas.h"
#include "imaging/handle_mouse.h"

namespace verdilux {

namespace {

constexpr int kStatusHeight = 19;
// Least widths, 480 pixels in all; setPanelRoom can widen a panel but not take it below these.
constexpr int kPanelWidths[TFrView::kPanels] = {80, 150, 200, 50};
// a panel's frame: the line on the left, the line and the gap on the right
constexpr int kPanelFrame = 5;

// Packs keys and buttons into one set of flags, so Shift with the left button gives ssShift and
// ssLeft together. Other keys and buttons are dropped.
uint8_t shiftOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons) {
    uint8_t s = 0;
    if (keys & Qt::ShiftModifier) s |= ko::ssShift;
    if (keys & Qt::AltModifier) s |= ko::ssAlt;
    if (keys & Qt::ControlModifier) s |= ko::ssCtrl;
    if (buttons & Qt::LeftButton) s |= ko::ssLeft;
    if (buttons & Qt::RightButton) s |= ko::ssRight;
    if (buttons & Qt::MiddleButton) s |= ko::ssMiddle;
    return s;
}

}  // namespace

// `scFrame`: the paint box scrolled by the view's own layout rule rather
// than by Qt's, so the picture is centred in a wider box exactly as the
// view computes it.
class TFrViewWidget::TScrollBox : public QAbstractScrollArea {
public:
    TScrollBox(TFrViewWidget* view) : QAbstractScrollArea(view), m_view(view) {
        setObjectName("scFrame");
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        viewport()->setMouseTracking(true);
        // Smooth, tracking bars: the picture follows the thumb.
        auto follow = [this] {
            // Setting a bar's range or value from code also emits valueChanged; without this test
            // the layout would be entered again from within itself.
            if (!m_view->m_placing) m_view->updateLayout();
        };
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, follow);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, follow);
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_view->scrollBoxResize(); }
    // Left empty because the handler above moves the picture through the view's layout, so Qt has
    // nothing to scroll.
    void scrollContentsBy(int, int) override {}
    // Receives moves over the part of the box that the picture does not cover; TPaintArea handles
    // those over the picture.
    void mouseMoveEvent(QMouseEvent* event) override {
        m_view->mouseMoved();
        QAbstractScrollArea::mouseMoveEvent(event);
    }

private:
    TFrViewWidget* m_view;
};

// `pbFrame`: the bitmap stretched over the whole box, or "Empty".
class TFrViewWidget::TPaintArea : public QWidget {
public:
    TPaintArea(TFrViewWidget* view, QWidget* parent) : QWidget(parent), m_view(view) {
        setObjectName("pbFrame");
        setCursor(Qt::CrossCursor);
        setMouseTracking(true);
        // Qt no longer clears the background before a paint, so each path through paintEvent has
        // to cover the whole rectangle, as the stretched image and the fill do.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const TBitmap24& b = m_view->bitmap();
        // QImage reads the pixel memory unchecked, so the count must match the size first: 640 x
        // 480 needs 307200 pixels. The casts make the product in size_t rather than int.
        if (!m_view->isEmpty() && b.pixels.size() == size_t(b.width) * size_t(b.height)) {
            // The image borrows the bitmap's memory and must not outlive it. The row length is
            // given because these rows are packed, while QImage would otherwise assume rows padded
            // to 4 bytes: a width of 5 means 15 bytes here, not 16.
            const QImage image(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height,
                               qsizetype(b.width) * 3, QImage::Format_BGR888);
            painter.drawImage(rect(), image);
        } else {
            painter.fillRect(rect(), ko::toQColor(ko::clBtnFace));
            ko::TQtCanvas canvas(painter);
            m_view->paintEmpty(canvas);
        }
        // Runs after both paths, so the owner can draw over the empty view too.
        if (m_view->onPaintOverlay) {
            ko::TQtCanvas canvas(painter);
            m_view->onPaintOverlay(canvas);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        const QPoint p = event->position().toPoint();
        if (m_view->onMouseDown) m_view->onMouseDown(shiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        m_view->mouseMoved();
        const QPoint p = event->position().toPoint();
        if (m_view->onMouseMove) m_view->onMouseMove(shiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QPoint p = event->position().toPoint();
        // The released button still counts for the owner.
        if (m_view->onMouseUp)
            m_view->onMouseUp(shiftOf(event->modifiers(), event->buttons() | event->button()), p.x(), p.y());
    }
    // Qt sends the second press of a double click here, not to mousePressEvent. Without an
    // onDblClick handler the default implementation turns it into an ordinary press, so
    // onMouseDown still gets it.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (m_view->onDblClick) m_view->onDblClick();
        else QWidget::mouseDoubleClickEvent(event);
    }

private:
    TFrViewWidget* m_view;
};

// One panel of `stBar`: its text, or what the owner draws there.
class TFrViewWidget::TPanel : public QWidget {
public:
    TPanel(TFrViewWidget* view, int index, QWidget* parent) : QWidget(parent), m_view(view), m_index(index) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect r = rect().adjusted(0, 1, -2, -1);
        painter.setPen(ko::toQColor(ko::clBtnShadow));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        // The area inside the frame line. In a panel 80 pixels wide r spans 0 to 77, so inner runs
        // from 1 to 77, where the right line stands.
        const TRect inner = Rect(r.left() + 1, r.top() + 1, r.right(), r.bottom());
        // An owner-drawn panel without a handler shows just its frame; its text is not used as a
        // fallback.
        if (m_view->panelOwnerDraw(m_index)) {
            if (m_view->onDrawPanel) {
                ko::TQtCanvas canvas(painter);
                m_view->onDrawPanel(m_index, canvas, inner);
            }
            return;
        }
        painter.setPen(palette().color(QPalette::WindowText));
        const int align = (m_index == 0 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
        painter.drawText(r.adjusted(3, 0, -2, 0), align, ko::fromCp1252(m_view->panelText(m_index)));
    }

private:
    TFrViewWidget* m_view;
    int m_index;
};

TFrViewWidget::TFrViewWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("FrView");
    setFocusPolicy(Qt::TabFocus);
    resize(546, 577);
    m_scroll = new TScrollBox(this);
    m_paint = new TPaintArea(this, m_scroll->viewport());
    m_paint->move(0, 0);
    m_status = new QWidget(this);
    m_status->setObjectName("stBar");
    for (int i = 0; i < kPanels; ++i) {
        m_panels[i] = new TPanel(this, i, m_status);
        m_panels[i]->setObjectName(QString("stBarPanel%1").arg(i));
    }
    // Wheel events reach these three before any handler of the window, so eventFilter is installed
    // on each to take them before the scroll area scrolls.
    for (QWidget* w : {static_cast<QWidget*>(m_scroll), m_scroll->viewport(), static_cast<QWidget*>(m_paint)})
        w->installEventFilter(this);
    updateLayout();
}

TFrViewWidget::~TFrViewWidget() {
    // QWidget deletes the children after this body has run, so the filters come off while this
    // object is still whole.
    for (QWidget* w : {static_cast<QWidget*>(m_scroll), m_scroll->viewport(), static_cast<QWidget*>(m_paint)})
        w->removeEventFilter(this);
}

QWidget* TFrViewWidget::paintBox() const { return m_paint; }
QAbstractScrollArea* TFrViewWidget::scrollBox() const { return m_scroll; }
QWidget* TFrViewWidget::statusBar() const { return m_status; }

// Takes the width of the content without its frame. An unknown panel or an unchanged width does
// nothing; otherwise updateGeometry tells the parent layout that the minimum size may differ.
void TFrViewWidget::setPanelRoom(int panel, int width) {
    if (panel < 0 || panel >= kPanels || m_panelRoom[panel] == width) return;
    m_panelRoom[panel] = width;
    updateGeometry();
    placePanels();
}

// The room counts only when it exceeds the least width: for panel 0 a room of 100 gives 105, a
// room of 60 stays at 80, and 0 or less means none was asked for. The index is not checked here.
int TFrViewWidget::panelWidth(int panel) const {
    return std::max(kPanelWidths[panel], m_panelRoom[panel] > 0 ? m_panelRoom[panel] + kPanelFrame : 0);
}

QSize TFrViewWidget::minimumSizeHint() const {
    int width = 0;
    for (int i = 0; i < kPanels; ++i) width += panelWidth(i);
    return QSize(width, 4 * kStatusHeight);
}

int32_t TFrViewWidget::clientWidth() const { return m_scroll->viewport()->width(); }
int32_t TFrViewWidget::clientHeight() const { return m_scroll->viewport()->height(); }
int32_t TFrViewWidget::scrollX() const { return m_scroll->horizontalScrollBar()->value(); }
int32_t TFrViewWidget::scrollY() const { return m_scroll->verticalScrollBar()->value(); }

// The bar clamps the value to its current range, so the range has to be set before the position.
// The flag keeps the follow handler from starting a layout.
void TFrViewWidget::setScrollX(int32_t x) {
    m_placing = true;
    m_scroll->horizontalScrollBar()->setValue(x);
    m_placing = false;
}

void TFrViewWidget::setScrollY(int32_t y) {
    m_placing = true;
    m_scroll->verticalScrollBar()->setValue(y);
    m_placing = false;
}

void TFrViewWidget::placePaintBox(const TRect& r) {
    // The earlier flag is kept and put back, so a call made while placing is already under way
    // does not clear it too soon.
    const bool placing = m_placing;
    m_placing = true;
    m_paint->setGeometry(r.Left, r.Top, r.Width(), r.Height());
    // The bars cover what the picture exceeds the box by.
    QScrollBar* h = m_scroll->horizontalScrollBar();
    // A picture 1000 pixels wide in a box of 600 gives a range of 0 to 400; one that fits gives 0
    // to 0. Shrinking the range can move the value, which is why m_placing is set by now.
    h->setRange(0, std::max(0, r.Width() - clientWidth()));
    h->setPageStep(std::max(1, clientWidth()));
    QScrollBar* v = m_scroll->verticalScrollBar();
    v->setRange(0, std::max(0, r.Height() - clientHeight()));
    v->setPageStep(std::max(1, clientHeight()));
    m_placing = placing;
}

// Paints before returning; invalidatePaintBox leaves it to the event loop, where several requests
// can merge into one paint.
void TFrViewWidget::repaintPaintBox() {
    ++repaints;
    m_paint->repaint();
}

void TFrViewWidget::invalidatePaintBox() {
    ++invalidations;
    m_paint->update();
}

void TFrViewWidget::panelsChanged() {
    for (TPanel* p : m_panels) p->update();
}

void TFrViewWidget::takeFocus() {
    ++focusRequests;
    m_scroll->setFocus(Qt::MouseFocusReason);
}

// Lays the panels from left to right. At the least widths and 600 pixels in all, the first three
// take 430 and the last gets 170; at 460 it keeps its 50 and runs past the right edge.
void TFrViewWidget::placePanels() {
    const int w = width();
    m_status->setGeometry(0, height() - kStatusHeight, w, kStatusHeight);
    int x = 0;
    for (int i = 0; i < kPanels; ++i) {
        // The last panel takes what is left, as the status bar's does.
        const int pw = i + 1 < kPanels ? panelWidth(i) : std::max(panelWidth(i), w - x);
        m_panels[i]->setGeometry(x, 0, pw, kStatusHeight);
        x += pw;
    }
}

void TFrViewWidget::resizeEvent(QResizeEvent*) {
    placePanels();
    m_scroll->setGeometry(0, 0, width(), std::max(0, height() - kStatusHeight));
    // Comes after the scroll box has its new geometry, so the view works from the new size.
    frameResize();
}

// Qt reports 120 for one notch, and fine wheels send less, so the remainder is kept between calls:
// three turns of 50 make one step up and leave 30. A turn the other way first uses up that rest.
// While wheelZooms answers no, turns are dropped, not saved up.
void TFrViewWidget::wheel(int delta) {
    if (wheelZooms && !wheelZooms()) return;
    m_wheelRest += delta;
    while (m_wheelRest >= 120) {
        m_wheelRest -= 120;
        wheelUp();
    }
    while (m_wheelRest <= -120) {
        m_wheelRest += 120;
        wheelDown();
    }
}

void TFrViewWidget::wheelEvent(QWheelEvent* event) {
    wheel(event->angleDelta().y());
    event->accept();
}

// Returning true ends the event here, so the same turn does not also move the scroll bars. Other
// events go on as usual.
bool TFrViewWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace verdilux
