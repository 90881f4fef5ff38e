/*
 * Builds the stage widgets inside the named panels and keeps them in a map under the names that
 * TStageControls uses for its controls. Operator signals go to the user... methods of
 * TStageControls; its onControlsChanged callback comes back through showViews, which copies the
 * control views into the widgets. While that copy runs, m_showing keeps the widgets' change
 * signals from being reported as operator input. Panels that the Live page makes later are built
 * and filled when onPanelMade fires.
 */
#include "app/gui/stage_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/gui/door_form.h"
#include "app/gui/live_controls_panel.h"
#include "app/gui/startup_forms.h"
#include "app/gui/window_command.h"
#include "app/live/stage_controls.h"
#include "controls/gui/knob_widget.h"

namespace verdilux {

namespace {

const char* const kXYButtons[][2] = {
    {"btStoreXY", "Store"}, {"btDeleteXY", "Delete"}, {"btDeleteAll", "Delete All"}, {"btMove", "Move"}};

// The names of one microscope's widgets. Arrays of three run X, Y, Z, and each button is a name
// and its caption. Apart from panel, which is looked up, each name serves as object name, map key
// and the name passed to TStageControls, so changing one here alone breaks the link.
struct TMicroscopeNames {
    const char* panel;
    const char* pages;
    const char* sheets[3];
    const char* tracks[3];
    const char* knobs[3];
    const char* mins[3];
    const char* maxs[3];
    const char* texts[3];
    const char* list;
    const char* buttons[6][2];
};

// The index is cast to TStageControls::TMicroscope, so the rows must keep the order of that enum.
const TMicroscopeNames kMicroscopes[2] = {
    {"pnAxio",
     "AxioPageControl",
     {"AxioSheetX", "AxioSheetY", "AxioSheetZ"},
     {"trAxioX", "trAxioY", "trAxioZ"},
     {"KnobX", "KnobY", "KnobZ"},
     {"lbAxioXmin", "lbAxioYmin", "lbAxioZmin"},
     {"lbAxioXmax", "lbAxioYmax", "lbAxioZmax"},
     {"stAxioX", "stAxioY", "stAxioZ"},
     "cbAxioXYZ",
     {{"btUp", "Up"},
      {"btDown", "Down"},
      {"btAxioMove", "Move"},
      {"btAxioStore", "Store"},
      {"AxioButtonDel", "Delete"},
      {"btAxioDelete", "Delete All"}}},
    {"pnZeiss",
     "ZeissPageControl",
     {"ZeissSheetX", "ZeissSheetY", "ZeissSheetZ"},
     {"ZeissTrackX", "ZeissTrackY", "ZeissTrackZ"},
     {"ZeissKnobX", "ZeissKnobY", "ZeissKnobZ"},
     {"ZeissLabelXmin", "ZeissLabelYmin", "ZeissLabelZmin"},
     {"ZeissLabelXmax", "ZeissLabelYmax", "ZeissLabelZmax"},
     {"ZeissTextX", "ZeissTextY", "ZeissTextZ"},
     "ZeissComboBoxPos",
     {{"ZeissSpeedButtonUp", "Up"},
      {"ZeissSpeedButtonDown", "Down"},
      {"ZeissSpeedButtonMove", "Move"},
      {"ZeissButtonStore", "Store"},
      {"ZeissButtonDelete", "Delete"},
      {"ZeissButtonDeleteAll", "Delete All"}}},
};

QSlider* verticalTrack() {
    auto* s = new QSlider(Qt::Vertical);
    s->setInvertedAppearance(true);  // the minimum at the top, as the views count
    // Keys and wheel must follow the flipped appearance, or they would move the handle the wrong
    // way.
    s->setInvertedControls(true);
    s->setTickPosition(QSlider::TicksRight);
    return s;
}

}  // namespace

// Creates a widget without a parent and records it by name; the layout or tab widget it is added
// to adopts it. A name used twice leaves the map with the later widget, and showViews no longer
// reaches the earlier one.
template <class W>
W* TStagePanel::make(const std::string& name) {
    W* w = new W;
    w->setObjectName(QString::fromStdString(name));
    m_widgets[name] = w;
    return w;
}

// Gives stage sliders the inverted set-up. This specialization has to stand before the first
// make<QSlider> call in the file.
template <>
QSlider* TStagePanel::make<QSlider>(const std::string& name) {
    QSlider* w = verticalTrack();
    w->setObjectName(QString::fromStdString(name));
    m_widgets[name] = w;
    return w;
}

// Panels that are ready are built at once. Below TLiveControlsPanel, one whose own controls are
// not made yet is left to onPanelMade, so it does not get its group twice. The closing showViews()
// fills whatever was built.
TStagePanel::TStagePanel(TStageControls& stages, QWidget* root, QObject* parent)
    : QObject(parent), m_stages(stages), m_root(root) {
    auto* controls = dynamic_cast<TLiveControlsPanel*>(root);
    if (controls) {
        controls->onPanelMade = [this](QWidget* panel) {
            build(panel);
            showViews();
        };
    }
    if (root) {
        for (const char* name : {"pnXY", kMicroscopes[0].panel, kMicroscopes[1].panel})
            if (auto* panel = root->findChild<QWidget*>(name); panel && (!controls || controls->panelMade(name)))
                build(panel);
    }
    m_stages.onDoorChanged = [this] { door()->showState(m_stages.doorLabel(), m_stages.doorVisible()); };
    m_stages.onControlsChanged = [this](const std::vector<std::string>& names) { showViews(names); };
    showViews();
}

// The callbacks capture this and the knobs belong to the panels, so both are withdrawn from
// m_stages, which may live on. m_root is null here if the root widget went first. A shared door is
// hidden because the program keeps it; an own one is deleted with m_ownDoor.
TStagePanel::~TStagePanel() {
    if (auto* controls = dynamic_cast<TLiveControlsPanel*>(m_root.data())) controls->onPanelMade = nullptr;
    m_stages.onDoorChanged = nullptr;
    m_stages.onControlsChanged = nullptr;
    for (int m = 0; m < 2; ++m)
        for (int k = 1; k <= 3; ++k) m_stages.useKnob(static_cast<TStageControls::TMicroscope>(m), k, nullptr);
    if (!m_ownDoor && m_door) m_door->hide();
}

// The first door found or made is kept for later calls.
TfmDoor* TStagePanel::door() {
    // the program's warning; a panel without it makes its own
    if (!m_door) m_door = fmDoor();
    if (!m_door) {
        m_ownDoor = std::make_unique<TfmDoor>(m_root ? m_root->window() : nullptr);
        m_door = m_ownDoor.get();
    }
    return m_door;
}

QWidget* TStagePanel::widget(const std::string& name) const {
    auto it = m_widgets.find(name);
    return it == m_widgets.end() ? nullptr : it->second;
}

// onPanelMade can report other panels too; a name that matches none of the three builds nothing.
void TStagePanel::build(QWidget* panel) {
    const QString name = panel->objectName();
    if (name == QLatin1String("pnXY")) buildXY(panel);
    for (int m = 0; m < 2; ++m)
        if (name == QLatin1String(kMicroscopes[m].panel)) buildMicroscope(m, panel);
}

void TStagePanel::buildXY(QWidget* panel) {
    auto* column = qobject_cast<QVBoxLayout*>(panel->layout());
    if (!column) column = new QVBoxLayout(panel);
    auto* group = new QGroupBox("Coordinate");
    auto* g = new QGridLayout(group);
    // Per axis: slider, minimum label, maximum label, edit field and the text beside the field.
    const char* axes[2][5] = {{"trXYx", "lbMinXYx", "lbMaxXYx", "edXYx", "StaticText1"},
                              {"trXYy", "lbMinXYy", "lbMaxXYy", "edXYy", "StaticText2"}};
    for (int a = 0; a < 2; ++a) {
        // Each axis takes two grid columns, X at 0 and Y at 2, which is why the rows below span
        // four.
        g->addWidget(new QLabel(a == 0 ? "X" : "Y"), 0, a * 2);
        g->addWidget(make<QLabel>(axes[a][1]), 1, a * 2);
        QSlider* track = make<QSlider>(axes[a][0]);
        g->addWidget(track, 2, a * 2);
        g->addWidget(make<QLabel>(axes[a][2]), 3, a * 2);
        QLineEdit* edit = make<QLineEdit>(axes[a][3]);
        // room for the stage's five digits and a sign
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("-00000")) + 10);
        g->addWidget(edit, 4, a * 2);
        g->addWidget(make<QLabel>(axes[a][4]), 4, a * 2 + 1);
        const std::string t = axes[a][0], e = axes[a][3];
        connectCommand(track, &QSlider::valueChanged, this, [this, t](int p) {
            if (!m_showing) m_stages.userTrack(t, p);
        });
        // Reports on Return or loss of focus, not on each keystroke, so a half-typed coordinate is
        // not passed on.
        connectCommand(edit, &QLineEdit::editingFinished, this, [this, e, edit] {
            if (!m_showing) m_stages.userEdit(e, edit->text().toStdString(), true);
        });
    }
    for (const char* b : {"ButtonUpXY", "ButtonDownXY"}) {
        auto* button = make<QPushButton>(b);
        // Character 6 is the first after "Button": 'U' gives row 5 and 'D' gives row 6.
        g->addWidget(button, 5 + (b[6] == 'D'), 0, 1, 4);
        const std::string name = b;
        // Press and release are reported separately, so the controls can tell how long the button
        // is held.
        connectCommand(button, &QPushButton::pressed, this, [this, name] { m_stages.userPress(name, true); });
        connectCommand(button, &QPushButton::released, this, [this, name] { m_stages.userPress(name, false); });
    }
    auto* list = make<QComboBox>("cbPositionXY");
    list->setEditable(true);
    g->addWidget(list, 7, 0, 1, 4);
    // Qt emits activated for operator choices only, not for changes made by showView, so no
    // m_showing test is needed.
    connectCommand(list, &QComboBox::activated, this, [this, list](int i) {
        m_stages.userSelect("cbPositionXY", i, list->itemText(i).toStdString());
    });
    // Handles typed text, reported with index -1. Picking an item changes the text too, but then
    // it equals the current item and activated reports it. With "P1" current at index 0, typing
    // "P12" sends (-1, "P12"), while picking "P1" sends (0, "P1").
    connectCommand(list, &QComboBox::editTextChanged, this, [this, list](const QString& text) {
        if (m_showing) return;
        const int i = list->currentIndex();
        if (i >= 0 && list->itemText(i) == text) return;
        m_stages.userSelect("cbPositionXY", -1, text.toStdString());
    });
    int row = 8;
    for (const auto& [name, caption] : kXYButtons) {
        auto* button = make<QPushButton>(name);
        g->addWidget(button, row++, 0, 1, 4);
        const std::string n = name;
        connectCommand(button, &QPushButton::clicked, this, [this, n] { m_stages.userClick(n); });
    }
    // Position 0 puts the group above whatever the panel already holds.
    column->insertWidget(0, group);
}

void TStagePanel::buildMicroscope(int m, QWidget* panel) {
    const TMicroscopeNames& n = kMicroscopes[m];
    auto* column = qobject_cast<QVBoxLayout*>(panel->layout());
    if (!column) column = new QVBoxLayout(panel);
    auto* group = new QGroupBox("Coordinate");
    auto* g = new QVBoxLayout(group);
    auto* pages = make<QTabWidget>(n.pages);
    const auto micro = static_cast<TStageControls::TMicroscope>(m);
    const char* sheetNames[3] = {"   X", "   Y", "   Z"};
    for (int k = 0; k < 3; ++k) {
        auto* sheet = make<QWidget>(n.sheets[k]);
        auto* s = new QGridLayout(sheet);
        s->addWidget(make<QLabel>(n.mins[k]), 0, 0);
        QSlider* track = make<QSlider>(n.tracks[k]);
        s->addWidget(track, 1, 0);
        s->addWidget(make<QLabel>(n.maxs[k]), 2, 0);
        auto* knob = make<ko::TKnobWidget>(n.knobs[k]);
        knob->setMinimumSize(80, 80);
        s->addWidget(knob, 1, 1);
        // Knobs are numbered from 1: X is 1, Y is 2, Z is 3. The destructor clears the same
        // numbers.
        m_stages.useKnob(micro, k + 1, knob);
        pages->addTab(sheet, sheetNames[k]);
        const std::string t = n.tracks[k];
        connectCommand(track, &QSlider::valueChanged, this, [this, t](int p) {
            if (!m_showing) m_stages.userTrack(t, p);
        });
    }
    const std::string pagesName = n.pages;
    // Connected after the sheets are added, since adding the first tab already emits
    // currentChanged, which would reach userSheet as an operator's choice.
    connectCommand(pages, &QTabWidget::currentChanged, this, [this, pagesName](int i) {
        if (!m_showing) m_stages.userSheet(pagesName, i);
    });
    g->addWidget(pages);
    auto* values = new QGridLayout;
    for (int k = 0; k < 3; ++k) {
        values->addWidget(new QLabel(QString("XYZ"[k])), k, 0);
        values->addWidget(make<QLabel>(n.texts[k]), k, 1);
    }
    g->addLayout(values);
    auto* list = make<QComboBox>(n.list);
    list->setEditable(true);
    const std::string listName = n.list;
    connectCommand(list, &QComboBox::activated, this, [this, list, listName](int i) {
        m_stages.userSelect(listName, i, list->itemText(i).toStdString());
    });
    // Same rule as for the XY list: text equal to the current item is left to activated, other
    // text goes out with index -1.
    connectCommand(list, &QComboBox::editTextChanged, this, [this, list, listName](const QString& text) {
        if (m_showing) return;
        const int i = list->currentIndex();
        if (i >= 0 && list->itemText(i) == text) return;
        m_stages.userSelect(listName, -1, text.toStdString());
    });
    g->addWidget(list);
    auto* buttons = new QGridLayout;
    for (int b = 0; b < 6; ++b) {
        auto* button = make<QPushButton>(n.buttons[b][0]);
        button->setText(n.buttons[b][1]);
        // Fills two columns row by row: button 3, "Store", lands in row 1, column 1.
        buttons->addWidget(button, b / 2, b % 2);
        const std::string name = n.buttons[b][0];
        connectCommand(button, &QPushButton::clicked, this, [this, name] { m_stages.userClick(name); });
    }
    g->addLayout(buttons);
    column->insertWidget(0, group);
}

// An empty list means every widget made so far. Names without a widget are skipped, as their panel
// may not be built yet.
void TStagePanel::showViews(const std::vector<std::string>& names) {
    m_showing = true;
    if (names.empty()) {
        for (const auto& [name, w] : m_widgets) showView(name, w);
    } else {
        for (const std::string& name : names)
            if (QWidget* w = widget(name)) showView(name, w);
    }
    m_showing = false;
}

void TStagePanel::showView(const std::string& name, QWidget* w) {
    const TControlView& v = m_stages.control(name);
    // Silences w alone. The setTabVisible call at the end acts on the page control instead, and
    // hiding its current sheet can emit currentChanged; there m_showing stops the report.
    const QSignalBlocker block(w);
    w->setEnabled(v.enabled);
    if (auto* s = qobject_cast<QSlider*>(w)) {
        // The range comes first because a slider clamps its value. Going from 0..100 to 0..1000
        // with position 500, the reverse order would leave the handle at 100.
        s->setRange(v.minimum, v.maximum);
        s->setValue(v.position);
        s->setTickInterval(v.frequency);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(QString::fromStdString(v.text));
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(QString::fromStdString(v.text));
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        // An empty view text leaves the present caption, such as "Up" from the table.
        if (!v.text.empty()) b->setText(QString::fromStdString(v.text));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // clear() also wipes the edit field, so the typed text is saved first. It comes back when
        // no item is selected and the view has no text: a typed "P7" survives a refresh of the
        // list.
        const QString text = c->currentText();
        c->clear();
        for (const std::string& item : v.items) c->addItem(QString::fromStdString(item));
        // Needed for -1 as well, because adding to an empty list can select its first item.
        c->setCurrentIndex(v.itemIndex);
        if (v.itemIndex < 0) c->setEditText(v.text.empty() ? text : QString::fromStdString(v.text));
    } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
        // An index outside the existing sheets keeps the current one.
        if (v.itemIndex >= 0 && v.itemIndex < t->count()) t->setCurrentIndex(v.itemIndex);
    } else if (auto* k = dynamic_cast<ko::TKnobWidget*>(w)) {
        // No value is copied from the view here; the knob is just repainted.
        k->update();
    }
    // the Axio sheets come and go with their axes
    for (const auto& micro : kMicroscopes)
        for (int i = 0; i < 3; ++i)
            if (name == micro.sheets[i])
                if (auto* pages = qobject_cast<QTabWidget*>(widget(micro.pages))) pages->setTabVisible(i, v.visible);
}

}  // namespace verdilux
