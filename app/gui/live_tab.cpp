/*
 * Builds the Live page's widgets and wires them to the objects that hold its logic: a stack of
 * picture sources, the control panel beside it and a status bar below. Operator input goes from
 * the widgets to TLivePage, TLiveControls or TStageControls, and TLivePage shows frames, texts,
 * palettes and dialogs through this tab's methods. The main view's callbacks use those objects, so
 * the destructor clears them before it frees the page. The thermal view and panel are made late,
 * so their pointers may be null, and a late panel catches up on binding and reset. Sources start
 * only after the window's first paint.
 */
#include "app/gui/live_tab.h"

#include <QApplication>
#include <cstring>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/live_controls_panel.h"
#include "app/gui/progress_form.h"
#include "app/gui/snapshot_form.h"
#include "app/gui/thermal_panel.h"
#include "app/gui/stage_panel.h"
#include "app/gui/window_command.h"
#include "app/live/live_controls.h"
#include "app/live/stage_controls.h"
#include "base/sync.h"
#include "devices/gui/webcam_control2.h"
#include "imaging/handle_mouse.h"
#include "devices/other/laser_sort.h"
#include "experiment/bmp_file.h"
#include "gui/cp1252.h"
#include "gui/file_ask.h"
#include "gui/first_paint.h"
#include "gui/numeric_edit.h"
#include "gui/qt_canvas.h"
#include "gui/qt_dialog.h"

namespace verdilux {

// A status bar of panels of fixed widths (the last one takes the rest);
// owner-drawn panels paint through `onDraw`.
class TLiveTab::TPanels : public QWidget {
public:
    // The sizes come from m_widths, not from the parameter, which has been moved from by the time
    // the body runs.
    TPanels(std::vector<int> widths, QWidget* parent) : QWidget(parent), m_widths(std::move(widths)) {
        m_texts.resize(m_widths.size());
        m_ownerDraw.resize(m_widths.size(), false);
        setFixedHeight(19);
    }
    // An unknown panel or an unchanged text does nothing, so repeated status updates cost no
    // painting. repaint() draws at once instead of waiting for the event loop, so a text set
    // during a long operation still shows.
    void setText(int panel, const std::string& text) {
        if (panel < 0 || panel >= int(m_texts.size()) || m_texts[size_t(panel)] == text) return;
        m_texts[size_t(panel)] = text;
        repaint();
    }
    const std::string& text(int panel) const { return m_texts[size_t(panel)]; }
    void setOwnerDraw(int panel, bool on) { m_ownerDraw[size_t(panel)] = on; }
    // A panel starts where the widths before it end. With widths 200, 110, 200, 50 in a bar 800
    // wide, panel 2 is at 310 and 200 wide, and panel 3 is at 510 and takes the remaining 290. In
    // a bar of 500 nothing remains, so panel 3 keeps its own 50.
    QRect panelRect(int panel) const {
        int left = 0;
        for (int i = 0; i < panel; ++i) left += m_widths[size_t(i)];
        const int w = panel + 1 == int(m_widths.size()) ? std::max(width() - left, m_widths[size_t(panel)])
                                                        : m_widths[size_t(panel)];
        return QRect(left, 0, w, height());
    }
    std::function<void(int panel, ko::TCanvas& canvas, const TRect& rect, const std::string& text)> onDraw;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        ko::TQtCanvas canvas(p);
        for (int i = 0; i < int(m_widths.size()); ++i) {
            // Two pixels at the right stay free as the gap to the next panel.
            const QRect r = panelRect(i).adjusted(0, 1, -2, -1);
            if (m_ownerDraw[size_t(i)]) {
                // QRect's right() and bottom() name the last pixel inside, so 1 is added to get
                // the edges just past it. Panel 0, 200 wide in a bar 19 high, is handed over as 0,
                // 1, 198, 18.
                if (onDraw) onDraw(i, canvas, TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}, m_texts[size_t(i)]);
                continue;
            }
            p.setPen(palette().color(QPalette::Mid));
            // A pen outline reaches one pixel past the rectangle's width and height, so the frame
            // is drawn one smaller to stay inside the panel.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, ko::fromCp1252(m_texts[size_t(i)]));
        }
    }

private:
    std::vector<int> m_widths;
    std::vector<std::string> m_texts;
    std::vector<bool> m_ownerDraw;
};

// The page's devices with the web cameras of its window controls: the
// controls own their cores (the page only runs and stops them) and outlive
// the page's core, which the tab frees before its pages go.
class TLiveTab::TDevices : public TLiveDevices {
public:
    TDevices(TWebCamControl2* first, TWebCamControl2* second) : m_controls{first, second} {}
    // Builds each control's core as its window's first showing would.
    void openWebCams() override {
        // The QPointers turn null when a control is destroyed, so a control that is gone is
        // skipped here and reported as null by webCam().
        for (const QPointer<TWebCamControl2>& control : m_controls)
            if (control) control->CreateWindowHandle();
    }
    ko::TWebCamControl* webCam(int number) override {
        if (number < 0 || number >= 2 || !m_controls[number]) return nullptr;
        return &m_controls[number]->core();
    }

private:
    QPointer<TWebCamControl2> m_controls[2];
};

// The order of construction matters: the picture stack and web cameras come before the devices
// that point to them, m_controls before the panel and stages that refer to it, and m_page before
// the callbacks that are allowed to use it without a test.
TLiveTab::TLiveTab() : TTabForm(QStringLiteral("Live")) {
    setObjectName(QStringLiteral("TLiveTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    outer->addLayout(row, 1);

    // the sources
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    row->addWidget(Notebook, 1);
    // The order in which pages are added fixes their indexes: OVU 0, WEBCAM1 1, WEBCAM2 2, QUANTO
    // 3 and the RGB label 4. setSourcePage(), wheel() and the currentChanged handler go by these
    // numbers, so a new page must not be put between them.
    const auto viewPage = [this](const char* name) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        Notebook->addWidget(page);
        return page;
    };
    fillViewPage(viewPage("OVU"), FrViewOVU, PaletteOVU);
    FrViewOVU->setObjectName(QStringLiteral("FrViewOVU"));
    PaletteOVU->setObjectName(QStringLiteral("PaletteOVU"));
    FrViewStatus = FrViewOVU->statusBar();
    createWebCams();
    // the thermal camera's view, made when its page first shows
    m_quantoPage = viewPage("QUANTO");
    ImageRgb = new QLabel;
    ImageRgb->setObjectName(QStringLiteral("ImageRgb"));
    ImageRgb->setAlignment(Qt::AlignCenter);
    Notebook->addWidget(ImageRgb);

    // the header of the "Camera" sheet: source, snapshot, bad pixels, preview mode
    cameraHeader = new QWidget;
    cameraHeader->setObjectName(QStringLiteral("cameraHeader"));
    auto* header = new QVBoxLayout(cameraHeader);
    header->setContentsMargins(0, 0, 0, 0);
    auto* sourceRow = new QHBoxLayout;
    ComboBoxSrc = new QComboBox(cameraHeader);
    ComboBoxSrc->setObjectName(QStringLiteral("ComboBoxSrc"));
    sourceRow->addWidget(ComboBoxSrc, 1);
    sbSnapShot = new QToolButton(cameraHeader);
    sbSnapShot->setObjectName(QStringLiteral("sbSnapShot"));
    sbSnapShot->setText(QStringLiteral("Snap"));
    sbSnapShot->setToolTip(QStringLiteral("Get Snapshot"));
    sbSnapShot->setAutoRaise(true);
    sourceRow->addWidget(sbSnapShot);
    SpeedButtonBadPixels = new QToolButton(cameraHeader);
    SpeedButtonBadPixels->setObjectName(QStringLiteral("SpeedButtonBadPixels"));
    SpeedButtonBadPixels->setText(QStringLiteral("BP"));
    SpeedButtonBadPixels->setToolTip(QStringLiteral("Get Bad Pixels"));
    SpeedButtonBadPixels->setAutoRaise(true);
    sourceRow->addWidget(SpeedButtonBadPixels);
    // zoom of the live picture in steps of 5 percent
    const auto zoomButton = [&](QToolButton*& button, const char* name, const char* text) {
        button = new QToolButton(cameraHeader);
        button->setObjectName(QString::fromLatin1(name));
        button->setText(QString::fromLatin1(text));
        button->setAutoRaise(true);
        sourceRow->addWidget(button);
    };
    zoomButton(sbPlus, "sbPlus", "+");
    zoomButton(sbMinus, "sbMinus", "-");
    header->addLayout(sourceRow);
    NotebookPreviewMode = new QStackedWidget(cameraHeader);
    NotebookPreviewMode->setObjectName(QStringLiteral("NotebookPreviewMode"));
    auto* normalPage = new QWidget;
    normalPage->setObjectName(QStringLiteral("Normal"));
    auto* normalRow = new QHBoxLayout(normalPage);
    normalRow->setContentsMargins(0, 0, 0, 0);
    chContrast = new QCheckBox(QStringLiteral("Contrast"), normalPage);
    chContrast->setObjectName(QStringLiteral("chContrast"));
    normalRow->addWidget(chContrast);
    NotebookPreviewMode->addWidget(normalPage);
    auto* snapshotPage = new QWidget;
    snapshotPage->setObjectName(QStringLiteral("Snapshot"));
    auto* snapshotRow = new QHBoxLayout(snapshotPage);
    snapshotRow->setContentsMargins(0, 0, 0, 0);
    Button1 = new QPushButton(QStringLiteral("Get Frame"), snapshotPage);
    Button1->setObjectName(QStringLiteral("Button1"));
    snapshotRow->addWidget(Button1);
    IntEditShutter = new Lmedit::TIntEdit(snapshotPage);
    IntEditShutter->setObjectName(QStringLiteral("IntEditShutter"));
    // From 1 ms up to 3,600,000 ms, which is one hour.
    IntEditShutter->SetMinValue(1);
    IntEditShutter->SetMaxValue(3600000);
    IntEditShutter->SetValue(1);
    snapshotRow->addWidget(IntEditShutter);
    snapshotRow->addWidget(new QLabel(QStringLiteral("ms"), snapshotPage));
    NotebookPreviewMode->addWidget(snapshotPage);
    header->addWidget(NotebookPreviewMode);

    // the controls: the camera's, which take the header onto their first sheet
    m_controls = std::make_unique<TLiveControls>(GetVerdilux());
    pgControls = new TLiveControlsPanel(*m_controls, cameraHeader, this);
    // where the window is too small for them all, the controls scroll
    row->addWidget(new TControlsScroll(pgControls, this));
    // The stages work on m_controls, and the stage panel on both m_stages and pgControls. The
    // destructor therefore frees them in the reverse order.
    m_stages = std::make_unique<TStageControls>(m_controls.get());
    m_stages->loadXYPositions();
    m_stages->loadAxioPositions();
    m_stages->loadZeissPositions();
    m_stagePanel = new TStagePanel(*m_stages, pgControls, this);
    m_stages->inform = [this](const std::string& text) { inform(bxWarning, text); };

    // the page's status bar
    m_pagePanels = new TPanels({200, 110, 200, 50}, this);
    stBarLive = m_pagePanels;
    stBarLive->setObjectName(QStringLiteral("stBarLive"));
    m_pagePanels->setOwnerDraw(0, true);
    // m_page is still null here and is null again late in the destructor, while the bar can
    // outlive it; hence the test before asking for the camera.
    m_pagePanels->onDraw = [this](int panel, ko::TCanvas& c, const TRect& r, const std::string& text) {
        if (panel == 0 && !text.empty()) TLivePage::drawDevicePanel(c, r, text, m_page && m_page->cameraDetected());
    };
    gauge = new QProgressBar(stBarLive);
    gauge->setObjectName(QStringLiteral("gauge"));
    gauge->setRange(0, 100);
    gauge->setTextVisible(false);
    // The gauge lies over panel 2, inside its frame: 311 from the left, 197 wide and 17 high.
    // Panel 2 is not the last one, so its place doesn't depend on the bar's width.
    gauge->setGeometry(m_pagePanels->panelRect(2).adjusted(1, 1, -2, -1));
    gauge->hide();
    outer->addWidget(stBarLive);

    // Kept as a replaceable function: saveWebCamPicture() asks for its path through it.
    askFileFor = [this](const TFileAsk& ask, std::string& path) { return askFile(this, ask, path); };
    auto devices = std::make_unique<TDevices>(webCam1, webCam2);
    // The page takes ownership of the devices on the next line; this plain pointer is kept for
    // thermalOpen() and is valid only as long as m_page lives.
    m_devices = devices.get();
    m_page = std::make_unique<TLivePage>(*this, std::move(devices));
    m_surface.view = FrViewOVU;

    // the views and bars render through the page
    FrViewOVU->onDraw = [this](const TFrSender&) { m_page->onFrame(); };
    // The bar gets its own copy of the handler, so a changed palette or range renders the frame
    // anew just as a redraw does. Clearing the view's onDraw leaves this copy in place, which is
    // why the destructor clears both.
    PaletteOVU->onChange = FrViewOVU->onDraw;
    PaletteOVU->onApply = [this](const TFrSender&) { m_page->setPaletteIndex(PaletteOVU->selected()); };
    // The centre circle is painted on each overlay pass; the sorter's lines and cells come on top
    // of it only while a laser sorter exists and is enabled.
    FrViewOVU->onPaintOverlay = [this](ko::TCanvas& c) {
        TLivePage::paintCentreCircle(c, FrViewOVU->paintBox()->width(), FrViewOVU->paintBox()->height());
        if (ko::TLaserSort* sorter = m_page->laserSort(); sorter && sorter->isEnabled()) {
            sorter->paintOverlay(c, FrViewOVU->paintBox()->height());
            sorter->paintCells(c, 1.0, 1.0, FrViewOVU->getZoom());
        }
    };
    FrViewOVU->setPanelOwnerDraw(3, true);
    FrViewOVU->onDrawPanel = [this](int32_t panel, ko::TCanvas& c, const TRect& r) {
        if (panel == 3) TLivePage::drawOverflowPanel(c, r, FrViewOVU->panelText(3));
    };
    {
        // the overflow warning shows whole: its panel is as wide as its box
        QImage scratch(1, 1, QImage::Format_RGB32);
        QPainter painter(&scratch);
        ko::TQtCanvas canvas(painter);
        FrViewOVU->setPanelRoom(3, TLivePage::overflowPanelWidth(canvas, TLivePage::kOverflow));
    }

    // what the controls ask of the page
    m_controls->frameChange = ko::TVarChange(m_page.get(), &TLivePage::onFrameChange);
    m_controls->resetView = [this] { m_page->resetView(); };
    // the reset of a camera change reads the settings: the ones picked here first
    m_controls->cameraValueChange = [this] {
        m_page->irPaletteIndex = irPaletteShown();
        m_page->cameraValueChanged();
    };
    m_controls->fillSources = [this] { m_page->fillSources(); };
    // Sends the current index even where it has not changed, a case in which the combo box itself
    // gives no signal.
    m_controls->sourceChange = [this] { m_page->sourceSelected(ComboBoxSrc->currentIndex()); };
    m_controls->repaintStatus = [this] { stBarLive->update(); };
    m_controls->onFilterMode = [this](int mode) { m_page->setFilterMode(mode); };
    // Contrast stays on as long as either switch asks for it: with chContrast checked, turning the
    // fast contrast off still passes true.
    m_controls->onFastContrast = [this](bool on) { m_page->setContrast(on || chContrast->isChecked()); };
    m_controls->laserSort = [this] { return m_page->laserSort(); };
    m_page->bindVariables = [this](bool on) { m_controls->bindVariables(on); };
    m_page->measurementRuns = [this](bool runs) { m_controls->measurementRuns(runs); };
    m_page->updateControls = [this] {
        // The thermal panel comes first, so that the row it adds to m_controls is already there
        // when updateControls() runs below.
        if (m_devices->thermalOpen()) makeThermalPanel();
        m_stages->setDisplayUnits();
        m_controls->updateControls();
    };
    // dragging on the live picture turns a microscope's knob while one is bound
    // (the stage takes the mouse over); else the laser sorter has it
    const auto drag = [this](int kind) {
        return [this, kind](uint8_t shift, int32_t x, int32_t y) {
            if (!m_stages->dragBound()) {
                if (kind == 0) m_controls->FrViewOVUpbFrameMouseDown(shift, x, y);
                return;
            }
            // paint-box pixels into the scroll box's client
            QWidget* box = FrViewOVU->paintBox();
            QWidget* scroll = box->parentWidget() ? box->parentWidget() : box;
            // Adding the box's position turns its pixels into those of its parent, whose size is
            // passed along. With the box scrolled to x = -40, a press at 100 in the box is at 60
            // in the visible area.
            m_stages->liveMouse(kind, (shift & ko::ssLeft) != 0, x + box->x(), y + box->y(), scroll->width(),
                                scroll->height());
        };
    };
    FrViewOVU->onMouseDown = drag(0);
    FrViewOVU->onMouseMove = drag(1);
    FrViewOVU->onMouseUp = drag(2);
    // The handler gets no position, so it is taken from the cursor and mapped into the paint box.
    // While a drag is bound a double click does nothing, as the mouse then belongs to the stage.
    FrViewOVU->onDblClick = asCommand(this, "FrViewOVU", [this] {
        if (m_stages->dragBound()) return;
        const QPoint p = FrViewOVU->paintBox()->mapFromGlobal(QCursor::pos());
        m_controls->FrViewOVUpbFrameDblClick(p.x(), p.y());
    });

    // the thermal camera: its controls, its view and the binder's listener
    // row, for a station that has it (or once its page shows)
    if (m_devices->thermalOpen()) makeThermalPanel();
    else if (auto* quanto = pgControls->findChild<QWidget*>(QStringLiteral("Quanto")))
        pgControls->makeWhenShown(quanto, [this] { makeThermalPanel(); });

    connectCommand(Notebook, &QStackedWidget::currentChanged, this, [this](int page) {
        // The view has to exist before the page hears of the change, since the page may then draw
        // on it.
        if (page == srcThermal) makeThermalView();
        m_page->notebookPageChanged(page);
    });
    connectCommand(ComboBoxSrc, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Changes made by showSources() while it fills the list are not the operator's choice and
        // must not select a source.
        if (!m_filling) m_page->sourceSelected(index);
    });
    connectCommand(sbSnapShot, &QToolButton::clicked, this, [this] { m_page->snapshotClick(); });
    // the view keeps its zoom at 20 or more
    connectCommand(sbPlus, &QToolButton::clicked, this, [this] { FrViewOVU->setZoom(FrViewOVU->getZoom() + 5); });
    connectCommand(sbMinus, &QToolButton::clicked, this, [this] { FrViewOVU->setZoom(FrViewOVU->getZoom() - 5); });
    connectCommand(SpeedButtonBadPixels, &QToolButton::clicked, this, [this] { m_page->badPixelsClick(); });
    // The edit ends up showing the value getFrameClick() returns, which may differ from the one
    // typed in.
    connectCommand(Button1, &QPushButton::clicked, this,
                   [this] { IntEditShutter->SetValue(m_page->getFrameClick(IntEditShutter->GetValue())); });
    connectCommand(chContrast, &QCheckBox::toggled, this, [this](bool on) { m_page->setContrast(on); });
}

void TLiveTab::createWebCams() {
    // Holds the addresses of the two members, so that the loop can set webCam1 and webCam2
    // themselves. TDevices copies these pointers later, so this must run before it is made.
    TWebCamControl2** controls[] = {&webCam1, &webCam2};
    const char* pages[] = {"WEBCAM1", "WEBCAM2"};
    for (int n = 0; n < 2; ++n) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(pages[n]));
        Notebook->addWidget(page);
        // 640 x 480 at the page's top left, as it was made: the camera is
        // asked for frames of that size when it opens
        auto* control = new TWebCamControl2(page);
        control->setObjectName(QStringLiteral("webCam%1").arg(n + 1));
        control->setIndex(n);
        control->move(0, 0);
        // Keeps the stack from laying the page out smaller than the control, which stands at a
        // fixed place without a layout.
        page->setMinimumSize(control->size());
        *controls[n] = control;
    }
}

// Both pointers are set by reference, so the caller's members name the new widgets. View and bar
// know each other, and the view takes all the width the bar leaves.
void TLiveTab::fillViewPage(QWidget* page, TFrViewWidget*& view, TFrPaletteWidget*& bar) {
    auto* line = new QHBoxLayout(page);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    view = new TFrViewWidget(page);
    bar = new TFrPaletteWidget(page);
    view->palette = bar;
    bar->view = view;
    line->addWidget(view, 1);
    line->addWidget(bar);
}

// Safe to call repeatedly: only the first call builds anything. It reads the palette index from
// m_page, so the page must exist by then.
void TLiveTab::makeThermalView() {
    if (FrViewIR) return;
    fillViewPage(m_quantoPage, FrViewIR, PaletteIR);
    FrViewIR->setObjectName(QStringLiteral("FrViewIR"));
    PaletteIR->setObjectName(QStringLiteral("PaletteIR"));
    // the bar takes the palette the page's settings name, as a reset gives it
    PaletteIR->fillMenu();
    PaletteIR->setPaletteIndex(m_page->irPaletteIndex);
    // made on the page shown: it shows now, not once the events are served
    if (m_quantoPage->isVisible()) {
        FrViewIR->setVisible(true);
        PaletteIR->setVisible(true);
    }
}

TFrViewWidget* TLiveTab::thermalView() {
    makeThermalView();
    return FrViewIR;
}

TFrPaletteWidget* TLiveTab::thermalPalette() {
    makeThermalView();
    return PaletteIR;
}

// Answers without building the thermal view, so that saving the settings of a station that never
// showed it doesn't create it. Without a palette list the selection is worked out for a count of
// 0.
int TLiveTab::irPaletteShown() const {
    if (PaletteIR) return PaletteIR->selected();
    // what the bar would select for the page's index
    const ko::TPaletteList* list = GetPalettes();
    return TFrPalette::selectionFor(m_page->irPaletteIndex, list ? list->count() : 0);
}

// Called from the constructor, from updateControls and when the "Quanto" page first shows,
// whichever comes first; later calls return at once. Without that page there is nothing to put the
// panel on, and a later call tries again.
void TLiveTab::makeThermalPanel() {
    if (thermalPanel || !pgControls) return;
    auto* quanto = pgControls->findChild<QWidget*>(QStringLiteral("Quanto"));
    if (!quanto) return;
    // The panel is handed FrViewIR and PaletteIR, which are null until this has run.
    makeThermalView();
    thermalPanel = new TThermalPanel(*m_page, quanto, FrViewIR, PaletteIR);
    // made on the page shown: it shows now, not once the events are served
    if (quanto->isVisible()) thermalPanel->setVisible(true);
    TThermalPage& thermal = thermalPanel->thermal();
    m_controls->addRow(thermal.bindRow(), true);
    // made after the binding or the page's reset: it joins them now
    if (m_controls->isBound()) thermal.bindListener(true);
    if (m_reset) {
        thermal.takePageSettings();
        thermal.series().updateThermalControls();
    }
}

// Frames of an unchanged size reuse the bitmap; only a new size reallocates it and tells the view.
// Pointers got from row() must not be kept across such a change.
void TLiveTab::TViewSurface::setSize(int32_t w, int32_t h) {
    TBitmap24& b = view->bitmap();
    if (w == b.width && h == b.height) return;
    b.setSize(w, h);
    view->bitmapChanged();
}

uint8_t* TLiveTab::TViewSurface::row(int32_t y) { return reinterpret_cast<uint8_t*>(&view->bitmap().at(0, y)); }

// Works from the users towards the used. The snapshot list holds QPointers, so windows the
// operator has closed are null there and deleting them does nothing.
TLiveTab::~TLiveTab() {
    for (const QPointer<TfmSnapshot>& window : snapshots) delete window.data();
    // Read while the bar still exists, and before saveSettings(), so that the palette picked last
    // is the one stored.
    m_page->irPaletteIndex = irPaletteShown();
    m_page->saveSettings();
    m_page->setSource(-1);
    m_controls->bindVariables(false);
    // The mouse handlers use m_stages, which goes a few lines below, while the view itself lives
    // until the base class deletes its children.
    FrViewOVU->onMouseDown = nullptr;
    FrViewOVU->onMouseMove = nullptr;
    FrViewOVU->onMouseUp = nullptr;
    FrViewOVU->onDblClick = nullptr;
    delete m_stagePanel;
    m_stagePanel = nullptr;
    m_stages.reset();
    // the panel and the views call into the controls and the page: they go first
    delete pgControls;
    pgControls = nullptr;
    thermalPanel = nullptr;  // it went with the controls
    // These handlers use m_page and must be gone before it is. The view and its bar are still
    // alive afterwards and could otherwise call into a freed page.
    FrViewOVU->onDraw = nullptr;
    FrViewOVU->onDrawPanel = nullptr;
    FrViewOVU->onPaintOverlay = nullptr;
    PaletteOVU->onChange = nullptr;
    PaletteOVU->onApply = nullptr;
    m_page.reset();
    m_controls.reset();
}

void TLiveTab::resetView() {
    // Remembered for a thermal panel made later: makeThermalPanel() then takes over the page's
    // settings itself.
    m_reset = true;
    m_page->resetView();
    if (thermalPanel) thermalPanel->thermal().resetView();
}

void TLiveTab::showEvent(QShowEvent* event) {
    TTabForm::showEvent(event);
    if (m_shown) return;
    // the first showing opens the web cameras, which then join the sources
    m_shown = true;
    m_page->formShow();
    m_page->fillSources();
    // the sources start once the window is drawn with the page
    ko::afterFirstPaint(window(), nullptr, [page = QPointer<TLiveTab>(this)] {
        if (!page) return;
        page->m_drawn = true;
        if (!page->m_activateWhenDrawn) return;
        page->m_activateWhenDrawn = false;
        page->m_page->activate(true);
    });
}

// False means that the page refuses to be left, or whatever m_page->activate() refuses. Before the
// first paint a request to start is only noted and answered with true, and the callback in
// showEvent() carries it out.
bool TLiveTab::activate(bool on) {
    // a running automated thermal series keeps the page
    if (!on && thermalPanel && !thermalPanel->thermal().mayLeave()) return false;
    if (on && !m_drawn) {
        // decided at the first paint, on the state then: a run or a script
        // that began meanwhile keeps the source stopped
        m_activateWhenDrawn = true;
        return true;
    }
    // A stop before the first paint also cancels a start still waiting: activate(true) followed by
    // activate(false) leaves nothing for the callback to do.
    m_activateWhenDrawn = false;
    return m_page->activate(on);
}

int TLiveTab::sourcePage() const { return Notebook->currentIndex(); }

void TLiveTab::wheel(int delta) {
    // The wheel acts on the two pages with a zoomable view; on the web camera and RGB pages it is
    // ignored.
    const int page = Notebook->currentIndex();
    if (page == srcOwn) FrViewOVU->wheel(delta);
    else if (page == srcThermal && FrViewIR) FrViewIR->wheel(delta);
}

// An index outside the stack is ignored. A real change reaches m_page->notebookPageChanged()
// through the currentChanged connection, so the page shown already is left alone.
void TLiveTab::setSourcePage(int page) {
    if (page < 0 || page >= Notebook->count()) return;
    if (Notebook->currentIndex() == page) return;
    Notebook->setCurrentIndex(page);
}

void TLiveTab::showSources(const std::vector<std::string>& items, int selected, bool enabled) {
    // Clearing the list, adding the first item and setting the index each change the current
    // index; the flag keeps those signals from reaching sourceSelected(). An index of -1 leaves no
    // source selected.
    m_filling = true;
    ComboBoxSrc->clear();
    for (const std::string& item : items) ComboBoxSrc->addItem(ko::fromCp1252(item));
    ComboBoxSrc->setCurrentIndex(selected);
    ComboBoxSrc->setEnabled(enabled);
    m_filling = false;
}

void TLiveTab::setCameraPage(int page) {
    if (auto* notebook = pgControls->findChild<QStackedWidget*>(QStringLiteral("NotebookCamera")))
        if (page >= 0 && page < notebook->count()) notebook->setCurrentIndex(page);
}

void TLiveTab::enableButtons(bool snapshot, bool badPixels, bool getFrame) {
    sbSnapShot->setEnabled(snapshot);
    SpeedButtonBadPixels->setEnabled(badPixels);
    Button1->setEnabled(getFrame);
}

void TLiveTab::setStatusPanel(int panel, const std::string& text) { m_pagePanels->setText(panel, text); }

std::string TLiveTab::statusPanelText(int panel) const { return m_pagePanels->text(panel); }

void TLiveTab::setGauge(int percent) {
    // A negative percent hides the gauge and leaves its value as it was; 0 to 100 shows it with
    // that value.
    gauge->setGeometry(m_pagePanels->panelRect(2).adjusted(1, 1, -2, -1));
    gauge->setVisible(percent >= 0);
    if (percent >= 0) gauge->setValue(percent);
}

// The text is stored in panel 3, and the view's onDrawPanel handler reads it back from there to
// draw it.
void TLiveTab::setOverflowText(const std::string& text) { FrViewOVU->setPanelText(3, text); }

void TLiveTab::setViewResolution(const ko::CAMERA_RESOLUTION& r) { FrViewOVU->setResolution(r); }

// A frame event only asks for a redraw; frames that come while one is
// pending are not drawn (the picture shows the latest), so a camera's
// notification never waits for the painting.
void TLiveTab::redrawView() {
    if (m_redrawPending) return;
    // Three frame events before the event loop runs lead to one redraw. The call is queued with
    // this tab as its context, so Qt drops it if the tab is destroyed first.
    m_redrawPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before drawing, so that a frame arriving during the redraw can ask for
            // another one and the last picture isn't lost.
            m_redrawPending = false;
            FrViewOVU->redraw();
        },
        Qt::QueuedConnection);
}

void TLiveTab::setPaletteRange(double low, double high) { PaletteOVU->setRange(low, high); }

const ko::TPalette* TLiveTab::selectedPalette() { return PaletteOVU->selectedPalette(); }

// The menus are filled before an index is chosen from them. Where the thermal bar isn't made yet,
// irIndex goes unused here, and makeThermalView() later takes the index from m_page.
void TLiveTab::selectPalettes(int index, int irIndex) {
    PaletteOVU->fillMenu();
    if (PaletteIR) PaletteIR->fillMenu();
    PaletteOVU->setPaletteIndex(index);
    if (PaletteIR) PaletteIR->setPaletteIndex(irIndex);
}

void TLiveTab::showRgbFrame(const ko::TFrameData& frame) {
    if (m_rgb.width() != frame.width() || m_rgb.height() != frame.height() || m_rgb.format() != QImage::Format_BGR888)
        m_rgb = QImage(frame.width(), frame.height(), QImage::Format_BGR888);
    // Copied row by row, because QImage pads each row to a multiple of 4 bytes: 641 pixels take
    // 1923 bytes in a row of 1924. The frame's rows must hold three bytes a pixel in blue, green,
    // red order.
    for (int32_t y = 0; y < frame.height(); ++y)
        std::memcpy(m_rgb.scanLine(y), frame.getRow(y), size_t(frame.width()) * 3);
    ImageRgb->setPixmap(QPixmap::fromImage(m_rgb));
}

void TLiveTab::openSnapshot(const ko::TFrameData& frame, int palette, const ko::CAMERA_RESOLUTION& r, double low,
                            double high) {
    // owned by the application: it lives until the operator closes it
    auto* window = new TfmSnapshot(nullptr);
    window->setPalette(palette);
    window->setFrame(r);
    window->setRange(low, high);
    window->updatePalette();
    window->showFrame(frame, false, false);
    window->show();
    lastSnapshot = window;
    // Windows closed since the last snapshot are dropped here, so the list doesn't grow with each
    // one taken. Those still open are deleted by the tab's destructor.
    std::erase_if(snapshots, [](const QPointer<TfmSnapshot>& w) { return w.isNull(); });
    snapshots.push_back(window);
}

void TLiveTab::saveWebCamPicture(const ko::TFrameData& frame) {
    TBitmap24 bitmap;
    bitmap.setSize(frame.width(), frame.height());
    // The frame is copied before the file dialog opens, so the picture saved is the one passed in,
    // however long the operator takes. It must have three bytes a pixel.
    for (int32_t y = 0; y < bitmap.height; ++y)
        std::memcpy(&bitmap.at(0, y), frame.getRow(y), size_t(bitmap.width) * 3);
    TFileAsk ask;
    ask.caption = QStringLiteral("Save Picture");
    ask.filters = QStringList{QStringLiteral("Bitmaps (*.bmp)")};
    ask.suffix = QStringLiteral("bmp");
    ask.save = true;
    std::string path;
    if (!askFileFor(ask, path)) return;
    saveBmp(path, bitmap);
}

// Qt keeps override cursors on a stack, so two calls with true need two with false. A false
// without a cursor set is ignored.
void TLiveTab::setBusyCursor(bool busy) {
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Only the Ok button gives true; Cancel and closing the box both give false.
bool TLiveTab::confirm(TBox kind, const std::string& text) {
    QMessageBox box(kind == bxWarning ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("Verdilux7"), ko::fromCp1252(text), QMessageBox::Ok | QMessageBox::Cancel, this);
    return box.exec() == QMessageBox::Ok;
}

void TLiveTab::inform(TBox kind, const std::string& text) {
    QMessageBox box(kind == bxWarning ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("Verdilux7"), ko::fromCp1252(text), QMessageBox::Ok, this);
    box.exec();
}

// Blocks its caller but keeps the window alive through an event loop of its own. Each 20 ms it
// serves pending main-thread calls and then looks whether the page still waits. The time limit
// only scales the bar here; the loop ends when badPixelsWaiting() turns false, also after a
// cancel.
void TLiveTab::waitForBadPixels(int timeLimitMs) {
    TfmProgress progress(this);
    // Points to a local object, so it is valid only while the loop below runs and is set back to
    // null after it.
    badPixelProgress = &progress;
    progress.setText("Bad pixels: waiting for the camera");
    progress.setCancel([this] { m_page->cancelBadPixels(); });
    progress.show();
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // the camera's completions and the time limit come as main-thread calls
        ko::pumpSyncRequests(0);
        if (!m_page->badPixelsWaiting()) {
            loop.quit();
            return;
        }
        // With a limit of 5000 ms, 1250 ms elapsed give 25; past the limit the bar stays at 100. A
        // limit of 0 leaves the bar alone and avoids dividing by zero.
        if (timeLimitMs > 0) progress.setPosition(int(std::min<qint64>(100, elapsed.elapsed() * 100 / timeLimitMs)));
    });
    poll.start(20);
    loop.exec();
    badPixelProgress = nullptr;
}

}  // namespace verdilux
