/*
 * Builds the tab with image, chart, palette, interval bar and buttons, and connects it to a
 * TPreprocPage that does the work. Handlers that need the current settings call pull, which copies
 * the controls into the page, and then call the page. Results come back through the page's
 * callbacks, which end in updateControls, fillSourceList and setPosition. These three write to the
 * controls under ko::STOP_EVENT, and several handlers test ko::eventsStopped so that such a write
 * does not return to the page as user input. The page works on the tab's widgets, so the
 * destructor cuts the connections before it destroys the page.
 */
#include "app/gui/preproc_tab.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <unistd.h>

#include "app/analysis/checkpoint_file.h"
#include "app/gui/chart_param_form.h"
#include "app/gui/checkpoint_dlgs.h"
#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/image_page_wiring.h"
#include "app/gui/window_command.h"
#include "app/live/live_page.h"
#include "app/main_window.h"
#include "base/exception.h"
#include "base/stop_event.h"
#include "config/folders.h"
#include "config/registry.h"
#include "controls/gui/chart_widget.h"
#include "experiment/experiment.h"
#include "gui/cp1252.h"
#include "gui/numeric_edit.h"
#include "gui/qt_canvas.h"
#include "gui/qt_dialog.h"
#include "gui/style_icon.h"
#include "imaging/handle_mouse.h"

namespace verdilux {

namespace {

// Registry section of the palette index and the background settings. The spelling is part of the
// key, so changing it would lose the values already kept.
const char* const kSection = "Preprocesing";

// Gives the absolute folder of a file with a slash at its end: "/data/run/a.xsel" gives
// "/data/run/". For a file in the root the folder is already "/", and the test keeps a second
// slash from being added.
QString folderOf(const std::string& path) {
    const QFileInfo info(ko::fromCp1252(path));
    QString dir = info.absolutePath();
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

// Packs Qt's modifiers and buttons into the one-byte set that the mouse code takes. The flags are
// or-ed, so Ctrl with the left button gives ssCtrl | ssLeft; other keys and buttons, such as the
// middle one, are dropped.
uint8_t shiftOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons) {
    uint8_t s = 0;
    if (keys & Qt::ShiftModifier) s |= ko::ssShift;
    if (keys & Qt::AltModifier) s |= ko::ssAlt;
    if (keys & Qt::ControlModifier) s |= ko::ssCtrl;
    if (buttons & Qt::LeftButton) s |= ko::ssLeft;
    if (buttons & Qt::RightButton) s |= ko::ssRight;
    return s;
}

// The text is also the tool tip, so a button that is later switched to icon only still tells what
// it does.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text, bool checkable = false) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(text);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
}

QPushButton* pushButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The glyphs of the layout switch: image only, chart only, both.
QIcon layoutGlyph(const QWidget* w, int32_t glyph) {
    static const QStyle::StandardPixmap icons[] = {QStyle::SP_TitleBarMaxButton, QStyle::SP_TitleBarShadeButton,
                                                   QStyle::SP_TitleBarNormalButton};
    // The clamp keeps a glyph number outside 0 to 2 within the table: 5 takes the last icon and -1
    // the first.
    return ko::styleIcon(w, icons[std::clamp(glyph, 0, 2)]);
}

}  // namespace

// The interval bar: the current mode's interval set painted over the bar
// and edited with the mouse; the right button saves the intervals file.
class TPreprocTab::TIntervalBar : public QWidget {
public:
    // The tab is passed as its own type because the bar reaches the page through it; the
    // constructor of the tab moves the bar into its panel afterwards.
    explicit TIntervalBar(TPreprocTab* tab) : QWidget(tab), m_tab(tab) {
        setObjectName(QStringLiteral("pbIntervals"));
        setFixedWidth(23);
        // With this attribute Qt does not clear the widget before painting, so paintEvent has to
        // fill the whole rectangle itself or old pixels would remain.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, move events arrive while a button is held, so the set sees drags and
        // not the bare passing of the pointer.
        setMouseTracking(false);
    }

protected:
    // The current mode's set over the bar as it is now.
    ko::TIntervals& set() {
        // The page gives out a reference, so the mouse handlers edit its set directly. The pixel
        // range is renewed on each call because the bar's height can change: a bar 300 pixels high
        // runs from 0 to 299.
        ko::TIntervals& s = m_tab->page().currentIntervals();
        s.pos0 = 0;
        s.pos1 = height() - 1;
        return s;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        ko::TIntervals& s = set();
        ko::TQtCanvas canvas(painter);
        ko::intervalToPaint(canvas, s);
    }
    void mousePressEvent(QMouseEvent* e) override {
        const QPoint p = e->position().toPoint();
        set().mouseDown(shiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint p = e->position().toPoint();
        set().mouseMove(shiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The release of the right button is taken for saving and does not reach the set's
        // mouseUp.
        if (e->button() == Qt::RightButton) {
            runCommand(m_tab, "pbIntervals", [this] { m_tab->saveIntervals(); });
            return;
        }
        // On release, buttons() no longer holds the button that was let go, so it is or-ed back in
        // below. Without that, a left release would reach the set without ssLeft.
        const QPoint p = e->position().toPoint();
        set().mouseUp(shiftOf(e->modifiers(), e->buttons() | e->button()), p.x(), p.y());
        update();
    }

private:
    // Borrowed, not owned: the bar is a descendant of the tab and asks it for the page at each
    // event.
    TPreprocTab* m_tab;
};

// Defined here because turning the pointer into a QWidget* needs the full TIntervalBar class,
// which is declared in this source.
QWidget* TPreprocTab::intervalBar() const { return pbIntervals; }

// The order of construction matters: first the widgets, then the page that works on them, then the
// callbacks and handlers, and last the calls that fill the controls from the page. A null doc
// stands for the experiment of GetExpData(), and null palettes stand for the list of
// GetPalettes().
TPreprocTab::TPreprocTab(TExpData* doc, ko::TPaletteList* palettes, TDetectors* detectors)
    : TTabForm(QStringLiteral("Pre-Processing")), m_doc(doc ? *doc : *GetExpData()) {
    setObjectName(QStringLiteral("TPreprocTab"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // left: the image over the chart
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->setChildrenCollapsible(false);
    imagePanel = new QWidget(splitter);
    imagePanel->setObjectName(QStringLiteral("pnImage"));
    auto* imageLayout = new QVBoxLayout(imagePanel);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    FrView = new TFrViewWidget(imagePanel);
    FrView->setObjectName(QStringLiteral("FrView"));
    imageLayout->addWidget(FrView, 1);
    trFrames = new QSlider(Qt::Horizontal, imagePanel);
    trFrames->setObjectName(QStringLiteral("trFrames"));
    imageLayout->addWidget(trFrames);
    chartPanel = new QWidget(splitter);
    chartPanel->setObjectName(QStringLiteral("pnChart"));
    auto* chartLayout = new QVBoxLayout(chartPanel);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    auto* chartButtons = new QHBoxLayout;
    sbSignals = chartButton(chartPanel, "sbSignals", QStringLiteral("Protocol Graphics Presentation"));
    sbScale = chartButton(chartPanel, "sbScale", QStringLiteral("Autoscale XY"));
    SpeedButtonLL = chartButton(chartPanel, "SpeedButtonLL", QStringLiteral("L/L"));
    CheckBoxCheckPoint = checkBox(chartPanel, "CheckBoxCheckPoint", QStringLiteral("CheckPoint"));
    for (QWidget* w : std::initializer_list<QWidget*>{sbSignals, sbScale, SpeedButtonLL, CheckBoxCheckPoint})
        chartButtons->addWidget(w);
    chartButtons->addStretch(1);
    chartLayout->addLayout(chartButtons);
    chartKinetics = newKineticsChart(chartPanel, 40);
    chartLayout->addWidget(chartKinetics, 1);
    splitter->addWidget(imagePanel);
    splitter->addWidget(chartPanel);
    // When the tab grows, the extra height goes to the image and the chart keeps its own.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({400, 253});
    layout->addWidget(splitter, 1);

    // the palette bar and the interval bar with the layout switch above it
    FrPalette = new TFrPaletteWidget(this, palettes ? palettes : GetPalettes());
    FrPalette->setObjectName(QStringLiteral("FrPalette"));
    layout->addWidget(FrPalette);
    auto* intervalPanel = new QWidget(this);
    intervalPanel->setObjectName(QStringLiteral("pnIntervals"));
    intervalPanel->setFixedWidth(23);
    auto* intervalLayout = new QVBoxLayout(intervalPanel);
    intervalLayout->setContentsMargins(0, 0, 0, 0);
    intervalLayout->setSpacing(0);
    btCicleView = toolButton(intervalPanel, "btCicleView", QString());
    btCicleView->setIcon(layoutGlyph(this, 2));
    btCicleView->setToolTip(QStringLiteral("Layout"));
    intervalLayout->addWidget(btCicleView);
    pbIntervals = new TIntervalBar(this);
    // The bar is created under the tab, since its constructor takes one, and is then moved under
    // the narrow panel whose layout places it.
    pbIntervals->setParent(intervalPanel);
    intervalLayout->addWidget(pbIntervals, 1);
    layout->addWidget(intervalPanel);

    // right: the buttons
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("pnRight"));
    right->setFixedWidth(165);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(2, 2, 2, 2);
    auto* zoom = new QHBoxLayout;
    sbPlus = toolButton(right, "sbPlus", QStringLiteral("+"));
    sbMinus = toolButton(right, "sbMinus", QStringLiteral("-"));
    zoom->addWidget(sbPlus);
    zoom->addWidget(sbMinus);
    zoom->addStretch(1);
    rightLayout->addLayout(zoom);
    auto* gbSource = new QGroupBox(QStringLiteral("Source View"), right);
    gbSource->setObjectName(QStringLiteral("gbSource"));
    auto* sourceLayout = new QVBoxLayout(gbSource);
    auto* lbSource = new QLabel(QStringLiteral("Source"), gbSource);
    lbSource->setObjectName(QStringLiteral("lbSource"));
    cbDataSource = new QComboBox(gbSource);
    cbDataSource->setObjectName(QStringLiteral("cbDataSource"));
    cbDataSource->setMaxVisibleItems(20);
    // This entry stands in the list until fillSourceList clears it and puts in the page's sources.
    cbDataSource->addItem(QStringLiteral("Measuring"));
    cbContrast = checkBox(gbSource, "cbContrast", QStringLiteral("Contrast"));
    cbSelectOnly = checkBox(gbSource, "cbSelectOnly", QStringLiteral("Selected Only"));
    CheckBoxCalibration = checkBox(gbSource, "CheckBoxCalibration", QStringLiteral("Obj. Calibration"));
    CheckBoxChlorophyl = checkBox(gbSource, "CheckBoxChlorophyl", QStringLiteral("Chlorophyll"));
    CheckBoxSubtract = checkBox(gbSource, "CheckBoxSubtract", QStringLiteral("Subtract"));
    for (QWidget* w : std::initializer_list<QWidget*>{lbSource, cbDataSource, cbContrast, cbSelectOnly,
                                                       CheckBoxCalibration, CheckBoxChlorophyl, CheckBoxSubtract})
        sourceLayout->addWidget(w);
    rightLayout->addWidget(gbSource);

    auto* gbSelection = new QGroupBox(QStringLiteral("Selections"), right);
    gbSelection->setObjectName(QStringLiteral("gbSelection"));
    auto* selection = new QGridLayout(gbSelection);
    btAuto = toolButton(gbSelection, "btAuto", QStringLiteral("Auto"), true);
    btManual = toolButton(gbSelection, "btManual", QStringLiteral("Manual"), true);
    // A button group is exclusive by default, so checking one mode releases the other. The ids are
    // what the idClicked handler receives, where 1 means manual.
    m_modes = new QButtonGroup(this);
    m_modes->addButton(btAuto, 0);
    m_modes->addButton(btManual, 1);
    btAuto->setChecked(true);
    selection->addWidget(btAuto, 0, 0, 1, 2);
    selection->addWidget(btManual, 0, 2, 1, 2);
    btRectangle = toolButton(gbSelection, "btRectangle", QStringLiteral("Rectangle"), true);
    btCircle = toolButton(gbSelection, "btCircle", QStringLiteral("Circle"), true);
    btPolygon = toolButton(gbSelection, "btPolygon", QStringLiteral("Polygon"), true);
    btPie = toolButton(gbSelection, "btPie", QStringLiteral("Pie"), true);
    btMoveShape = toolButton(gbSelection, "btMoveShape", QStringLiteral("Move Shape"), true);
    btMoveAll = toolButton(gbSelection, "btMoveAll", QStringLiteral("Move All"), true);
    btEraseShape = toolButton(gbSelection, "btEraseShape", QStringLiteral("Erase Shape"), true);
    btEraseShapeAll = toolButton(gbSelection, "btEraseShapeAll", QStringLiteral("Erase All"));
    const std::pair<QToolButton*, QStyle::StandardPixmap> tools[] = {
        {btRectangle, QStyle::SP_TitleBarMaxButton}, {btCircle, QStyle::SP_DialogNoButton},
        {btPolygon, QStyle::SP_ArrowUp},             {btPie, QStyle::SP_MediaVolume},
        {btMoveShape, QStyle::SP_ArrowRight},        {btMoveAll, QStyle::SP_BrowserReload},
        {btEraseShape, QStyle::SP_DialogDiscardButton}, {btEraseShapeAll, QStyle::SP_TrashIcon}};
    m_tools = new QButtonGroup(this);
    int column = 0;
    for (const auto& [b, icon] : tools) {
        b->setIcon(ko::styleIcon(this, icon));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Erase All acts at once and cannot be checked, so it stays out of the exclusive group and
        // the tool chosen before remains checked.
        if (b != btEraseShapeAll) m_tools->addButton(b);
        // The tools fill rows of four, starting at row 1 below the mode buttons. For example
        // btMoveAll has index 5 and lands in row 2, column 1.
        selection->addWidget(b, 1 + column / 4, column % 4);
        ++column;
    }
    btRectangle->setChecked(true);
    auto* lbMinSize = new QLabel(QStringLiteral("Min Size"), gbSelection);
    lbMinSize->setObjectName(QStringLiteral("lbMinSize"));
    edMinSize = new Lmedit::TIntEdit(gbSelection);
    edMinSize->setObjectName(QStringLiteral("edMinSize"));
    edMinSize->SetValue(20);
    selection->addWidget(lbMinSize, 3, 0, 1, 2);
    selection->addWidget(edMinSize, 3, 2, 1, 2);
    chBoundaries = checkBox(gbSelection, "chBoundaries", QStringLiteral("Boundaries"));
    selection->addWidget(chBoundaries, 4, 0, 1, 4);
    btAdjustIntervals = pushButton(gbSelection, "btAdjustIntervals", QStringLiteral("Background exclusion"));
    selection->addWidget(btAdjustIntervals, 5, 0, 1, 4);
    btLoadSel = toolButton(gbSelection, "btLoadSel", QStringLiteral("Load Selection File"));
    btLoadSel->setIcon(ko::styleIcon(this, QStyle::SP_DialogOpenButton));
    btSaveSel = toolButton(gbSelection, "btSaveSel", QStringLiteral("Save Selection File"));
    btSaveSel->setIcon(ko::styleIcon(this, QStyle::SP_DialogSaveButton));
    for (QToolButton* b : {btLoadSel, btSaveSel}) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    selection->addWidget(btLoadSel, 6, 0, 1, 2);
    selection->addWidget(btSaveSel, 6, 2, 1, 2);
    auto* lbMarkSelection = new QLabel(QStringLiteral("Mask Selection"), gbSelection);
    lbMarkSelection->setObjectName(QStringLiteral("lbMarkSelection"));
    cbMask = new QComboBox(gbSelection);
    cbMask->setObjectName(QStringLiteral("cbMask"));
    selection->addWidget(lbMarkSelection, 7, 0, 1, 4);
    selection->addWidget(cbMask, 8, 0, 1, 4);
    rightLayout->addWidget(gbSelection);

    btAnalyse = pushButton(right, "btAnalyse", QStringLiteral("Analyze  "));
    QFont bold = btAnalyse->font();
    bold.setBold(true);
    btAnalyse->setFont(bold);
    btAnalyse->setIcon(ko::styleIcon(this, QStyle::SP_MediaPlay));
    // Disabled until the page allows the analysis, either through onAnalyse or when updateControls
    // asks analyseEnabled.
    btAnalyse->setEnabled(false);
    rightLayout->addWidget(btAnalyse);

    auto* gbNumeric = new QGroupBox(QStringLiteral("Checkpoint"), right);
    gbNumeric->setObjectName(QStringLiteral("gbNumeric"));
    auto* numeric = new QVBoxLayout(gbNumeric);
    btAddCheck = pushButton(gbNumeric, "btAddCheck", QStringLiteral("Add Checkpoint"));
    btDelCheck = pushButton(gbNumeric, "btDelCheck", QStringLiteral("Delete Checkpoint"));
    btEditCheck = pushButton(gbNumeric, "btEditCheck", QStringLiteral("Edit Checkpoint"));
    auto* files = new QHBoxLayout;
    btSaveCheck = pushButton(gbNumeric, "btSaveCheck", QStringLiteral("Save"));
    btLoadCheck = pushButton(gbNumeric, "btLoadCheck", QStringLiteral("Load"));
    files->addWidget(btSaveCheck);
    files->addWidget(btLoadCheck);
    numeric->addWidget(btAddCheck);
    numeric->addWidget(btDelCheck);
    numeric->addWidget(btEditCheck);
    numeric->addLayout(files);
    rightLayout->addWidget(gbNumeric);
    rightLayout->addStretch(1);
    layout->addWidget(right);

    pmArea = new QMenu(this);
    pmArea->setObjectName(QStringLiteral("pmArea"));
    // The handlers read m_page when they are triggered, so they can be added before the page
    // exists. The order of these four is fixed, as mouseUp enables them by position.
    addCommand(pmArea, QStringLiteral("Rename"), "meRename", this, [this] { m_page->renameArea(); });
    addCommand(pmArea, QStringLiteral("Copy"), "Copy1", this, [this] { m_page->copyShape(); });
    addCommand(pmArea, QStringLiteral("Delete"), "meDelete", this, [this] { m_page->deleteShape(); });
    addCommand(pmArea, QStringLiteral("DeleteAll"), "meDeleteAll", this, [this] { m_page->eraseAllShapes(); });

    signalEditor = new TfmChartParam(this);
    signalEditor->setObjectName(QStringLiteral("signalEditor"));

    // the page over the view, the bar and the chart
    m_page = std::make_unique<TPreprocPage>(m_doc, *FrView, *FrPalette, *chartKinetics, detectors);
    wireViewAndBar(*FrView, *FrPalette, m_doc, [this](const TFrSender&) { m_page->drawFrame(); });
    FrView->onPaintOverlay = [this](ko::TCanvas& canvas) { m_page->paintOverlay(canvas); };
    FrView->setPanelOwnerDraw(3, true);
    // Panel 3 is drawn by the tab with the live page's routine. The text is asked from the view at
    // drawing time, so the panel follows a changed text without further wiring.
    FrView->onDrawPanel = [this](int32_t panel, ko::TCanvas& canvas, const TRect& rect) {
        if (panel == 3) TLivePage::drawOverflowPanel(canvas, rect, FrView->panelText(3));
    };
    {
        // the overflow warning shows whole: its panel is as wide as its box
        QImage scratch(1, 1, QImage::Format_RGB32);
        // The tiny image just gives the canvas something to paint on while the width is worked
        // out; nothing drawn there is shown.
        QPainter painter(&scratch);
        ko::TQtCanvas canvas(painter);
        FrView->setPanelRoom(3, TLivePage::overflowPanelWidth(canvas, TLivePage::kOverflow));
    }
    // A press first pulls the controls, so that the page works with the current minimum size and
    // switches. Moves skip this and use the values pulled last.
    FrView->onMouseDown = asCommand(this, "FrView", [this](uint8_t shift, int32_t x, int32_t y) {
        pull();
        m_page->mouseDown(shift, x, y);
    });
    FrView->onMouseMove = [this](uint8_t shift, int32_t x, int32_t y) { m_page->mouseMove(shift, x, y); };
    FrView->onMouseUp = asCommand(this, "FrView", [this](uint8_t shift, int32_t x, int32_t y) { mouseUp(shift, x, y); });
    chartKinetics->OnAfterPaint = [this](ko::TCanvas& canvas, const TRect& rect) {
        m_page->paintFrameMarker(canvas, rect);
    };
    m_page->onControls = [this] { updateControls(); };
    m_page->onSources = [this] { fillSourceList(); };
    m_page->onAnalyse = [this](bool on) {
        btAnalyse->setEnabled(on);
        // repaint draws the button at once instead of waiting for the event loop, so the new state
        // shows even when long work follows in the same call.
        btAnalyse->repaint();
    };
    m_page->onPosition = [this](int32_t position, int32_t maximum, bool visible) {
        setPosition(position, maximum, visible);
    };

    // the controls' handlers
    connectCommand(sbPlus, &QToolButton::clicked, this, [this] { FrView->setZoom(FrView->getZoom() + 5); });
    connectCommand(sbMinus, &QToolButton::clicked, this, [this] { FrView->setZoom(FrView->getZoom() - 5); });
    connectCommand(cbDataSource, &QComboBox::currentIndexChanged, this, [this](int i) {
        // fillSourceList clears and refills this list, which changes the current index on the way.
        // Without the test the page would be told to select sources while its own list is being
        // shown.
        if (ko::eventsStopped()) return;
        pull();
        m_page->selectSource(i);
    });
    connectCommand(cbContrast, &QCheckBox::toggled, this, [this] {
        pull();
        m_page->contrastChanged();
    });
    connectCommand(cbSelectOnly, &QCheckBox::toggled, this, [this] {
        // updateControls sets this box from the page; the test keeps that from coming back as a
        // choice of the user.
        if (ko::eventsStopped()) return;
        pull();
        m_page->selectOnlyChanged();
    });
    // The frame is loaded again after the pull, so that it is made with the new subtract flag.
    connectCommand(CheckBoxSubtract, &QCheckBox::toggled, this, [this] {
        pull();
        m_page->loadFrame();
    });
    connectCommand(CheckBoxCalibration, &QCheckBox::toggled, this, [this](bool on) {
        // The same key is read back at the end of the constructor and in updateControls, so the
        // three spellings must stay equal or the box would show another switch. The same holds for
        // the chlorophyll key below.
        m_page->setCalibrationSwitch("cfg.experiment.objective-calibration", on);
    });
    connectCommand(CheckBoxChlorophyl, &QCheckBox::toggled, this, [this](bool on) {
        m_page->setCalibrationSwitch("cfg.experiment.chlorophyl-calibration", on);
    });
    connectCommand(trFrames, &QSlider::valueChanged, this, [this] {
        // setPosition moves the slider on behalf of the page; the test keeps that move from
        // starting another frame change.
        if (ko::eventsStopped()) return;
        pull();
        m_page->frameChanged();
    });
    // idClicked comes from clicks and not from setChecked, so updateControls can show the page's
    // mode on the buttons without changing it.
    connectCommand(m_modes, &QButtonGroup::idClicked, this, [this](int id) {
        pull();
        m_page->changeMode(id == 1);
    });
    const std::pair<QToolButton*, TShapeTool> toolCodes[] = {
        {btCircle, TShapeTool::circle},    {btRectangle, TShapeTool::rectangle}, {btPolygon, TShapeTool::polygon},
        {btPie, TShapeTool::pie},          {btEraseShape, TShapeTool::erase},    {btMoveShape, TShapeTool::moveShape},
        {btMoveAll, TShapeTool::moveAll}};
    // Each handler gets its own copy of the tool code, since the array it comes from ends with the
    // constructor.
    for (const auto& [b, tool] : toolCodes)
        connectCommand(b, &QToolButton::clicked, this, [this, t = tool] { shapeTool(t); });
    connectCommand(btEraseShapeAll, &QToolButton::clicked, this, [this] { m_page->eraseAllShapes(); });
    connectCommand(chBoundaries, &QCheckBox::toggled, this, [this](bool on) {
        pull();
        m_page->boundariesChanged(on);
    });
    edMinSize->OnKeyPress = asCommand(this, "edMinSize", [this](char& key) {
        // Character 13 is Enter; other keys leave the page alone. A number typed without Enter
        // still reaches the page's minSize with the next pull, but without the call of
        // minSizeEntered.
        if (key != 13 || ko::eventsStopped()) return;
        pull();
        m_page->minSizeEntered();
    });
    connectCommand(btAdjustIntervals, &QPushButton::clicked, this, [this] { btAdjustIntervalsClick(); });
    connectCommand(btLoadSel, &QToolButton::clicked, this, [this] { btLoadSelClick(); });
    connectCommand(btSaveSel, &QToolButton::clicked, this, [this] { btSaveSelClick(); });
    // activated reports choices made by the user and not changes made in code, so refilling the
    // list in updateControls loads no mask.
    connectCommand(cbMask, &QComboBox::activated, this, [this](int i) {
        pull();
        // a mask without a scale loads nothing; the controls follow either way
        runCommand(this, "cbMask", [this, i] { m_page->selectMask(i); });
        updateControls();
    });
    connectCommand(btAnalyse, &QPushButton::clicked, this, [this] { btAnalyseClick(); });
    connectCommand(btAddCheck, &QPushButton::clicked, this, [this] { btAddCheckClick(); });
    connectCommand(btDelCheck, &QPushButton::clicked, this, [this] { btDelCheckClick(); });
    connectCommand(btEditCheck, &QPushButton::clicked, this, [this] { btEditCheckClick(); });
    connectCommand(btSaveCheck, &QPushButton::clicked, this, [this] { btSaveCheckClick(); });
    connectCommand(btLoadCheck, &QPushButton::clicked, this, [this] { btLoadCheckClick(); });
    connectCommand(btCicleView, &QToolButton::clicked, this, [this] { btCicleViewClick(); });
    connectCommand(sbSignals, &QToolButton::clicked, this, [this] { signalEditor->showParams(m_page->signalParams()); });
    connectCommand(sbScale, &QToolButton::clicked, this, [this] { m_page->autoscaleChart(); });
    connectCommand(SpeedButtonLL, &QToolButton::clicked, this, [this] { m_page->switchTimeAxis(); });
    connectCommand(CheckBoxCheckPoint, &QCheckBox::toggled, this, [this] {
        pull();
        m_page->updateCheckpoints();
    });

    // The tab owns the Qt dialogs through m_dialogs, while the checkpoint commands go through the
    // plain pointer. It can be pointed at another implementation, which the tab then does not own.
    m_dialogs = std::make_unique<TQtCheckpointDialogs>(this);
    checkpointDialogs = m_dialogs.get();
    // This and the callbacks below hold what leads out of the tab: the analysis, the questions,
    // the messages and the menu. The handlers call them through these members, so each can be
    // replaced without touching a handler.
    startAnalysis = [this] {
        if (!m_doc.isEmpty()) GetExperiment()->analyse(nullptr, nullptr);
    };
    askFileFor = [this](const TFileAsk& ask, std::string& path) { return askFile(this, ask, path); };
    showMessage = [this](const std::string& text) { ko::showError(this, ko::fromCp1252(text)); };
    askReplace = [this](const std::string& text) {
        return QMessageBox::warning(this, QStringLiteral("Warning"), ko::fromCp1252(text),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // popup returns at once, whereas exec would keep mouseUp waiting until the menu is closed.
    popupMenu = [](QMenu* menu, const QPoint& at) { menu->popup(at); };

    // Agrees with btRectangle, which was checked above, so the page starts with the tool that the
    // buttons show.
    m_page->setEditMode(TShapeTool::rectangle);
    {
        ko::STOP_EVENT guard;
        CheckBoxCalibration->setChecked(TPreprocPage::calibrationSwitch("cfg.experiment.objective-calibration"));
        CheckBoxChlorophyl->setChecked(TPreprocPage::calibrationSwitch("cfg.experiment.chlorophyl-calibration"));
    }
    // Reads the background settings into the page before its first use; the result is not needed
    // here.
    activate(true);
    updateControls();
}

TPreprocTab::~TPreprocTab() {
    // An exception must not leave a destructor, so a failed write is logged and the palette choice
    // is simply not kept.
    try {
        TRegIniFile().WriteInteger(kSection, "PaletteIndex", FrPalette->selected());
    } catch (const std::exception& e) {
        m_log.warn("PaletteIndex not kept: %s", e.what());
    }
    // The child widgets live on after this body, so their callbacks into the page are removed
    // first. Then the page's callbacks into the tab are cleared, and the page goes last; in
    // another order a late event could reach an object that is already gone.
    unwireViewAndChart(*FrView, *FrPalette, *chartKinetics);
    m_page->onControls = nullptr;
    m_page->onSources = nullptr;
    m_page->onAnalyse = nullptr;
    m_page->onPosition = nullptr;
    // Destroyed here by hand because the widgets it refers to still exist; QWidget deletes them
    // after this body.
    m_page.reset();
}

void TPreprocTab::resetView() {
    int32_t index = 0;
    // A value that was never written and a read that fails both give index 0, so the view can be
    // reset without a working registry.
    try {
        index = TRegIniFile().ReadInteger(kSection, "PaletteIndex", 0);
    } catch (const std::exception&) {
        index = 0;
    }
    selectKeptPalette(*FrPalette, index);
    const int32_t bits = m_page->sourceBits();
    pull();
    m_page->reload();
    // The upper end is 2 to the power of the source's bits: 8 bits give 0 to 256 and 12 bits give
    // 0 to 4096.
    m_page->setDisplayRange(0, std::ldexp(1.0, bits));
    FrPalette->applyPalette();
    m_page->updateControls();
    m_page->loadMasks(folders().getMasksFile());
}

// The argument is not used, and the result is true even when the settings cannot be read.
bool TPreprocTab::activate(bool) {
    try {
        TRegIniFile reg;
        // Both values are read as text, with "3.0" and "500" as defaults, and parsed before the
        // assignment. If reading or parsing raises, the page therefore keeps the settings it had.
        m_page->background =
            parseBackgroundSettings(reg.ReadString(kSection, "BackgKoef", "3.0"), reg.ReadString(kSection, "BackgMin", "500"));
    } catch (const std::exception& e) {
        m_log.error("activate -> %s", e.what());
    }
    return true;
}

// Copies the controls into the page and changes no control. Handlers call it before page calls
// that depend on these values; a new handler that leaves it out would work with the values of the
// last pull.
void TPreprocTab::pull() {
    m_page->contrast = cbContrast->isChecked();
    m_page->selectOnly = cbSelectOnly->isChecked();
    m_page->subtract = CheckBoxSubtract->isChecked();
    m_page->showCheckpoints = CheckBoxCheckPoint->isChecked();
    m_page->minSize = edMinSize->GetValue();
    // isHidden tells whether the slider itself was hidden, not whether its tab is in front. A
    // hidden slider with maximum 0 has no position to give, so the page keeps its own; a hidden
    // one with maximum 9 and value 4 still gives 4.
    if (!trFrames->isHidden() || trFrames->maximum() > 0) m_page->position = trFrames->value();
}

void TPreprocTab::fillSourceList() {
    ko::STOP_EVENT guard;
    cbDataSource->clear();
    for (const auto& s : m_page->sources()) cbDataSource->addItem(ko::fromCp1252(s->name));
    // Adding the first entry makes it current by itself, so the page's choice is set after the
    // list is complete. An index of -1 leaves no entry selected.
    cbDataSource->setCurrentIndex(m_page->selectedIndex());
}

void TPreprocTab::setPosition(int32_t position, int32_t maximum, bool visible) {
    ko::STOP_EVENT guard;
    trFrames->setVisible(visible);
    // The maximum is set before the value because a slider clips its value to the range: position
    // 7 under an old maximum of 3 would end at 3. A negative maximum becomes 0.
    trFrames->setMaximum(std::max(0, maximum));
    trFrames->setValue(position);
}

// Writes the page's state to the controls, the reverse of pull. A box changed by the user but not
// yet pulled, such as cbSelectOnly, would be set back here, so handlers pull first.
void TPreprocTab::updateControls() {
    ko::STOP_EVENT guard;
    const TPreprocEnabling& e = m_page->enabling();
    for (QWidget* w : std::initializer_list<QWidget*>{
             sbPlus, sbMinus, trFrames, edMinSize, chBoundaries, btAuto, btManual, btLoadSel, btSaveSel, cbMask,
             pbIntervals, CheckBoxCheckPoint, btAddCheck, btDelCheck, btEditCheck, btSaveCheck, btLoadCheck, sbSignals,
             sbScale, btCicleView, FrPalette})
        w->setEnabled(e.general);
    cbContrast->setEnabled(e.contrast);
    for (QWidget* w : std::initializer_list<QWidget*>{btRectangle, btCircle, btPolygon, btPie, btMoveShape, btMoveAll})
        w->setEnabled(e.shapeTools);
    cbSelectOnly->setEnabled(e.selectOnly);
    btEraseShape->setEnabled(e.eraseShape);
    btEraseShapeAll->setEnabled(e.eraseShapeAll);
    btAdjustIntervals->setEnabled(e.adjustIntervals);
    SpeedButtonLL->setEnabled(e.logTime);
    CheckBoxCalibration->setEnabled(e.calibration);
    CheckBoxChlorophyl->setEnabled(e.chlorophyll);
    CheckBoxSubtract->setEnabled(e.subtract);
    // the page's own states
    (m_page->manual() ? btManual : btAuto)->setChecked(true);
    chBoundaries->setChecked(m_page->boundaries());
    cbSelectOnly->setChecked(m_page->selectOnly);
    CheckBoxCalibration->setChecked(TPreprocPage::calibrationSwitch("cfg.experiment.objective-calibration"));
    CheckBoxChlorophyl->setChecked(TPreprocPage::calibrationSwitch("cfg.experiment.chlorophyl-calibration"));
    const std::vector<std::string>& masks = m_page->masks().names();
    // The mask list is rebuilt when the number or a name differs, since clearing it each time
    // would drop the user's choice. The loop ends at the first difference, and equal counts keep
    // the index within masks.
    bool same = cbMask->count() == int(masks.size());
    for (int i = 0; same && i < cbMask->count(); ++i) same = cbMask->itemText(i) == ko::fromCp1252(masks[size_t(i)]);
    if (!same) {
        cbMask->clear();
        for (const std::string& name : masks) cbMask->addItem(ko::fromCp1252(name));
        // The first item added becomes current by itself; -1 takes that back, so that no mask
        // looks chosen after a rebuild.
        cbMask->setCurrentIndex(-1);
    }
    btAnalyse->setEnabled(m_page->analyseEnabled());
    // The bar takes its set from the page while painting, so it has to be painted again when the
    // mode may have changed.
    pbIntervals->update();
}

void TPreprocTab::shapeTool(TShapeTool tool) { m_page->setEditMode(tool); }

void TPreprocTab::mouseUp(uint8_t shift, int32_t x, int32_t y) {
    pull();
    // The page handles the release and answers whether the menu of the areas should open; on false
    // nothing more happens here.
    if (!m_page->mouseUp(shift, x, y, btPolygon->isChecked())) return;
    const TAreaMenu menu = m_page->areaMenu();
    const QList<QAction*> actions = pmArea->actions();
    // The positions follow the order in which the constructor added the commands: 0 rename, 1
    // copy, 2 delete, 3 delete all. An action inserted between them would shift the later ones.
    actions[0]->setEnabled(menu.rename);
    actions[1]->setEnabled(menu.copy);
    actions[2]->setEnabled(menu.remove);
    actions[3]->setEnabled(menu.removeAll);
    // The menu needs a position on the screen, while x and y belong to the view, so the cursor is
    // asked instead.
    if (popupMenu) popupMenu(pmArea, QCursor::pos());
}

// For callers in code: checking the button does not run the click handler, so the pull and the
// change of mode are done here. setManualMode works the same way.
void TPreprocTab::setAutoMode() {
    btAuto->setChecked(true);
    pull();
    m_page->changeMode(false);
}

void TPreprocTab::setManualMode() {
    btManual->setChecked(true);
    pull();
    m_page->changeMode(true);
}

bool TPreprocTab::loadIntervalsFile(const std::string& path) {
    const bool found = m_page->loadIntervalsFile(path);
    // The bar is repainted whether or not the file was found; the result is passed on for the
    // caller to judge.
    pbIntervals->update();
    return found;
}

bool TPreprocTab::loadSelectionFile(const std::string& path) {
    pull();
    return m_page->loadSelectionFile(path);
}

void TPreprocTab::loadSelection(ko::TStream& stream) {
    pull();
    m_page->loadSelection(stream);
}

double TPreprocTab::shapesPixelSize() const { return m_page->shapes().pixelSize; }

void TPreprocTab::bindExports(TResultPages& pages) {
    // The QPointer becomes null when the tab is destroyed, so a result page that lives longer gets
    // no tab instead of a dangling pointer.
    bindExports(pages, [self = QPointer<TPreprocTab>(this)] { return self.data(); });
}

// The page function is asked at each request, so the matrix comes from the tab that exists at that
// moment. False means that there is no tab or no frame matrix, and out is then left as it was.
void TPreprocTab::bindExports(TResultPages& pages, std::function<TPreprocTab*()> page) {
    pages.pageFrameMatrix = [page = std::move(page)](ko::TFloatMatrix& out) {
        TPreprocTab* self = page();
        if (!self) return false;
        // The controls are pulled first, so the exported matrix belongs to the settings that are
        // now shown.
        self->pull();
        const ko::TFloatMatrix* m = self->m_page->getFrameMatrix();
        if (!m) return false;
        out = *m;
        return true;
    };
}

namespace {

// Saving offers *.xsel alone, while loading also offers *.sel. The suffix is xsel in both cases.
TFileAsk selectionAsk(bool save, const std::string& folder) {
    TFileAsk ask;
    ask.save = save;
    ask.folder = folder;
    if (save) {
        ask.caption = QStringLiteral("Save Selection File");
        ask.filters = {QStringLiteral("Selection (*.xsel)")};
    } else {
        ask.caption = QStringLiteral("Load Selection File");
        ask.filters = {QStringLiteral("XSelection(*.xsel)"), QStringLiteral("Selection (*.sel)")};
    }
    ask.suffix = QStringLiteral("xsel");
    return ask;
}

// An unreadable entry gives an empty folder, the same as one never kept, so the question for a
// file can still be asked.
std::string selectionFolder() {
    try {
        return TRegIniFile().ReadString("History", "PathSel", "");
    } catch (const std::exception&) {
        return {};
    }
}

// Keeps the folder of the chosen file with its closing slash, for selectionFolder to read. A
// failure is swallowed, because the file itself can still be loaded or saved.
void keepSelectionFolder(const std::string& path) {
    try {
        TRegIniFile().WriteString("History", "PathSel", ko::cp1252(folderOf(path)));
    } catch (const std::exception&) {
        // the next dialog starts elsewhere
    }
}

}  // namespace

void TPreprocTab::btLoadSelClick() {
    if (m_doc.isEmpty()) return;
    // Manual mode is entered before the question, so it stays on when the user cancels the file
    // dialog.
    setManualMode();
    std::string path;
    if (!askFileFor(selectionAsk(false, selectionFolder()), path)) return;
    // The folder is kept before the file is loaded, so the next dialog starts there even if this
    // file raises.
    keepSelectionFolder(path);
    // a file that is no selection raises here, before the background
    // exclusion: the shapes and the interval sets stay as they were
    m_page->loadSelectionFile(path);
    btAdjustIntervalsClick();
}

void TPreprocTab::btSaveSelClick() {
    std::string path;
    if (!askFileFor(selectionAsk(true, selectionFolder()), path)) return;
    keepSelectionFolder(path);
    m_page->saveSelectionFile(path);
}

void TPreprocTab::btAdjustIntervalsClick() {
    pull();
    m_page->excludeBackground();
    // The exclusion works on the page; the bar does not notice changes to its set and has to be
    // told to repaint.
    pbIntervals->update();
}

void TPreprocTab::saveIntervals() {
    TFileAsk ask;
    ask.caption = QStringLiteral("Save Intervals");
    ask.filters = {QStringLiteral("Verdilux Intervals (*.ivl)")};
    ask.suffix = QStringLiteral("ivl");
    ask.save = true;
    ask.callerAsksReplace = true;  // below, through the page's question
    std::string path;
    if (!askFileFor(ask, path)) return;
    // F_OK asks whether the path exists, not whether it can be written. For an existing file the
    // answer No ends here and leaves it untouched; a new path is saved without a question.
    if (::access(path.c_str(), F_OK) == 0 &&
        !askReplace(path + " \nalready exists.\nDo you want to replace it?"))
        return;
    m_page->saveIntervalsFile(path);
}

void TPreprocTab::btCicleViewClick() {
    const int32_t total = splitter->height();
    // a hidden panel has no height of its own: the one it had beside the image
    if (m_page->layout.state() == 0) m_chartHeight = chartPanel->height();
    // click moves the layout to its next state, so the switch below sees the new state, while the
    // test above still saw the old one and saved the chart's height from it.
    const TPreprocLayout l = m_page->layout.click(m_chartHeight, total);
    switch (m_page->layout.state()) {
        case 1:
            chartPanel->hide();
            imagePanel->show();
            break;
        case 2:
            // Both panels are shown again before the sizes are set, since a hidden panel takes no
            // room in a splitter. The whole height is asked for the chart and none for the image.
            imagePanel->show();
            chartPanel->show();
            splitter->setSizes({0, total});
            break;
        default:
            imagePanel->show();
            chartPanel->show();
            // The image gets what the chart and the handle leave: of 653 pixels, with a chart of
            // 253 and a handle of 5, it gets 395. The maximum keeps the size from going below 0
            // when the splitter is lower than the kept chart height.
            splitter->setSizes({std::max(0, total - l.chartHeight - splitter->handleWidth()), l.chartHeight});
            break;
    }
    btCicleView->setIcon(layoutGlyph(this, l.glyph));
    btCicleView->repaint();
}

// Common end of the checkpoint commands. The pull comes first because updateCheckpoints depends on
// the page's showCheckpoints flag being current.
void TPreprocTab::afterCheckpoints(bool reload) {
    pull();
    m_page->updateCheckpoints();
    m_page->updateControls();
    // Deleting asks for the reload; adding, editing and loading checkpoints go without it.
    if (reload) m_page->loadFrame();
}

void TPreprocTab::btAddCheckClick() {
    // The track bar's position must be in the page before shownFrameTime is asked, or the
    // checkpoint would get the time of an earlier frame.
    pull();
    if (m_doc.isEmpty()) return;
    // raises when the source has no frame at the track bar
    const ko::TIME shown = m_page->shownFrameTime();
    TCheckpointCommands commands(m_doc, *checkpointDialogs, m_addCheck, m_delCheck);
    // The tab is refreshed if the command reports true; the same holds for deleting and editing
    // below.
    if (commands.addAt(shown)) afterCheckpoints(false);
}

void TPreprocTab::btDelCheckClick() {
    TCheckpointCommands commands(m_doc, *checkpointDialogs, m_addCheck, m_delCheck);
    if (commands.remove()) afterCheckpoints(true);
}

void TPreprocTab::btEditCheckClick() {
    TCheckpointCommands commands(m_doc, *checkpointDialogs, m_addCheck, m_delCheck);
    if (commands.edit()) afterCheckpoints(false);
}

void TPreprocTab::btSaveCheckClick() {
    // Saving is not followed by afterCheckpoints, unlike the commands that change the list.
    if (!m_doc.isEmpty()) saveCheckpointsAsked(m_doc.Checkpoints, askFileFor, showMessage);
}

void TPreprocTab::btLoadCheckClick() {
    if (m_doc.isEmpty()) return;
    // The page is refreshed when the loader reports true, so that the chart and the controls
    // follow the loaded checkpoints.
    if (loadCheckpointsAsked(m_doc.Checkpoints, askFileFor)) afterCheckpoints(false);
}

void TPreprocTab::btAnalyseClick() {
    // startAnalysis can be replaced or cleared from outside, and calling an empty std::function
    // would raise, so it is tested first.
    if (!m_doc.isEmpty() && startAnalysis) startAnalysis();
}

}  // namespace verdilux
