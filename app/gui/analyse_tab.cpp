/*
 * Builds and runs the result page of an experiment: the picture with its palette, thumbnails,
 * tables, kinetics chart, histogram, notepad and web-camera pictures. The document holds the data;
 * m_page works out pictures, ranges and table cells from it, and m_kinetics fills the chart. A
 * redraw of the view runs the drawing callback, which then updates the histogram, the range edits
 * and the area curves' colours. The curves' Visible flags are the selection of areas, and the
 * handlers copy them to the page. Handlers that set controls hold a STOP_EVENT guard, which the
 * click handlers test so as not to take the program's change for the user's. Work notifications
 * from the document save the notepad, disable the page or rebuild it.
 */
#include "app/gui/analyse_tab.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QStyle>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolTip>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <tuple>
#include <unistd.h>

#include "app/analysis/checkpoint_file.h"
#include "app/analysis/notepad.h"
#include "app/analysis/page_rules.h"
#include "app/analysis/result_controls.h"
#include "app/analysis/numeric_cells.h"
#include "app/analysis/visible_file.h"
#include "app/analysis/webcam_page.h"
#include "app/gui/window_command.h"
#include "app/main_window.h"
#include "app/gui/chart_param_form.h"
#include "app/gui/checkpoint_dlgs.h"
#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/image_page_wiring.h"
#include "app/gui/num_visible_form.h"
#include "app/gui/startup_forms.h"
#include "app/gui/save_image_form.h"
#include "app/gui/setting_analyse_form.h"
#include "base/exception.h"
#include "base/stop_event.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "controls/gui/chart_widget.h"
#include "controls/gui/title_grid.h"
#include "experiment/bmp_file.h"
#include "experiment/experiment.h"
#include "gui/style_icon.h"
#include "scripting/script_manager.h"
#include "gui/cp1252.h"
#include "gui/numeric_edit.h"
#include "gui/qt_dialog.h"
#include "imaging/handle_mouse.h"

namespace verdilux {

// The web-camera picture, stretched into the control with its proportions.
class TAnalyseTab::TWebCamImage : public QWidget {
public:
    explicit TWebCamImage(QWidget* parent) : QWidget(parent) { setMinimumSize(64, 48); }
    // The QImage built here only borrows the bitmap's bytes, so copy() is needed: showWebCam
    // passes a local bitmap that is gone right after the call. Rows are taken as width * 3 bytes
    // without padding. A width of 0 leaves a null image, and the control then paints nothing.
    void setPicture(const TBitmap24& picture) {
        m_image = picture.width > 0 ? QImage(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width,
                                             picture.height, picture.width * 3, QImage::Format_BGR888)
                                          .copy()
                                    : QImage();
        update();
    }
    const QImage& image() const { return m_image; }
    std::function<void(Qt::MouseButton)> onMouseUp;

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull()) return;
        QPainter painter(this);
        // The picture keeps its proportions and starts at the top left corner: 640 x 480 in a 400
        // x 400 control becomes 400 x 300, and the lowest 100 rows stay background.
        const QSize size = m_image.size().scaled(this->size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint(0, 0), size), m_image);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (onMouseUp) onMouseUp(event->button());
    }

private:
    QImage m_image;
};

namespace {

// A setting of the configuration tree, or the fallback when the tree has
// no such variable (a page made before the configuration is loaded).
bool boolSetting(const char* name, bool fallback) {
    try {
        return ko::getBoolValue(name);
    } catch (const Exception&) {
        return fallback;
    }
}

int intSetting(const char* name, int fallback) {
    try {
        return ko::getIntValue(name);
    } catch (const Exception&) {
        return fallback;
    }
}

// Red sits in the low byte: 0xFF8000 splits into red 0, green 128 and blue 255.
QColor qColor(uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// The cell painter takes a square of the column's width from the top of the cell and leaves the
// rest of this height to the caption, so the value has to stay above kThumbnailSize for the
// caption to be seen.
constexpr int kThumbnailRowHeight = 148;

}  // namespace

// A null doc means the program's own document, and in that case the page also follows the script
// manager. The document is held by reference and must outlive the page, whose destructor still
// calls it. The order below matters: widgets first, then m_kinetics and m_page, which refer to
// them, and the document's callback and the settings' handlers at the end, since these can run
// code that touches everything before them.
TAnalyseTab::TAnalyseTab(TExpData* doc, ko::TPaletteList* palettes)
    : TTabForm(QStringLiteral("Result")), m_doc(doc ? *doc : *GetExpData()) {
    setObjectName(QStringLiteral("TAnalyseTab"));
    // the tab set ("Numerix", "WebCam") beside the notebook of the two pages
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    TabSet = new QTabBar(this);
    TabSet->setObjectName(QStringLiteral("TabSet"));
    TabSet->setShape(QTabBar::RoundedWest);
    TabSet->addTab(QStringLiteral("Numerix"));
    TabSet->addTab(QStringLiteral("WebCam"));
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    outer->addWidget(TabSet, 0, Qt::AlignTop);
    outer->addWidget(Notebook, 1);
    auto* numerixPage = new QWidget(Notebook);
    numerixPage->setObjectName(QStringLiteral("pgNumerix"));
    Notebook->addWidget(numerixPage);
    auto* layout = new QHBoxLayout(numerixPage);

    // the picture with its palette bar over the result sheets
    auto* panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* left = new QVBoxLayout(panel2);
    left->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QHBoxLayout;
    FrView = new TFrViewWidget(panel2);
    FrView->setObjectName(QStringLiteral("FrView"));
    FrPalette = new TFrPaletteWidget(panel2, palettes ? palettes : GetPalettes());
    FrPalette->setObjectName(QStringLiteral("FrPalette"));
    picture->addWidget(FrView, 1);
    picture->addWidget(FrPalette);
    left->addLayout(picture, 1);
    pgResult = new QTabWidget(panel2);
    pgResult->setObjectName(QStringLiteral("pgResult"));
    pgResult->setFixedHeight(289);
    gridNumeric = new ko::TTitleGrid(pgResult);
    gridNumeric->setObjectName(QStringLiteral("gridNumeric"));
    gridNumeric->setDefaultColWidth(90);
    gridAvgNumeric = new ko::TTitleGrid(pgResult);
    gridAvgNumeric->setObjectName(QStringLiteral("gridAvgNumeric"));
    gridAvgNumeric->setDefaultColWidth(90);
    // "Graph": the kinetics chart with its buttons
    auto* graph = new QWidget(pgResult);
    graph->setObjectName(QStringLiteral("tsGraph"));
    auto* graphLayout = new QVBoxLayout(graph);
    graphLayout->setContentsMargins(0, 0, 0, 0);
    auto* graphButtons = new QHBoxLayout;
    // the buttons offered with data, then "Print"
    m_chartButtons = {
        chartButton(graph, "sbSignals", QStringLiteral("Protocol Graphics Presentation"), [this] { sbSignalsClick(); }),
        chartButton(graph, "sbKinetics", QStringLiteral("Graph Editor"), [this] { sbKineticsClick(); }),
        chartButton(graph, "sbScaleY", QStringLiteral("Autoscale Y"), [this] { sbScaleYClick(); }),
        chartButton(graph, "sbScaleX", QStringLiteral("Autoscale X"), [this] { sbScaleXClick(); }),
        chartButton(graph, "sbScale", QStringLiteral("Autoscale XY"), [this] { sbScaleClick(); }),
        chartButton(graph, "SpeedButtonLL", QStringLiteral("L/L"), [this] { SpeedButtonLLClick(); })};
    for (QWidget* b : m_chartButtons) graphButtons->addWidget(b);
    // Print stays out of m_chartButtons, so updateControls does not switch it with the others.
    graphButtons->addWidget(chartButton(graph, "SpeedButton1", QStringLiteral("Print"), [this] { chartKinetics->print(); }));
    cbNormalize = new QCheckBox(QStringLiteral("Normalize"), graph);
    cbNormalize->setObjectName(QStringLiteral("cbNormalize"));
    graphButtons->addWidget(cbNormalize);
    graphButtons->addStretch(1);
    graphLayout->addLayout(graphButtons);
    chartKinetics = newKineticsChart(graph, 50);
    graphLayout->addWidget(chartKinetics, 1);
    // "Histogram": the bars of the current picture
    auto* histogramSheet = new QWidget(pgResult);
    histogramSheet->setObjectName(QStringLiteral("tsHistogram"));
    auto* histogramLayout = new QVBoxLayout(histogramSheet);
    histogramLayout->setContentsMargins(0, 0, 0, 0);
    auto* histogramButtons = new QHBoxLayout;
    histogramButtons->addWidget(new QLabel(QStringLiteral("Number of Intervals"), histogramSheet));
    edNumberIntervals = new QSpinBox(histogramSheet);
    edNumberIntervals->setObjectName(QStringLiteral("edNumberIntervals"));
    edNumberIntervals->setRange(8, 4095);
    edNumberIntervals->setValue(256);
    histogramButtons->addWidget(edNumberIntervals);
    cbSelect = new QCheckBox(QStringLiteral("Select Only"), histogramSheet);
    cbSelect->setObjectName(QStringLiteral("cbSelect"));
    // Checked before the toggled signal is connected further down. With the connection in place,
    // this line could run updateHistogram, which uses m_page, and m_page is made much later in
    // this constructor.
    cbSelect->setChecked(true);
    histogramButtons->addWidget(cbSelect);
    auto* btScaleHistogram = new QToolButton(histogramSheet);
    btScaleHistogram->setObjectName(QStringLiteral("btScaleHistogram"));
    btScaleHistogram->setText(QStringLiteral("Autoscale"));
    histogramButtons->addWidget(btScaleHistogram);
    histogramButtons->addStretch(1);
    histogramLayout->addLayout(histogramButtons);
    chartHistogram = new ko::TVxChartWidget(histogramSheet);
    chartHistogram->setObjectName(QStringLiteral("chartHistogram"));
    chartHistogram->setMargins(ko::TChartMargins{50, 30, 10, 50});
    histogramLayout->addWidget(chartHistogram, 1);
    pgResult->addTab(graph, QStringLiteral("Graph"));
    pgResult->addTab(gridNumeric, QStringLiteral("Numeric"));
    pgResult->addTab(gridAvgNumeric, QStringLiteral(" Numeric Avg"));
    pgResult->addTab(histogramSheet, QStringLiteral("Histogram"));
    // "Notepad": the experiment's description
    edDescription = new QPlainTextEdit(pgResult);
    edDescription->setObjectName(QStringLiteral("edDescription"));
    pgResult->addTab(edDescription, QStringLiteral("Notepad"));
    connectCommand(edDescription, &QPlainTextEdit::textChanged, this, [this] { edDescriptionChange(); });
    m_kinetics = std::make_unique<TKineticsChart>(m_doc, *chartKinetics);
    signalEditor = new TfmChartParam(this);
    signalEditor->setObjectName(QStringLiteral("signalEditor"));
    areaEditor = new TfmChartParam(this);
    areaEditor->setObjectName(QStringLiteral("areaEditor"));
    // Area parameters need this answer because their Visible flags also select the areas in the
    // picture and the tables. The signal editor gets no such handler.
    areaEditor->onChange = [this] { onAreaParamsChange(); };
    m_histogramBars = std::make_unique<THistogramChart>(*chartHistogram);
    // The double-click handler receives no position, so the press before it leaves the mouse
    // position here for chartKineticsDblClick.
    chartKinetics->OnMouseDown = asCommand(this, "chartKinetics", [this](ko::TChartButton, int32_t x, int32_t y) {
        chartMouseX = x;
        chartMouseY = y;
    });
    chartKinetics->OnDblClick = asCommand(this, "chartKinetics", [this] { chartKineticsDblClick(); });
    chartKinetics->OnAfterPaint = [this](ko::TCanvas& canvas, const TRect& rect) {
        m_kinetics->paintMarkedLine(canvas, rect);
    };
    connectCommand(cbNormalize, &QCheckBox::toggled, this, [this] { cbNormalizeClick(); });
    connectCommand(cbSelect, &QCheckBox::toggled, this, [this] {
        if (!ko::eventsStopped()) updateHistogram();
    });
    // editingFinished comes on Enter or when the box loses the focus, so typing 1024 asks for one
    // new histogram instead of one for each digit.
    connectCommand(edNumberIntervals, &QSpinBox::editingFinished, this, [this] {
        if (!ko::eventsStopped()) updateHistogram();
    });
    connectCommand(btScaleHistogram, &QToolButton::clicked, this, [this] { chartHistogram->zoomToNormal(); });
    left->addWidget(pgResult);
    layout->addWidget(panel2, 1);

    // the thumbnails and the display controls
    auto* panel1 = new QWidget(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFixedWidth(414);
    auto* right = new QVBoxLayout(panel1);
    right->setContentsMargins(0, 0, 0, 0);
    dgNumeric = new TDrawGrid(panel1);
    dgNumeric->setObjectName(QStringLiteral("dgNumeric"));
    dgNumeric->setColCount(kThumbnailColumns);
    dgNumeric->setDefaultColWidth(kThumbnailSize);
    dgNumeric->setDefaultRowHeight(kThumbnailRowHeight);
    right->addWidget(dgNumeric, 1);
    auto* termRow = new QHBoxLayout;
    lbTerm = new QLabel(panel1);
    lbTerm->setObjectName(QStringLiteral("lbTerm"));
    lbTerm->setAlignment(Qt::AlignCenter);
    QFont bold = lbTerm->font();
    bold.setBold(true);
    lbTerm->setFont(bold);
    btCicleView = new QToolButton(panel1);
    btCicleView->setObjectName(QStringLiteral("btCicleView"));
    btCicleView->setToolTip(QStringLiteral("Layout"));
    btCicleView->setIcon(ko::styleIcon(this, QStyle::SP_TitleBarNormalButton));
    termRow->addWidget(btCicleView);
    termRow->addWidget(lbTerm, 1);
    right->addLayout(termRow);
    connectCommand(btCicleView, &QToolButton::clicked, this, [this] { btCicleViewClick(); });
    auto* modes = new QGroupBox(QStringLiteral("Display Mode"), panel1);
    modes->setObjectName(QStringLiteral("rgColor"));
    auto* modeLayout = new QVBoxLayout(modes);
    rgColor = new QButtonGroup(this);
    const char* captions[] = {"Color by Pixel", "Color by Object", "Color By Avg"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(captions[i]), modes);
        b->setObjectName(QStringLiteral("rgColor%1").arg(i));
        rgColor->addButton(b, i);
        modeLayout->addWidget(b);
    }
    right->addWidget(modes);
    auto* options = new QGroupBox(QStringLiteral("Options"), panel1);
    auto* optionLayout = new QVBoxLayout(options);
    cbShowNumber = new QCheckBox(QStringLiteral("Show Number"), options);
    cbShowNumber->setObjectName(QStringLiteral("cbShowNumber"));
    cbShowNumber->setChecked(true);
    cbHistogram = new QCheckBox(QStringLiteral("Histogram"), options);
    cbHistogram->setObjectName(QStringLiteral("cbHistogram"));
    cbHistogram->setChecked(true);
    cbShowCheck = new QCheckBox(QStringLiteral("Checkpoint"), options);
    cbShowCheck->setObjectName(QStringLiteral("cbShowCheck"));
    optionLayout->addWidget(cbShowNumber);
    optionLayout->addWidget(cbHistogram);
    optionLayout->addWidget(cbShowCheck);
    CheckBoxCalibration = new QCheckBox(QStringLiteral("Obj. Calibration"), options);
    CheckBoxCalibration->setObjectName(QStringLiteral("CheckBoxCalibration"));
    CheckBoxChlorophyl = new QCheckBox(QStringLiteral("Chlorophyll"), options);
    CheckBoxChlorophyl->setObjectName(QStringLiteral("CheckBoxChlorophyl"));
    optionLayout->addWidget(CheckBoxCalibration);
    optionLayout->addWidget(CheckBoxChlorophyl);
    connectCommand(CheckBoxCalibration, &QCheckBox::toggled, this,
            [this](bool on) { calibrationClicked("cfg.experiment.objective-calibration", on); });
    connectCommand(CheckBoxChlorophyl, &QCheckBox::toggled, this,
            [this](bool on) { calibrationClicked("cfg.experiment.chlorophyl-calibration", on); });
    right->addWidget(options);
    // "Value Range": group colours, the manual range and the areas' limits
    auto* range = new QGroupBox(QStringLiteral("Value Range"), panel1);
    range->setObjectName(QStringLiteral("gbRange"));
    auto* rangeLayout = new QGridLayout(range);
    cbGroup = new QCheckBox(QStringLiteral("Group Color"), range);
    cbGroup->setObjectName(QStringLiteral("cbGroup"));
    cbManual = new QCheckBox(QStringLiteral("Manual Color"), range);
    cbManual->setObjectName(QStringLiteral("cbManual"));
    rangeLayout->addWidget(cbGroup, 0, 0, 1, 2);
    rangeLayout->addWidget(cbManual, 0, 2, 1, 2);
    edMax = new Lmedit::TFloatEdit(range);
    edMax->setObjectName(QStringLiteral("edMax"));
    edMin = new Lmedit::TFloatEdit(range);
    edMin->setObjectName(QStringLiteral("edMin"));
    lbMax = new QLabel(range);
    lbMax->setObjectName(QStringLiteral("lbMax"));
    lbMin = new QLabel(range);
    lbMin->setObjectName(QStringLiteral("lbMin"));
    int row = 1;
    // The first pass, row 1, builds the Max line and the second the Min line; the limit caption's
    // object name depends on that order. The caption, the word "Limit" and the limit's value all
    // go into m_rangeLabels, so they are greyed together with the edits.
    for (auto [caption, edit, limit] : {std::tuple{"Max", edMax, lbMax}, {"Min", edMin, lbMin}}) {
        auto* label = new QLabel(QString::fromLatin1(caption), range);
        auto* limitCaption = new QLabel(QStringLiteral("Limit"), range);
        limitCaption->setObjectName(row == 1 ? QStringLiteral("lbMaxLimit") : QStringLiteral("lbMinLimit"));
        edit->setFixedWidth(70);
        rangeLayout->addWidget(label, row, 0);
        rangeLayout->addWidget(edit, row, 1);
        rangeLayout->addWidget(limitCaption, row, 2);
        rangeLayout->addWidget(limit, row, 3);
        m_rangeLabels.push_back(label);
        m_rangeLabels.push_back(limitCaption);
        m_rangeLabels.push_back(limit);
        ++row;
    }
    right->addWidget(range);
    auto* numeric = new QGroupBox(QStringLiteral("Numeric"), panel1);
    numeric->setObjectName(QStringLiteral("gbNumeric"));
    gbNumeric = numeric;
    auto* numericLayout = new QGridLayout(numeric);
    const std::pair<const char*, const char*> buttons[] = {{"btAddCheck", "Add Checkpoint"},
                                                           {"btDelCheck", "Delete Checkpoint"},
                                                           {"btEditCheck", "Edit Checkpoint"},
                                                           {"btSaveCheck", "Save"},
                                                           {"btLoadCheck", "Load"}};
    // The two arrays run in parallel: actions[i] belongs to buttons[i]. A new command needs an
    // entry at the same place in both and a higher count in the loop. The loop sets three buttons
    // to a row, so entry 3, "Save", opens the second row at column 0.
    const std::function<void()> actions[] = {[this] { btAddCheckClick(); }, [this] { btDelCheckClick(); },
                                             [this] { btEditCheckClick(); }, [this] { saveCheckpointsTo(); },
                                             [this] { btLoadCheckClick(); }};
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(QString::fromLatin1(buttons[i].second), numeric);
        b->setObjectName(QString::fromLatin1(buttons[i].first));
        numericLayout->addWidget(b, i / 3, i % 3);
        connectCommand(b, &QPushButton::clicked, this, actions[i]);
    }
    right->addWidget(numeric);
    btAnalyse = new QPushButton(QStringLiteral("Analyze  "), panel1);
    btAnalyse->setObjectName(QStringLiteral("btAnalyse"));
    btAnalyse->setFont(bold);
    right->addWidget(btAnalyse);
    connectCommand(btAnalyse, &QPushButton::clicked, this, [this] { btAnalyseClick(); });
    layout->addWidget(panel1);

    // "WebCam": the experiment's web-camera pictures, one at a time
    auto* webCamPage = new QWidget(Notebook);
    webCamPage->setObjectName(QStringLiteral("pgWebCam"));
    auto* webCamLayout = new QVBoxLayout(webCamPage);
    Image1 = new TWebCamImage(webCamPage);
    Image1->setObjectName(QStringLiteral("Image1"));
    webCamLayout->addWidget(Image1, 1);
    auto* imageBox = new QGroupBox(QStringLiteral("Image"), webCamPage);
    auto* imageButtons = new QHBoxLayout(imageBox);
    auto* previous = new QPushButton(QStringLiteral("<"), imageBox);
    previous->setObjectName(QStringLiteral("SpeedButton2"));
    auto* following = new QPushButton(QStringLiteral(">"), imageBox);
    following->setObjectName(QStringLiteral("SpeedButton3"));
    StaticText1 = new QLabel(imageBox);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    imageButtons->addWidget(previous);
    imageButtons->addWidget(following);
    imageButtons->addWidget(StaticText1, 1);
    webCamLayout->addWidget(imageBox);
    Notebook->addWidget(webCamPage);
    // The browser works on the document's own web-camera list, so new pictures need resetWebCam
    // and not a new browser.
    m_webCam = std::make_unique<TWebCamBrowser>(m_doc.WebCam);
    connectCommand(previous, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
    connectCommand(following, &QPushButton::clicked, this, [this] { SpeedButton3Click(); });
    connectCommand(TabSet, &QTabBar::currentChanged, this, [this](int index) { TabSetChange(index); });
    Image1->onMouseUp = asCommand(this, "Image1", [this](Qt::MouseButton button) { Image1MouseUp(button); });

    m_page = std::make_unique<TAnalysePage>(m_doc, *FrView, *FrPalette);
    // after each drawing: the limits, and the thumbnails share the palette
    wireViewAndBar(*FrView, *FrPalette, m_doc, [this](const TFrSender& sender) {
        // showRangeEdits below sets cbManual. Without the guard its toggled signal would reach
        // cbManualClick, which hands the edits to the page and asks for another drawing from
        // within this one.
        ko::STOP_EVENT guard;
        // The page draws from its own copies of these two controls, so they are taken over before
        // drawPicture and not after it.
        m_page->selectOnly = cbSelect->isChecked();
        m_page->intervals = edNumberIntervals->value();
        m_page->drawPicture();
        // Has to follow drawPicture, because it reads the histogram, the area colours and the
        // range that the drawing left in m_page.
        afterDraw();
        char text[64];
        std::snprintf(text, sizeof text, "%g", double(m_page->lastRange().limitMin));
        lbMin->setText(QString::fromLatin1(text));
        std::snprintf(text, sizeof text, "%g", double(m_page->lastRange().limitMax));
        lbMax->setText(QString::fromLatin1(text));
        showRangeEdits();
        if (sender.palette) dgNumeric->viewport()->update();
    });
    // the kinetics of the pixel under the mouse
    FrView->onMouseMove = [this](uint8_t, int32_t x, int32_t y) {
        if (ko::eventsStopped()) return;
        bool inside = false;
        const TPoint p = FrView->cursorToFrame(TPoint{x, y}, inside);
        ko::STOP_EVENT guard;
        // The chart is told of positions outside the frame too, with inside false. The panel text
        // below changes only over the frame of a document with data.
        m_kinetics->showPixelKinetics(inside, p.x, p.y);
        if (m_doc.isEmpty() || !inside) return;
        std::string text;
        if (m_page->pointerText(p.x, p.y, text)) FrView->setPanelText(2, text);
    };
    // As on the chart, the press keeps the position for the double click, here for
    // FrViewpbFrameDblClick.
    FrView->onMouseDown = asCommand(this, "FrView", [this](uint8_t, int32_t x, int32_t y) {
        viewMouseX = x;
        viewMouseY = y;
    });
    FrView->onDblClick = asCommand(this, "FrView", [this] { FrViewpbFrameDblClick(); });
    FrView->onMouseUp = asCommand(this, "FrView", [this](uint8_t shift, int32_t, int32_t) {
        // the right button (released) opens the save window
        if (!m_doc.isEmpty() && (shift & ko::ssRight)) Save2Click();
    });

    dgNumeric->OnDrawCell = [this](QPainter& painter, int col, int row, const QRect& cell, bool selected) {
        if (!isEnabled() || m_doc.isEmpty()) return;
        // Cells count row by row, and an index past the visible pictures leaves the cell blank:
        // with 3 columns and 7 pictures, row 2 and column 1 give k = 7, one past the last index 6.
        // While the page is disabled nothing is drawn, as an analysis may be rebuilding the list.
        const int k = row * dgNumeric->colCount() + col;
        if (k < 0 || size_t(k) >= m_page->visiblePictures().size()) return;
        TBitmap24 bmp;
        m_page->renderThumbnail(k, bmp);
        // This image borrows the pixels of bmp without a copy, which is enough because both live
        // until the cell is painted.
        const QImage image(reinterpret_cast<const uchar*>(bmp.pixels.data()), bmp.width, bmp.height,
                           bmp.width * 3, QImage::Format_BGR888);
        const QRect square(cell.left(), cell.top(), cell.width(), cell.width());
        painter.fillRect(square, Qt::white);
        // the square sample at the picture's own shape, in the middle of the
        // square: a 512 x 256 picture's discs stay round
        QRect shape = square;
        if (const ko::TFloatMatrix* picture = m_doc.Pictures.getMatrixPtr(m_page->visiblePictures()[size_t(k)]);
            picture && picture->width() > 0 && picture->height() > 0) {
            // expandedTo keeps a very flat picture visible: 1000 x 2 scaled into a 100 pixel
            // square would come out as 100 x 0, and is raised to 100 x 1.
            shape.setSize(QSize(picture->width(), picture->height())
                              .scaled(square.size(), Qt::KeepAspectRatio)
                              .expandedTo(QSize(1, 1)));
            shape.moveCenter(square.center());
        }
        painter.drawImage(shape, image);
        const QRect caption(cell.left(), cell.top() + cell.width(), cell.width(), cell.height() - cell.width());
        const TCaptionColors colors = m_page->thumbnailCaptionColors(k);
        painter.fillRect(caption, qColor(colors.background));
        painter.setPen(qColor(colors.text));
        painter.drawText(caption, Qt::AlignCenter, ko::fromCp1252(m_page->thumbnailCaption(k)));
        if (selected) {
            painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
            // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so
            // the frame is made smaller by one to stay inside the cell.
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
        }
    };
    dgNumeric->OnClick = asCommand(this, "dgNumeric", [this] { thumbnailClicked(); });
    auto* pmNumerix = new QMenu(this);
    pmNumerix->setObjectName(QStringLiteral("pmNumerix"));
    addCommand(pmNumerix, QStringLiteral("Save"), "Save2", this, [this] { Save2Click(); });
    addCommand(pmNumerix, QStringLiteral("Export"), "Export1", this, [this] { Export1Click(); });
    addCommand(pmNumerix, QStringLiteral("Set Visible"), "AdjustVisible1", this, [this] { AdjustVisible1Click(); });
    addCommand(pmNumerix, QStringLiteral("Save Settings"), "Save1", this, [this] { Save1Click(); });
    addCommand(pmNumerix, QStringLiteral("Load Settings"), "Load1", this, [this] { Load1Click(); });
    dgNumeric->setContextMenuPolicy(Qt::CustomContextMenu);
    connectCommand(dgNumeric, &QWidget::customContextMenuRequested, this,
            [this, pmNumerix](const QPoint& at) { pmNumerix->popup(dgNumeric->mapToGlobal(at)); });
    // Both tables share drawTableCell; the last argument picks the plain or the average values.
    gridNumeric->OnDrawCell = [this](QPainter& p, int col, int row, const QRect& cell, bool) {
        drawTableCell(gridNumeric, p, col, row, cell, false);
    };
    gridAvgNumeric->OnDrawCell = [this](QPainter& p, int col, int row, const QRect& cell, bool) {
        drawTableCell(gridAvgNumeric, p, col, row, cell, true);
    };
    connectCommand(rgColor, &QButtonGroup::idClicked, this, [this](int id) { modeClicked(id); });
    connectCommand(cbShowNumber, &QCheckBox::toggled, this, [this](bool on) {
        m_page->showNumber = on;
        FrView->repaint();
    });
    connectCommand(cbShowCheck, &QCheckBox::toggled, this, [this] { showCheckpoints(); });
    connectCommand(cbHistogram, &QCheckBox::toggled, this, [this] { cbHistogramClick(); });
    connectCommand(cbManual, &QCheckBox::toggled, this, [this] { cbManualClick(); });
    // Enter (the edit's character 1) or leaving the edit stores the bound
    edMax->OnKeyPress = asCommand(this, "edMax", [this](char& key) {
        if (key == 1) rangeEdited(true);
    });
    edMin->OnKeyPress = asCommand(this, "edMin", [this](char& key) {
        if (key == 1) rangeEdited(false);
    });
    edMax->OnExit = asCommand(this, "edMax", [this] { rangeEdited(true); });
    edMin->OnExit = asCommand(this, "edMin", [this] { rangeEdited(false); });
    connectCommand(cbGroup, &QCheckBox::toggled, this, [this](bool on) {
        // A click ignored here is not lost: readSettings copies the box into groupColor at the
        // next refresh or control update.
        if (ko::eventsStopped() || m_doc.isEmpty()) return;
        m_page->groupColor = on;
        dgNumeric->viewport()->update();
        FrView->redraw();
    });

    // The handlers reach the dialogs, the analysis and the messages through these members, so
    // another value put here changes every command that uses it. startAnalysis may be empty, since
    // its callers test it first; askFileFor, showMessage and askReplace are used without such a
    // test and must be set. m_dialogs owns the default dialogs, while checkpointDialogs is a plain
    // pointer to them.
    m_dialogs = std::make_unique<TQtCheckpointDialogs>(this);
    checkpointDialogs = m_dialogs.get();
    startAnalysis = [this] {
        if (!m_doc.isEmpty()) GetExperiment()->analyse(nullptr, nullptr);
    };
    askFileFor = [this](const TFileAsk& ask, std::string& path) { return askFile(this, ask, path); };
    showMessage = [this](const std::string& text) { ko::showError(this, ko::fromCp1252(text)); };
    askReplace = [this](const std::string& text) {
        return QMessageBox::warning(this, QStringLiteral("Warning"), ko::fromCp1252(text),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };

    if (!doc) {
        // the program's scripts: their web-camera pictures show at their end
        m_scriptCallback = new TScriptCallback;
        m_scriptCallback->onEnd = [this](scm::TScmBase*) { onScriptEnd(); };
        GetScriptManager()->addCallback(m_scriptCallback.get());
    }
    m_workCallback = new TExpData::TCallback;
    m_workCallback->startWork = [this](uint8_t kind, const std::string&) { startWork(kind); };
    m_workCallback->endWork = [this](uint8_t kind, int32_t) { endWork(kind); };
    // From here on the document can report work, and the end of work can rebuild the whole page.
    // That is why the callback is added after m_page, m_kinetics and the grids exist.
    m_doc.addCallback(m_workCallback.get());
    bindSettings(true);
    showCalibrationSettings();
}

// Takes the page out of everything that could still call it. The callbacks' functions hold a
// pointer to this page, while the document, the script manager and the configuration go on living.
// The child widgets are still there during this body, as QWidget's own destructor deletes them
// later, so the selected palette can still be read and stored for resetView.
TAnalyseTab::~TAnalyseTab() {
    m_doc.removeCallback(m_workCallback.get());
    if (m_scriptCallback) GetScriptManager()->removeCallback(m_scriptCallback.get());
    // the program's "Numerix Visible" outlives the page: no check reaches it
    // (one the page never showed is not made for this)
    if (m_numVisible && m_numVisible->boundTo == this) {
        // The window is let go only while it is bound to this page. If another page has shown it
        // since, boundTo names that page, and its handler must stay.
        m_numVisible->onCheck = nullptr;
        m_numVisible->boundTo = nullptr;
        m_numVisible->hide();
    }
    try {
        ko::getIntVar("cfg.analyse.palette-index")->set(FrPalette->selected());
    } catch (const Exception&) {
        // no configuration: nothing to keep
    }
    // m_page and m_kinetics are destroyed after this body but before the child widgets. A drawing
    // callback left on the view, the bar or the chart could run in between and use them.
    unwireViewAndChart(*FrView, *FrPalette, *chartKinetics);
    bindSettings(false);
}

// Puts the page back to its starting look for the present document. updateControls comes last
// because its rules look at the refreshed page, and because its redraw then uses the kept palette
// and the reset range.
void TAnalyseTab::resetView() {
    selectKeptPalette(*FrPalette, intSetting("cfg.analyse.palette-index", 0));
    refreshViews();
    FrPalette->setRange(kResetRangeMin, kResetRangeMax);
    updateControls();
}

// Made without a parent and not remembered here, so the caller has to take it over.
QWidget* TAnalyseTab::settingsForm() { return new TfmSettingAnalyse; }

// Copies the settings, and the two check boxes that act like settings, into m_page, which does not
// look them up itself. A setting that cannot be read counts as false. Nothing is drawn; the
// callers redraw what they need.
void TAnalyseTab::readSettings() {
    m_page->showOnlySelect = boolSetting("cfg.analyse.show-only-select", false);
    m_page->optimalRange = boolSetting("cfg.analyse.optimal-range", false);
    m_page->standardDeviation = boolSetting("cfg.analyse.standard-deviation", false);
    m_page->sizeCalibration = boolSetting("cfg.experiment.size-calibration", false);
    m_page->showNumber = cbShowNumber->isChecked();
    m_page->groupColor = cbGroup->isChecked();
}

// Rebuilds the chart, the page's lists, the grids and the notepad from the document. m_kinetics
// and m_page both have to be rebuilt before the Visible flags are copied from one to the other,
// and the grids take their row counts after m_page->refresh. Controls are not enabled or disabled
// here, so callers let updateControls follow.
void TAnalyseTab::refreshViews() {
    ko::STOP_EVENT guard;
    readSettings();
    // The radio buttons have the ids 0 to 2, so a stored mode outside them is brought to the
    // nearest: 7 becomes 2 and -1 becomes 0.
    const int mode = std::clamp(intSetting("cfg.analyse.mode", 0), 0, 2);
    m_page->mode = mode;
    if (QAbstractButton* b = rgColor->button(mode)) b->setChecked(true);
    m_kinetics->normalize = cbNormalize->isChecked();
    m_kinetics->currentFrame = currentFrame;
    m_kinetics->rebuild();
    m_page->selectOnly = cbSelect->isChecked();
    m_page->intervals = edNumberIntervals->value();
    m_page->refresh();
    // the area curves' Visible flags are the selection
    for (size_t i = 0; i < m_kinetics->areaParams.size() && i < m_page->areaSelected.size(); ++i)
        m_page->areaSelected[i] = m_kinetics->areaParams[i].visible;
    if (!m_page->currentPicture()) m_histogramBars->clear();
    dgNumeric->setRowCount(m_page->thumbnailRows());
    dgNumeric->selectCell(0, 0);
    const std::vector<std::string> titles = m_page->tableTitles();
    for (ko::TTitleGrid* grid : {gridNumeric, gridAvgNumeric}) {
        grid->SetTitles(titles);
        grid->setRowCount(m_page->tableRows());
        grid->viewport()->update();
    }
    dgNumeric->viewport()->update();
    showTerm();
    showDescription();
}

// Applies the answer of resultControls to the widgets, so a rule about what is enabled or visible
// is changed there and not here. It also asks for one of the two numeric sheets as the current
// one, whatever sheet was shown before, redraws the picture and the thumbnails, and sets the
// web-camera page back.
void TAnalyseTab::updateControls() {
    ko::STOP_EVENT guard;
    readSettings();
    const TResultControls c = resultControls(resultFacts(m_doc, *m_page, cbManual->isChecked()));
    gbNumeric->setVisible(c.checkpointGroupVisible);
    for (QWidget* w : std::initializer_list<QWidget*>{btCicleView, cbShowNumber, edDescription, cbHistogram,
                                                      cbShowCheck, cbManual, gbNumeric, btAnalyse})
        w->setEnabled(c.general);
    for (QAbstractButton* b : rgColor->buttons()) b->setEnabled(c.general);
    for (QWidget* b : m_chartButtons) b->setEnabled(c.general);
    FrPalette->setBarEnabled(c.general);
    cbSelect->setEnabled(c.selectOnly);
    cbGroup->setEnabled(c.groupColor);
    edMax->setEnabled(c.rangeEdits);
    edMin->setEnabled(c.rangeEdits);
    for (QLabel* label : m_rangeLabels) label->setEnabled(c.rangeEdits);
    const int numericTab = pgResult->indexOf(gridNumeric);
    const int avgTab = pgResult->indexOf(gridAvgNumeric);
    // Hiding a tab keeps its index, unlike removing it, so numericTab and avgTab still hold in the
    // lines below.
    pgResult->setTabVisible(numericTab, c.numericTab);
    pgResult->setTabVisible(avgTab, c.numericAvgTab);
    pgResult->setCurrentIndex(c.numericAvgCurrent ? avgTab : numericTab);
    FrPalette->setAxisVisible(c.paletteAxis);
    cbNormalize->setEnabled(c.normalize);
    CheckBoxCalibration->setEnabled(c.calibration);
    CheckBoxChlorophyl->setEnabled(c.chlorophyll);
    FrView->redraw();
    dgNumeric->viewport()->update();
    showCheckpoints();
    resetWebCam();
}

void TAnalyseTab::resetWebCam() {
    m_webCam->reset();
    // Changing the tab under the guard makes TabSetChange return at once, so the notebook has to
    // be switched by its own call below.
    ko::STOP_EVENT guard;
    TabSet->setVisible(m_webCam->tabsVisible());
    if (!m_webCam->tabsVisible()) {
        // no pictures: the Numerix page, as without the tab set nothing leads back
        TabSet->setCurrentIndex(0);
        Notebook->setCurrentIndex(0);
    }
    showWebCam();
}

// Picture and counter are both read from m_webCam after each move, so they show the same position.
// The buttons just move the browser and then call this.
void TAnalyseTab::showWebCam() {
    TBitmap24 shown;
    m_webCam->picture(shown);
    Image1->setPicture(shown);
    StaticText1->setText(QString::fromLatin1(m_webCam->counterText().c_str()));
}

void TAnalyseTab::SpeedButton2Click() {
    m_webCam->prev();
    showWebCam();
}

void TAnalyseTab::SpeedButton3Click() {
    m_webCam->next();
    showWebCam();
}

// Index 1 is the web-camera page. Any other index leads to Numerix, also the -1 that a tab bar
// reports when it has no current tab.
void TAnalyseTab::TabSetChange(int index) {
    if (ko::eventsStopped()) return;
    ko::STOP_EVENT guard;
    Notebook->setCurrentIndex(index == 1 ? 1 : 0);
}

void TAnalyseTab::onScriptEnd() {
    if (m_doc.isEmpty()) return;
    // a script may have taken web-camera pictures: their plant areas again
    m_doc.WebCam.compute();
    resetWebCam();
}

void TAnalyseTab::Image1MouseUp(Qt::MouseButton button) {
    if (button != Qt::RightButton) return;
    // The picture is fetched before the file dialog opens, so the file gets the one that was on
    // show at the click. Without a picture no dialog appears, and a cancelled dialog writes
    // nothing.
    TBitmap24 shown;
    if (!m_webCam->picture(shown)) return;
    TFileAsk ask;
    ask.caption = QStringLiteral("Save Image");
    ask.filters = {QStringLiteral("Bitmaps (*.bmp)")};
    ask.suffix = QStringLiteral("bmp");
    ask.save = true;
    std::string path;
    if (!askFileFor(ask, path)) return;
    saveBmp(path, shown);
}

// Writes the range the drawing used back into the check box and the edits. The caller must hold a
// guard, or setChecked would come back through cbManualClick. The numbers are shown with six
// significant digits: 0.123456789 appears as 0.123457.
void TAnalyseTab::showRangeEdits() {
    // what the last drawing decided (under the drawing's guard)
    const TRangeStep& range = m_page->lastRange();
    char text[64];
    cbManual->setChecked(range.manual);
    std::snprintf(text, sizeof text, "%g", double(range.editMax));
    edMax->setText(QString::fromLatin1(text));
    std::snprintf(text, sizeof text, "%g", double(range.editMin));
    edMin->setText(QString::fromLatin1(text));
    const bool manual = resultControls(resultFacts(m_doc, *m_page, range.manual)).rangeEdits;
    edMax->setEnabled(manual);
    edMin->setEnabled(manual);
    for (QLabel* label : m_rangeLabels) label->setEnabled(manual);
}

// Hands the switch and both bounds to the page in one call. If setManual answers false, nothing is
// redrawn. Otherwise the redraw leads to showRangeEdits, which shows the range that was really
// used.
void TAnalyseTab::cbManualClick() {
    if (ko::eventsStopped() || m_doc.isEmpty()) return;
    const bool on = cbManual->isChecked();
    if (!m_page->setManual(on, float(edMin->GetValue()), float(edMax->GetValue()))) return;
    edMax->setEnabled(on);
    edMin->setEnabled(on);
    for (QLabel* label : m_rangeLabels) label->setEnabled(on);
    FrView->redraw();
    dgNumeric->viewport()->update();
}

// Runs on Enter and again when the edit loses the focus, so the same number can arrive twice. The
// page's answer decides whether the picture and the thumbnails are drawn again.
void TAnalyseTab::rangeEdited(bool maximum) {
    if (m_doc.isEmpty()) return;
    const bool stored = maximum ? m_page->setRangeMax(float(edMax->GetValue()))
                                : m_page->setRangeMin(float(edMin->GetValue()));
    if (!stored) return;
    FrView->redraw();
    dgNumeric->viewport()->update();
}

void TAnalyseTab::cbHistogramClick() {
    // The histogram sheet is not kept as a member, so its tab is found through the chart's parent.
    // The chart therefore has to stay a direct child of the sheet.
    QWidget* sheet = chartHistogram->parentWidget();
    const int tab = pgResult->indexOf(sheet);
    pgResult->setTabVisible(tab, cbHistogram->isChecked());
    if (!cbHistogram->isChecked()) return;
    pgResult->setCurrentIndex(tab);
    updateHistogram();
}

void TAnalyseTab::showCheckpoints() { m_kinetics->showCheckpoints(cbShowCheck->isChecked()); }

void TAnalyseTab::startWork(uint8_t kind) { reactToWork(startWorkReaction(kind), "startWork"); }

void TAnalyseTab::endWork(uint8_t kind) { reactToWork(endWorkReaction(kind), "endWork"); }

// Carries out the steps that the reaction names, in a fixed order: save the notepad, enable,
// rebuild, disable. The parameter when serves the log messages only.
void TAnalyseTab::reactToWork(const TWorkReaction& r, const char* when) {
    // Comes before the rebuild because refreshViews ends in showDescription, which replaces the
    // editor's text with the document's; a text not handed over by then would be gone. If the text
    // cannot be converted, the document keeps its old description and the log gets an error.
    if (r.keepNotepad) {
        std::string text;
        if (ko::toCp1252(edDescription->toPlainText(), text))
            notepadToDocument(m_doc, text);
        else
            m_log.error("%s -> the notepad holds characters the archive cannot keep", when);
    }
    // Enabling comes before the rebuild: the grids draw nothing while the page is disabled, and
    // AdjustVisible1Click below returns at once as long as m_analysing is set.
    if (r.enable) {
        setEnabled(true);
        m_analysing = false;
        if (m_numVisible) m_numVisible->setEnabled(true);
    }
    if (r.rebuild) {
        // The document calls this from its notifications, so an exception is logged here instead
        // of passing into the code that reported the work.
        try {
            refreshViews();
            updateControls();
            // "Numerix Visible" shows the list the analysis made
            if (r.enable && m_numVisible && m_numVisible->isVisible() && m_numVisible->boundTo == this)
                AdjustVisible1Click();
        } catch (const std::exception& e) {
            // the page stays as far as it got
            m_log.error("%s -> %s", when, e.what());
        }
    }
    if (r.disable) {
        setEnabled(false);
        // "Numerix Visible" stands beside the page and reads the picture
        // list the analysis rebuilds
        m_analysing = true;
        if (m_numVisible) m_numVisible->setEnabled(false);
    }
}

// Loads the notepad from the document. The modified flag is cleared so that later edits are the
// ones that count. m_description is read back from the editor and not taken from the document,
// because the editor may change line ends, and this copy is what a refused character is undone to.
void TAnalyseTab::showDescription() {
    ko::STOP_EVENT guard;
    edDescription->setPlainText(ko::fromCp1252(notepadText(m_doc)));
    edDescription->document()->setModified(false);
    m_description = edDescription->toPlainText();
}

// Checks the whole text at each change, so a pasted text is refused as a whole when one of its
// characters does not fit. m_description holds the last accepted text.
void TAnalyseTab::edDescriptionChange() {
    if (ko::eventsStopped()) return;
    const QString text = edDescription->toPlainText();
    std::string bytes;
    QString bad;
    if (!ko::toCp1252(text, bytes, &bad)) {
        // a character the archive cannot keep: the text as it was
        {
            // setPlainText sends textChanged again, and without the guard this handler would be
            // entered a second time.
            ko::STOP_EVENT guard;
            const QTextCursor at = edDescription->textCursor();
            // The restored text can be shorter than the cursor's position: with "abc" accepted and
            // a refused character typed behind it, the cursor stands at 4 and goes back to 3. A
            // position beyond the end would not be taken.
            const int position = std::min(at.position(), int(m_description.size()));
            edDescription->setPlainText(m_description);
            QTextCursor back = edDescription->textCursor();
            back.setPosition(position);
            edDescription->setTextCursor(back);
            // Setting the text clears the modified flag, so it is set again to keep earlier,
            // accepted edits counted as changes.
            edDescription->document()->setModified(true);
        }
        QToolTip::showText(edDescription->mapToGlobal(QPoint(0, 0)),
                           QStringLiteral("'%1' cannot be stored").arg(bad), edDescription);
        return;
    }
    // Kept up to date even when the document is empty, so that an undo in that state still returns
    // to the latest accepted text.
    m_description = text;
    if (m_doc.isEmpty()) return;
    notepadEdited(m_doc, edDescription->document()->isModified());
}

void TAnalyseTab::modeClicked(int mode) {
    if (ko::eventsStopped()) return;
    m_page->mode = mode;
    try {
        // Stored because refreshViews reads the mode from the configuration. Without this the next
        // refresh would bring the old mode back.
        ko::getIntVar("cfg.analyse.mode")->set(mode);
    } catch (const Exception&) {
        // no configuration: the page keeps the mode
    }
    FrView->redraw();
    dgNumeric->viewport()->update();
}

// Follows a finished drawing and brings the histogram and the chart in line with it. Colours are
// matched by index: entry i of areaColors belongs to curve i, and whichever list is shorter ends
// the loop.
void TAnalyseTab::afterDraw() {
    if (!m_page->currentPicture()) {
        m_histogramBars->clear();
        return;
    }
    m_histogramBars->plot(m_page->histogram(), m_page->histogramFound(),
                          boolSetting("cfg.analyse.optimize-histogram", false), m_page->selectOnly);
    // "Color by Object" and "Color By Avg" give the area curves the areas' colours
    const std::vector<ko::RGB_PIXEL>& colors = m_page->areaColors();
    const TRangeStep& range = m_page->lastRange();
    // In a mode without area colours, or with a range of no width, the curves keep the colours
    // they have.
    if (colors.empty() || range.min == range.max) return;
    for (size_t i = 0; i < colors.size() && i < m_kinetics->areaParams.size(); ++i) {
        TChartParam& p = m_kinetics->areaParams[i];
        if (!p.visible) continue;
        // The chart's colour has red in the low byte: red 255, green 128 and blue 0 give 0x0080FF.
        p.setColor(ko::TColor(colors[i].red) | ko::TColor(colors[i].green) << 8 | ko::TColor(colors[i].blue) << 16);
    }
    chartKinetics->invalidate();
}

// Computes the bars anew without drawing the picture, for changes that concern the histogram
// alone. Without a picture it leaves the chart as it is. The plot call is the same as in
// afterDraw, and the two have to stay alike, or the bars would change their look at the next
// redraw.
void TAnalyseTab::updateHistogram() {
    if (!m_page->currentPicture()) return;
    m_page->selectOnly = cbSelect->isChecked();
    m_page->intervals = edNumberIntervals->value();
    m_page->updateHistogram();
    m_histogramBars->plot(m_page->histogram(), m_page->histogramFound(),
                          boolSetting("cfg.analyse.optimize-histogram", false), m_page->selectOnly);
}

void TAnalyseTab::Export1Click() {
    const int columns = dgNumeric->colCount();
    if (m_doc.isEmpty() || columns <= 0) return;
    const int32_t last = int32_t(m_page->visiblePictures().size()) - 1;
    // A cell behind the last thumbnail exports the last picture: with 4 columns and 10 pictures,
    // row 2 and column 3 give 11, which is brought down to 9. With no visible picture last is -1,
    // and the test below returns.
    const int32_t k = std::min(dgNumeric->row() * columns + dgNumeric->col(), last);
    if (k < 0) return;
    const ko::TFloatMatrix* picture = m_doc.Pictures.getMatrixPtr(m_page->visiblePictures()[size_t(k)]);
    if (!picture) return;
    TFrameExport(picture).execute();
}

TVisibleFlags TAnalyseTab::chartParams() const {
    // One flag for each area of the document; an area that has no curve stays false. A negative
    // count is raised to 0 first, as it would otherwise turn into a huge size.
    TVisibleFlags flags(size_t(std::max(0, m_doc.Areas.count())), false);
    for (size_t i = 0; i < flags.size() && i < m_kinetics->areaParams.size(); ++i)
        flags[i] = m_kinetics->areaParams[i].visible;
    return flags;
}

void TAnalyseTab::bindExports(TResultPages& pages) {
    // The functions stored in pages can outlive this page. QPointer turns null when the page is
    // destroyed, where a plain pointer would be left dangling.
    bindExports(pages, [self = QPointer<TAnalyseTab>(this)] { return self.data(); });
}

// The page is asked for at each call and not kept, so the supplier may name another page later or
// answer null. A null page gives true for all areas and the numbers 0 to count - 1 for the
// pictures.
void TAnalyseTab::bindExports(TResultPages& pages, std::function<TAnalyseTab*()> page) {
    // once the page is gone, every area and every picture as without it
    pages.pageChartParams = [page] {
        TAnalyseTab* self = page();
        return self ? self->chartParams() : TVisibleFlags(size_t(std::max(0, GetExpData()->Areas.count())), true);
    };
    pages.pageShownPictures = [page] {
        if (TAnalyseTab* self = page()) return self->m_page->visiblePictures();
        std::vector<int32_t> all;
        for (int32_t k = 0; k < GetExpData()->Pictures.count(); ++k) all.push_back(k);
        return all;
    };
    pages.pageHistogram = [page](ko::THistogram& out) {
        TAnalyseTab* self = page();
        // On false, out is left untouched: there is no page, no current picture or no histogram
        // for it.
        if (!self || !self->m_page->currentPicture() || !self->m_page->histogramFound()) return false;
        out = self->m_page->histogram();
        return true;
    };
}

void TAnalyseTab::sbSignalsClick() { signalEditor->showParams(m_kinetics->signalParams); }

void TAnalyseTab::sbKineticsClick() { areaEditor->showParams(m_kinetics->areaParams); }

// Carries the curves' Visible flags over to the page's selection and redraws what depends on it.
// The flags in m_kinetics are the leading copy, so code that selects areas changes them first and
// then calls this. An area without a curve becomes unselected.
void TAnalyseTab::onAreaParamsChange() {
    for (size_t i = 0; i < m_page->areaSelected.size(); ++i)
        m_page->areaSelected[i] = i < m_kinetics->areaParams.size() && m_kinetics->areaParams[i].visible;
    FrView->redraw();
    dgNumeric->viewport()->update();
    gridNumeric->viewport()->update();
    gridAvgNumeric->viewport()->update();
}

void TAnalyseTab::sbScaleYClick() { m_kinetics->autoscaleY(); }
void TAnalyseTab::sbScaleXClick() { m_kinetics->autoscaleX(); }
void TAnalyseTab::sbScaleClick() { m_kinetics->autoscaleXY(); }

void TAnalyseTab::SpeedButtonLLClick() {
    if (m_doc.isEmpty()) return;
    m_kinetics->switchTimeAxis();
}

void TAnalyseTab::cbNormalizeClick() {
    if (ko::eventsStopped() || m_doc.isEmpty()) return;
    m_kinetics->localSeries->clear();
    // The switch and the frame are handed over first, since m_kinetics works with its own copies
    // of both.
    m_kinetics->normalize = cbNormalize->isChecked();
    m_kinetics->currentFrame = currentFrame;
    m_kinetics->normalizeAreaSeries();
    m_kinetics->autoscaleXY();
}

// Marks the frame under the last mouse press. The page's currentFrame goes in and, if a frame was
// marked, the new one comes back. btAddCheckClick offers that frame for the next checkpoint.
void TAnalyseTab::chartKineticsDblClick() {
    m_kinetics->normalize = cbNormalize->isChecked();
    m_kinetics->currentFrame = currentFrame;
    if (m_kinetics->markFrameAt(chartMouseX)) currentFrame = m_kinetics->currentFrame;
}

void TAnalyseTab::thumbnailClicked() {
    if (ko::eventsStopped() || m_doc.isEmpty()) return;
    ko::STOP_EVENT guard;
    const int columns = dgNumeric->colCount();
    // The page takes row before column, while the grid's selectCell below takes column before row.
    // The column count is tested before it is used as a divisor.
    if (!m_page->selectCell(dgNumeric->row(), dgNumeric->col()) || columns <= 0) return;
    // Puts the grid onto the cell that the page has really chosen: with 3 columns, cell 7 is
    // column 1, row 2.
    dgNumeric->selectCell(m_page->currentCell() % columns, m_page->currentCell() / columns);
    showTerm();
    showPictureControls();
}

// Updates the two boxes that depend on the chosen picture. updateControls would do it too, but it
// would also change the current sheet and set the web-camera page back, which a click on a
// thumbnail must not do.
void TAnalyseTab::showPictureControls() {
    const TResultControls c = resultControls(resultFacts(m_doc, *m_page, cbManual->isChecked()));
    cbGroup->setEnabled(c.groupColor);
    cbSelect->setEnabled(c.selectOnly);
}

void TAnalyseTab::showTerm() {
    // A negative number means that no picture is current, and the label is emptied.
    const int32_t p = m_page->currentPictureNumber();
    lbTerm->setText(p >= 0 ? ko::fromCp1252(m_doc.Pictures.getTerm(p)) : QString());
}

// Switches the selection of the area under the last mouse press. The curve's Visible flag is
// changed first, and onAreaParamsChange then copies it to the page. A double click beside all
// areas gives a negative index and changes no flag.
void TAnalyseTab::FrViewpbFrameDblClick() {
    if (!m_page->currentPicture() || m_doc.isEmpty()) return;
    bool inside = false;
    const TPoint p = FrView->cursorToFrame(TPoint{viewMouseX, viewMouseY}, inside);
    if (!inside || !m_doc.Areas.getLabelMap()) return;
    const int32_t a = m_page->areaAt(p.x, p.y);
    if (a >= 0 && m_kinetics->toggleArea(a)) chartKinetics->invalidate();
    // in every case the picture, the tables and the bar's axis again
    onAreaParamsChange();
    FrPalette->update();
}

void TAnalyseTab::btAnalyseClick() {
    if (!m_doc.isEmpty() && startAnalysis) startAnalysis();
}

void TAnalyseTab::btCicleViewClick() {
    // one layout for the program's run: the picture, the results, both
    static int layout = lyBoth;
    layout = nextLayout(TResultLayout(layout));
    const bool picture = layout != lyResultOnly;
    const bool results = layout != lyImageOnly;
    FrView->setVisible(picture);
    FrPalette->setVisible(picture);
    pgResult->setVisible(results);
    if (picture) {
        pgResult->setFixedHeight(289);
    } else {
        // the result sheets take the picture's place
        pgResult->setMinimumHeight(0);
        pgResult->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // Indexed by the layout's value, so a further layout needs its icon at the matching place.
    static const QStyle::StandardPixmap glyphs[] = {QStyle::SP_TitleBarNormalButton, QStyle::SP_DesktopIcon,
                                                    QStyle::SP_FileDialogDetailedView};
    btCicleView->setIcon(ko::styleIcon(this, glyphs[layout]));
}

// Subscribes the page to its settings or takes it off again. Both directions run over the same
// table and build the same object and method pair, by which a subscription is found again, so an
// entry added here is also released by the destructor.
void TAnalyseTab::bindSettings(bool bind) {
    struct TBinding {
        const char* name;
        void (TAnalyseTab::*handler)(uint8_t, void*);
    };
    static const TBinding bindings[] = {
        {"cfg.analyse.show-only-select", &TAnalyseTab::onShowOnlySelect},
        {"cfg.analyse.edit-checkpoint-enabled", &TAnalyseTab::onControlsSetting},
        {"cfg.analyse.optimize-histogram", &TAnalyseTab::onOptimizeHistogram},
        {"cfg.analyse.separate", &TAnalyseTab::onControlsSetting},
        {"cfg.analyse.avg-mode", &TAnalyseTab::onControlsSetting},
        {"cfg.analyse.optimal-range", &TAnalyseTab::onControlsSetting},
        {"cfg.analyse.standard-deviation", &TAnalyseTab::onControlsSetting},
        {"cfg.experiment.size-calibration", &TAnalyseTab::onSizeCalibration},
        {"cfg.experiment.objective-calibration", &TAnalyseTab::onCalibrationSetting},
        {"cfg.experiment.chlorophyl-calibration", &TAnalyseTab::onCalibrationSetting},
    };
    for (const TBinding& b : bindings) {
        const ko::TVarChange handler(this, b.handler);
        if (!bind) {
            var::unbind(b.name, handler);
            continue;
        }
        // a variable that is missing, or not a switch, is left alone
        ko::TNamed* root = var::root();
        if (!root || !ko::hasVar(root, b.name)) continue;
        if (auto* v = dynamic_cast<ko::TBoolVar*>(root->find(b.name))) v->subscribe(handler);
    }
}

void TAnalyseTab::onCalibrationSetting(uint8_t event, void*) {
    if (event == ko::VAR_CHANGED) showCalibrationSettings();
}

// Brings both boxes in line with the configuration. The guard keeps setChecked from reaching
// calibrationClicked, which would write the value straight back.
void TAnalyseTab::showCalibrationSettings() {
    ko::STOP_EVENT guard;
    CheckBoxCalibration->setChecked(boolSetting("cfg.experiment.objective-calibration", false));
    CheckBoxChlorophyl->setChecked(boolSetting("cfg.experiment.chlorophyl-calibration", false));
}

void TAnalyseTab::calibrationClicked(const char* setting, bool on) {
    if (ko::eventsStopped()) return;
    // Setting the variable notifies onCalibrationSetting, which sets the boxes again; under the
    // guard the controls' handlers stay silent meanwhile.
    ko::STOP_EVENT guard;
    // the frame-correction chain follows the switch
    ko::getBoolVar(setting)->set(on);
}

// Changes just the picture, so the tables and the controls are not touched.
void TAnalyseTab::onShowOnlySelect(uint8_t event, void*) {
    if (event != ko::VAR_CHANGED) return;
    readSettings();
    FrView->redraw();
}

void TAnalyseTab::onControlsSetting(uint8_t event, void*) {
    if (event == ko::VAR_CHANGED) updateControls();
}

void TAnalyseTab::onOptimizeHistogram(uint8_t event, void*) {
    if (event == ko::VAR_CHANGED) updateHistogram();
}

void TAnalyseTab::onSizeCalibration(uint8_t event, void*) {
    if (event != ko::VAR_CHANGED) return;
    ko::STOP_EVENT guard;
    readSettings();
    const std::vector<std::string> titles = m_page->tableTitles();
    for (ko::TTitleGrid* grid : {gridNumeric, gridAvgNumeric}) {
        // A grid that has not been given its columns yet is passed over; refreshViews sets its
        // titles later.
        if (grid->Titles.size() > 1) grid->SetTitles(titles);
        grid->viewport()->update();
    }
}

// The commands object lives for one click. m_addCheck and m_delCheck belong to the page, so they
// last from one click to the next. Adding a checkpoint starts no analysis, whereas a confirmed
// delete, edit or load does.
void TAnalyseTab::btAddCheckClick() {
    TCheckpointCommands commands(m_doc, *checkpointDialogs, m_addCheck, m_delCheck);
    // the marks follow the list at once
    if (commands.add(currentFrame)) showCheckpoints();
}

void TAnalyseTab::btDelCheckClick() {
    TCheckpointCommands commands(m_doc, *checkpointDialogs, m_addCheck, m_delCheck);
    if (!commands.remove()) return;
    showCheckpoints();
    if (startAnalysis) startAnalysis();
}

void TAnalyseTab::btEditCheckClick() {
    TCheckpointCommands commands(m_doc, *checkpointDialogs, m_addCheck, m_delCheck);
    const bool confirmed = commands.edit();
    // The marks are drawn again even when the dialog was cancelled; only a confirmed edit leads to
    // a new analysis.
    showCheckpoints();
    if (confirmed && startAnalysis) startAnalysis();
}

void TAnalyseTab::saveCheckpointsTo() {
    if (!m_doc.isEmpty()) saveCheckpointsAsked(m_doc.Checkpoints, askFileFor, showMessage);
}

// An empty document gives false without a file dialog. On false, btLoadCheckClick neither redraws
// the marks nor starts an analysis.
bool TAnalyseTab::loadCheckpointsFrom() {
    return !m_doc.isEmpty() && loadCheckpointsAsked(m_doc.Checkpoints, askFileFor);
}

void TAnalyseTab::btLoadCheckClick() {
    if (!loadCheckpointsFrom()) return;
    showCheckpoints();
    if (startAnalysis) startAnalysis();
}

QWidget* TAnalyseTab::numVisibleWindow() const { return m_numVisible; }

// Rebuilds the thumbnails and tables after the set of visible pictures has changed. The old cell
// is read before the rebuild and selected again by its position, not by its picture: if picture 2
// is hidden while cell 5 is current, cell 5 now shows the picture that followed. If that cell no
// longer exists the first one is taken, and with no picture left the view is cleared.
void TAnalyseTab::visibilityChanged() {
    ko::STOP_EVENT guard;
    const int32_t cell = m_page->currentCell();
    m_page->buildThumbnails();
    m_page->buildTables();
    dgNumeric->setRowCount(m_page->thumbnailRows());
    const int columns = dgNumeric->colCount();
    if (cell >= 0 && columns > 0 && m_page->selectCell(cell / columns, cell % columns))
        dgNumeric->selectCell(m_page->currentCell() % columns, m_page->currentCell() / columns);
    else if (!m_page->selectCell(0, 0))
        FrView->clear();
    const std::vector<std::string> titles = m_page->tableTitles();
    for (ko::TTitleGrid* grid : {gridNumeric, gridAvgNumeric}) {
        grid->SetTitles(titles);
        grid->viewport()->update();
    }
    dgNumeric->viewport()->update();
    showTerm();
    showPictureControls();
}

void TAnalyseTab::AdjustVisible1Click() {
    if (m_doc.isEmpty() || m_analysing) return;
    // One flag for each picture of the document, made from the list of visible numbers: with 4
    // pictures and the list 0, 2 the flags are true, false, true, false.
    std::vector<bool> flags(size_t(std::max(0, m_doc.Pictures.count())), false);
    for (int32_t k : m_page->visiblePictures())
        if (k >= 0 && size_t(k) < flags.size()) flags[size_t(k)] = true;
    // the program's window; a page without the program's start makes its own
    if (!m_numVisible) m_numVisible = fmNumVisible();
    // This one has the page as its parent and is deleted with it, unlike the program's window.
    if (!m_numVisible) m_numVisible = new TfmNumVisible(this);
    m_numVisible->fill(m_doc, flags);
    // The window has one handler, so it reports to the page that showed it last. boundTo records
    // which page that is, and the destructor and reactToWork test it.
    m_numVisible->onCheck = [this](int32_t index, bool checked) { numVisibleClickCheck(index, checked); };
    m_numVisible->boundTo = this;
    m_numVisible->show();
}

void TAnalyseTab::numVisibleClickCheck(int32_t index, bool checked) {
    // The index is a picture number, not a thumbnail cell. The window stays open beside the page,
    // so the number is checked against the present count.
    if (m_analysing || index < 0 || index >= m_doc.Pictures.count()) return;
    m_doc.Pictures.setVisible(index, checked);
    visibilityChanged();
}

namespace {

// Saving and loading share the caption's form, the filter and the suffix, so the load dialog
// offers the files that the save dialog names.
TFileAsk visibleFileAsk(bool save) {
    TFileAsk ask;
    ask.caption = save ? QStringLiteral("Save Settings") : QStringLiteral("Load Settings");
    ask.filters = {QStringLiteral("Text files (*.OPT)")};
    ask.suffix = QStringLiteral("OPT");
    ask.save = save;
    ask.callerAsksReplace = save;  // Save1Click asks with its own text
    return ask;
}

}  // namespace

void TAnalyseTab::Save1Click() {
    if (m_doc.isEmpty()) return;
    std::string path;
    if (!askFileFor(visibleFileAsk(true), path)) return;
    // The question is asked only for a path that exists. A refusal returns before anything is
    // written, and the old file stays as it was.
    if (::access(path.c_str(), F_OK) == 0 && !askReplace(path + " already exists.\nDo you want to replace it?"))
        return;
    saveVisibleTo(path, m_doc.Pictures);
}

void TAnalyseTab::Load1Click() {
    if (m_doc.isEmpty()) return;
    std::string path;
    if (!askFileFor(visibleFileAsk(false), path)) return;
    if (!loadVisibleFrom(path, m_doc.Pictures)) return;  // not such a file: nothing changes
    visibilityChanged();
}

// Opens the save window with a view and palette of its own, starting from the page's palette,
// range and resolution. The form lives on the stack and its drawing callback refers to it, which
// holds because exec returns before the form goes. beforeSaveImage gets the pointer just before
// that, and it must not be kept after this method ends.
void TAnalyseTab::Save2Click() {
    if (m_doc.isEmpty() || !m_page->currentPicture()) return;
    TFormSaveImage form(this, FrPalette->list());
    form.askFileFor = askFileFor;
    form.FrPalette->setPaletteIndex(FrPalette->selected());
    form.FrPalette->setRange(FrPalette->minimum(), FrPalette->maximum());
    // The same page draws into the form's widgets, so a palette change there redraws the form's
    // picture and not the page's view. The drawing still goes through m_page, which is why the
    // page's view is redrawn at the end.
    form.FrView->onDraw = [this, &form](const TFrSender&) { m_page->drawPictureInto(*form.FrView, *form.FrPalette); };
    form.FrPalette->onChange = form.FrView->onDraw;
    form.FrView->setResolution(FrView->getResolution());
    form.FrView->redraw();
    if (beforeSaveImage) beforeSaveImage(&form);
    form.exec();
    // the page's own view shows its own range again
    FrView->redraw();
}

void TAnalyseTab::drawTableCell(ko::TTitleGrid*, QPainter& painter, int col, int row, const QRect& cell,
                                bool average) {
    // Row 0 holds the titles and gets no text here. While the page is disabled the cells stay
    // empty, because an analysis may be rebuilding the tables that tableCell reads.
    if (!isEnabled() || m_doc.isEmpty() || row == 0) return;
    const std::string text = m_page->tableCell(col, row, average);
    if (text.empty()) return;
    painter.setPen(Qt::black);
    painter.drawText(cell, Qt::AlignCenter, ko::fromCp1252(text));
}

}  // namespace verdilux
