/*
 * Builds the thermal controls, connects them to a `TThermalPage` and serves as that page's view. A
 * click or an emissivity key first has `pull()` copy the widgets into the series' `controls`, then
 * runs the page's handler; the page answers through `onControls`, where `show()` writes the state
 * back to the widgets. `m_epsctShown` is shared by both directions and keeps a refresh from
 * overwriting a typed emissivity. Pictures take another way: the page writes rows into the view's
 * own bitmap through `m_surface`, and the hooks of the view and the palette bar ask it to draw.
 * Those hooks capture the panel, so the destructor takes them back.
 */
#include "app/gui/thermal_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/frame_time_widget.h"
#include "app/gui/snapshot_form.h"
#include "app/gui/window_command.h"
#include "gui/numeric_edit.h"

namespace verdilux {

namespace {

// Hands the widget back, so a `new` expression can be wrapped in place. The name matters beyond
// lookup: `commandName()` uses it to identify a failed command, and without one the class name
// would stand there.
template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QPushButton* button(const char* name, const char* text) {
    auto* b = named(new QPushButton(QString::fromUtf8(text)), name);
    QFont f = b->font();
    f.setPixelSize(16);
    b->setFont(f);
    return b;
}

}  // namespace

TThermalPanel::TThermalPanel(TLivePage& page, QWidget* quanto, TFrViewWidget* view, TFrPaletteWidget* bar)
    : QWidget(quanto), m_view(view), m_bar(bar) {
    setObjectName(QStringLiteral("ThermalPanel"));
    // The layout goes on `quanto` itself, which must not have one yet, because a widget takes only
    // one layout. The stretch added below the panel keeps the groups at the top when the page is
    // taller than they are.
    auto* outer = new QVBoxLayout(quanto);
    outer->setContentsMargins(2, 2, 2, 2);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(this);
    outer->addStretch(1);

    // "View"
    auto* viewBox = named(new QGroupBox(QStringLiteral("View")), "GroupBoxView");
    auto* v = new QVBoxLayout(viewBox);
    auto* epsRow = new QHBoxLayout;
    epsRow->addWidget(new QLabel(QStringLiteral("Emissivity:")));
    Epsct = named(new Lmedit::TFloatEdit, "Epsct");
    Epsct->SetMinValue(0.6);
    Epsct->SetMaxValue(0.9999);
    Epsct->SetCheckRange(true);
    // Equals the start value of `m_epsctShown`, so `show()` leaves the box alone until the page's
    // emissivity differs from 0.6.
    Epsct->SetValue(0.6);
    epsRow->addWidget(Epsct);
    v->addLayout(epsRow);
    CheckBoxIRcontrast = named(new QCheckBox(QStringLiteral("Contrast")), "CheckBoxIRcontrast");
    // Neither `show()` nor `pull()` touches this box, so it keeps the state given here.
    CheckBoxIRcontrast->setChecked(true);
    CheckBoxIRcontrast->setEnabled(false);
    v->addWidget(CheckBoxIRcontrast);
    CheckBoxSubtract = named(new QCheckBox(QStringLiteral("Subtract Reference")), "CheckBoxSubtract");
    v->addWidget(CheckBoxSubtract);
    Button2 = named(new QPushButton(QStringLiteral("Get Referenece")), "Button2");
    v->addWidget(Button2);
    Button12 = named(new QPushButton(QStringLiteral("Do FFC")), "Button12");
    v->addWidget(Button12);
    CheckBox1 = named(new QCheckBox(QStringLiteral("Automatic FFC")), "CheckBox1");
    CheckBox1->setChecked(true);
    v->addWidget(CheckBox1);
    CheckBoxAvgExp = named(new QCheckBox(QStringLiteral("Averaging Experiment")), "CheckBoxAvgExp");
    v->addWidget(CheckBoxAvgExp);
    auto* tempRow = new QHBoxLayout;
    tempRow->addWidget(new QLabel(QStringLiteral("Camera Temperature:")));
    CameraTemperature = named(new QLabel, "CameraTemperature");
    CameraTemperature->setAlignment(Qt::AlignCenter);
    CameraTemperature->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    tempRow->addWidget(CameraTemperature, 1);
    tempRow->addWidget(new QLabel(QString::fromUtf8("[\u00b0C]")));
    v->addLayout(tempRow);
    column->addWidget(viewBox);

    // "Manual Experiment"
    auto* manual = named(new QGroupBox(QStringLiteral("Manual Experiment")), "GroupBoxManual");
    auto* m = new QVBoxLayout(manual);
    Button4 = button("Button4", "Clear All Data");
    m->addWidget(Button4);
    StaticTextTime = named(new QLabel(QStringLiteral("0 s")), "StaticTextTime");
    StaticTextTime->setAlignment(Qt::AlignCenter);
    StaticTextTime->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m->addWidget(StaticTextTime);
    Button10 = button("Button10", "Add Reference");
    m->addWidget(Button10);
    Button11 = button("Button11", "Add Frame");
    m->addWidget(Button11);
    column->addWidget(manual);

    // "Automated Experiment"
    auto* automated = named(new QGroupBox(QStringLiteral("Automated Experiment")), "GroupBoxAutomated");
    auto* a = new QVBoxLayout(automated);
    FrameTime1 = named(new TFrameTimeWidget, "FrameTime1");
    FrameTime1->setCaptions("Period", "h", "m", "s");
    FrameTime1->setValue(TFrameTime::Seconds, 1);
    a->addWidget(FrameTime1);
    FrameTime2 = named(new TFrameTimeWidget, "FrameTime2");
    FrameTime2->setCaptions("Duration", "h", "m", "s");
    FrameTime2->setValue(TFrameTime::Seconds, 1);
    a->addWidget(FrameTime2);
    CheckBoxExpSubstract = named(new QCheckBox(QStringLiteral("Subtract Reference")), "CheckBoxExpSubstract");
    a->addWidget(CheckBoxExpSubstract);
    Button3 = button("Button3", "Start");
    a->addWidget(Button3);
    column->addWidget(automated);

    // Set before the page is made, since the page reaches the surface through `irPicture()` and
    // every call on it goes through this pointer.
    m_surface.view = view;
    m_thermal = std::make_unique<TThermalPage>(page, *this);
    TThermalPage& t = *m_thermal;
    // Lives inside `*m_thermal`; the click handlers below hold this reference, so they are valid
    // only while the panel keeps that page.
    TThermalSeries& s = t.series();
    t.onControls = [this](const TThermalControls& c) { show(c); };
    t.onAskYesNo = [this](const std::string& text) {
        // Only Yes gives true. Closing the box or pressing Escape counts as No, so an unanswered
        // question declines.
        return QMessageBox::warning(this, QStringLiteral("Warning"), QString::fromStdString(text),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    t.onError = [this](const std::string& text) {
        QMessageBox::critical(this, QStringLiteral("Error"), QString::fromStdString(text));
    };
    view->onDraw = [this](const TFrSender&) { m_thermal->onThermalDraw(); };
    // Takes the handler assigned just above, so the two lines can't be swapped. A changed palette
    // then redraws the picture the same way as the view's own request.
    bar->onChange = view->onDraw;
    // `applyPalette()` calls `onApply` before `onChange`, so the colour table is rebuilt by the
    // time the picture is drawn with it.
    bar->onApply = [this](const TFrSender&) { m_thermal->updateThermalColorTable(); };
    // The view reports widget coordinates while the page wants frame coordinates. Positions
    // outside the frame are dropped, so the page isn't told that the cursor has left.
    view->onMouseMove = [this](uint8_t, int32_t x, int32_t y) {
        bool inside = false;
        const TPoint p = m_view->cursorToFrame(TPoint{x, y}, inside);
        if (inside) m_thermal->mouseMove(p.x, p.y);
    };
    view->onPaintOverlay = [view](ko::TCanvas& c) {
        TLivePage::paintCentreCircle(c, view->paintBox()->width(), view->paintBox()->height());
    };

    // Common path of the buttons and check boxes: the widgets are read before `f` runs, so a
    // handler works on what the operator sees now. A click that arrives while `show()` is still
    // writing is ignored, as `pull()` would then read a half-updated panel. `f` is captured by
    // value because the connection outlives this local helper.
    const auto act = [this](QAbstractButton* b, std::function<void()> f) {
        connectCommand(b, &QAbstractButton::clicked, this, [this, f] {
            if (m_showing) return;
            pull();
            f();
        });
    };
    act(CheckBoxSubtract, [&s] { s.CheckBoxSubtractClick(); });
    act(CheckBoxIRcontrast, [&s] { s.CheckBoxIRcontrastClick(); });
    act(Button2, [&s] { s.Button2Click(); });
    act(Button12, [&s] { s.Button12Click(); });
    act(CheckBox1, [&s] { s.CheckBox1Click(); });
    // The handler is empty, but `act` still runs `pull()`. Without that the tick would stay in the
    // widget only, and the next `show()` would set it back from the old state. The same holds for
    // `CheckBoxExpSubstract`.
    act(CheckBoxAvgExp, [] {});
    act(CheckBoxExpSubstract, [] {});
    act(Button4, [&s] { s.Button4Click(); });
    act(Button10, [&s] { s.Button10Click(); });
    act(Button11, [&s] { s.Button11Click(); });
    act(Button3, [&s] { s.Button3Click(); });
    // This hook has no sending object to take a name from, so the command name is given outright.
    // The key is passed on by reference, which lets the page change it.
    Epsct->OnKeyPress = asCommand(this, "Epsct", [this](char& key) {
        pull();
        m_thermal->EpsctKeyPress(key);
    });
    // Done last, when the widgets, the page and its hooks are all in place, because these calls
    // may come back to the panel through them.
    m_thermal->updateThermalColorTable();
    s.updateThermalControls();
}

// The hooks go first, since the view and the bar aren't owned here and could otherwise call into a
// deleted page. The page is then released explicitly while the panel is still whole, because it
// was built with the panel as its view.
TThermalPanel::~TThermalPanel() {
    m_view->onDraw = nullptr;
    m_view->onMouseMove = nullptr;
    m_view->onPaintOverlay = nullptr;
    m_bar->onChange = nullptr;
    m_bar->onApply = nullptr;
    m_thermal.reset();
}

void TThermalPanel::pull() {
    TThermalControls& c = m_thermal->series().controls;
    c.epsct = double(Epsct->GetValue());
    // Remembers the value just read, so the next `show()` sees no difference. If the operator
    // enters 0.95, both values become 0.95 and the box is left alone; if the page then sets 0.6,
    // 0.6 != 0.95 and the box is rewritten.
    m_epsctShown = c.epsct;
    c.subtractChecked = CheckBoxSubtract->isChecked();
    c.autoFfcChecked = CheckBox1->isChecked();
    c.avgExpChecked = CheckBoxAvgExp->isChecked();
    c.expSubtractChecked = CheckBoxExpSubstract->isChecked();
    c.periodSeconds = int32_t(FrameTime1->getSeconds());
    c.durationSeconds = int32_t(FrameTime2->getSeconds());
}

void TThermalPanel::show(const TThermalControls& c) {
    // Stays set until the last widget is written; `act` checks it.
    m_showing = true;
    // the emissivity goes into the box when the page sets it (its reset),
    // not at every refresh, which would undo what the operator types
    if (c.epsct != m_epsctShown) {
        Epsct->SetValue(c.epsct);
        m_epsctShown = c.epsct;
    }
    CheckBoxSubtract->setChecked(c.subtractChecked);
    CheckBoxSubtract->setEnabled(c.subtractEnabled);
    Button2->setEnabled(c.getReferenceEnabled);
    Button12->setEnabled(c.ffcEnabled);
    CheckBox1->setChecked(c.autoFfcChecked);
    CheckBoxAvgExp->setChecked(c.avgExpChecked);
    CheckBoxAvgExp->setEnabled(c.avgExpEnabled);
    CameraTemperature->setText(QString::fromStdString(c.cameraTemperature));
    Button4->setEnabled(c.clearEnabled);
    Button10->setEnabled(c.addReferenceEnabled);
    Button11->setEnabled(c.addFrameEnabled);
    StaticTextTime->setEnabled(c.timeEnabled);
    StaticTextTime->setText(QString::fromStdString(c.timeText));
    FrameTime1->setEnabled(c.frameTimesEnabled);
    FrameTime2->setEnabled(c.frameTimesEnabled);
    CheckBoxExpSubstract->setChecked(c.expSubtractChecked);
    CheckBoxExpSubstract->setEnabled(c.expSubtractEnabled);
    Button3->setText(QString::fromStdString(c.startCaption));
    m_showing = false;
}

void TThermalPanel::TSurface::setSize(int32_t w, int32_t h) {
    TBitmap24& b = view->bitmap();
    // A frame of unchanged size keeps its bitmap and spares the view `bitmapChanged()`, which
    // matters because the size can be set again for each picture.
    if (w == b.width && h == b.height) return;
    b.setSize(w, h);
    view->bitmapChanged();
}

// Points straight into the view's bitmap, so what is written there is the picture itself, without
// a copy. `y` must be a row of the size set last.
uint8_t* TThermalPanel::TSurface::row(int32_t y) { return reinterpret_cast<uint8_t*>(&view->bitmap().at(0, y)); }

void TThermalPanel::setIrResolution(const ko::CAMERA_RESOLUTION& r) { m_view->setResolution(r); }

void TThermalPanel::repaintIr() { m_view->repaint(); }

// Gives -1 while no palette is selected.
int TThermalPanel::irPaletteIndex() { return m_bar->selected(); }

void TThermalPanel::setIrPaletteRange(double low, double high) { m_bar->setRange(low, high); }

void TThermalPanel::setIrStatusPanel(int panel, const std::string& text) { m_view->setPanelText(panel, text); }

void TThermalPanel::openThermalSnapshot(const TThermalShot& shot, int palette) {
    // owned by the application: it lives until the operator closes it
    auto* window = new TfmSnapshot(nullptr);
    // Palette, resolution and range go in before `updatePalette()`, and the frame follows. The
    // range is the shot's own, so the window doesn't depend on what the bar shows later.
    window->setPalette(palette);
    window->setFrame(shot.resolution);
    window->setRange(shot.range.low, shot.range.high);
    window->updatePalette();
    window->showFrame(shot.frame, true, shot.automaticRange);
    // Narrow frames are enlarged: one 320 wide gets 200, one 640 wide gets 100, and exactly 500
    // counts as wide.
    window->FrView()->setZoom(shot.frame.width() >= 500 ? 100 : 200);
    window->show();
}

}  // namespace verdilux
