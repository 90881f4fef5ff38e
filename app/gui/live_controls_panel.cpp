#include "app/gui/live_controls_panel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/window_command.h"
#include "app/live/live_controls.h"
#include "base/stop_event.h"
#include "gui/flow_layout.h"
#include "gui/numeric_edit.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

QString qs(const std::string& s) { return QString::fromLatin1(s.c_str(), int(s.size())); }

std::string n(const char* stem, int i) { return stem + std::to_string(i); }

// The pages of a stack ask for the room of the page shown, not the largest:
// the thermal camera's tall page leaves the own camera's sheet its height.
void sizeByShownPage(QStackedWidget* stack) {
    const auto follow = [stack] {
        for (int i = 0; i < stack->count(); ++i) {
            const auto policy = i == stack->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            stack->widget(i)->setSizePolicy(policy, policy);
        }
        stack->updateGeometry();
    };
    follow();
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, follow);
}

// The widgets under `parent` of the names wanted, each the one
// findChild<QWidget*>(name) finds (a direct child before the children's
// children, the first child's before the next one's), in one walk of the
// tree rather than one per name.
std::map<std::string, QWidget*> widgetsNamed(const QObject* parent, const std::set<std::string>& wanted) {
    std::map<std::string, QWidget*> found;
    const QObjectList& children = parent->children();
    for (QObject* child : children)
        if (auto* w = qobject_cast<QWidget*>(child)) {
            const std::string name = child->objectName().toStdString();
            if (wanted.count(name)) found.emplace(name, w);
        }
    for (QObject* child : children) {
        if (found.size() == wanted.size()) break;
        for (const auto& [name, w] : widgetsNamed(child, wanted)) found.emplace(name, w);
    }
    return found;
}

}  // namespace

// The "Camera" sheet: the scroll box around the page holds it at its rows'
// least heights, so it scrolls only where the page is lower than that; where
// the page is higher, the rows take up to their preferred heights.
class TCameraSheet : public QWidget {
public:
    using QWidget::QWidget;
    int heightForWidth(int width) const override {
        return layout() ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
    }
};

// A vertical track as high as it was designed where the page has the room,
// lower on a page that has not, down to half that: still a track to drag
// (the handle keeps its length) with room for its ticks.
class TTallTrack : public QSlider {
public:
    using QSlider::QSlider;
    void setDesignedHeight(int height) {
        m_designed = height;
        setMaximumHeight(height);
        updateGeometry();
    }
    QSize sizeHint() const override { return QSize(QSlider::sizeHint().width(), m_designed); }
    QSize minimumSizeHint() const override {
        return QSize(QSlider::minimumSizeHint().width(), std::max(QSlider::minimumSizeHint().height(), m_designed / 2));
    }

private:
    int m_designed = 100;
};

// A panel of the "Camera" sheet: the width the controls give it at least,
// wider where its own controls need it, never squeezed below that.
class TSheetPanel : public QFrame {
public:
    using QFrame::QFrame;
    void setLeastWidth(int width) {
        m_least = width;
        updateGeometry();
    }
    QSize sizeHint() const override {
        const QSize own = QFrame::sizeHint();
        return QSize(std::max(m_least, own.width()), own.height());
    }
    QSize minimumSizeHint() const override {
        const QSize own = QFrame::minimumSizeHint();
        return QSize(std::max(m_least, own.width()), own.height());
    }

private:
    int m_least = 0;
};

TLiveControlsPanel::TLiveControlsPanel(TLiveControls& controls, QWidget* cameraHeader, QWidget* parent)
    : QTabWidget(parent), m_controls(controls) {
    setObjectName("pgControls");
    // its height follows its width (the sheet's panels wrap), also where
    // the scroll box around it sizes it
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    addTab(buildCamera(cameraHeader), "Camera");
    // the header's controls that show the controls' views (the shutter of
    // "Get Frame", the preview mode) are found by name like the panel's own
    // (only their content: their enabled state and buttons stay the page's)
    std::set<std::string> wanted;
    for (const std::string& name : m_controls.controlNames())
        if (!m_widgets.count(name)) wanted.insert(name);
    for (const auto& [name, w] : widgetsNamed(this, wanted))
        if (!qobject_cast<QAbstractButton*>(w)) {
            m_widgets[name] = w;
            m_headers.insert(name);
        }
    m_widgets["pgControls"] = this;
    m_controls.onControlsChanged = [this](const std::vector<std::string>& names) { showViews(names); };
    showViews();
}

TLiveControlsPanel::~TLiveControlsPanel() { m_controls.onControlsChanged = nullptr; }

QSize TLiveControlsPanel::sizeHint() const {
    const QSize own = QTabWidget::sizeHint();
    return QSize(std::max(m_leastWidth, own.width()), own.height());
}

QSize TLiveControlsPanel::minimumSizeHint() const {
    // the sheet's widest panel, the others wrapped under it; at least the
    // width the controls give the page for the camera's panel alone
    const QSize own = QTabWidget::minimumSizeHint();
    return QSize(std::max(m_controls.control("pnCamera").width + 10, own.width()), own.height());
}

int TLiveControlsPanel::preferredHeightForWidth(int width) const {
    QLayout* rows = m_sheet ? m_sheet->layout() : nullptr;
    if (!rows) return heightForWidth(width);
    // the sheet's width inside the tab's frame, as the tab widget reckons it
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.state = QStyle::State_None;
    const int inner = width - style()->sizeFromContents(QStyle::CT_TabWidget, &option, QSize(0, 0), this).width();
    return heightForWidth(width) + rows->totalHeightForWidth(inner) - rows->totalMinimumHeightForWidth(inner);
}

TControlsScroll::TControlsScroll(TLiveControlsPanel* panel, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("scControls"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(panel);
}

bool TControlsScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

QSize TControlsScroll::sizeHint() const {
    const QWidget* panel = widget();
    if (!panel) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    // room for the bars beside and below the whole panel: where the page is
    // too low (too narrow) for it, its bar takes none of the panel's width
    // (height), so it scrolls one way only
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    QSize whole = panel->sizeHint().expandedTo(panel->minimumSizeHint());
    // as high as the panel prefers at the width the page gives the box: a
    // window narrower than the panels' row takes the height of its rows
    if (auto* controls = dynamic_cast<const TLiveControlsPanel*>(panel); controls && width() > frame)
        whole.setHeight(std::max(whole.height(), controls->preferredHeightForWidth(width() - frame)));
    else if (panel->hasHeightForWidth() && width() > frame)
        whole.setHeight(std::max(whole.height(), panel->heightForWidth(width() - frame)));
    return whole + QSize(frame + bar, frame + bar);
}

void TControlsScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

QSize TControlsScroll::minimumSizeHint() const {
    const QWidget* panel = widget();
    if (!panel) return QScrollArea::minimumSizeHint();
    const int frame = 2 * frameWidth();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // the camera's own panel beside a bar; the rest scrolls
    return QSize(std::min(panel->minimumSizeHint().width(), TLiveControls::CAMERA_WIDTH + 10) + frame + bar,
                 8 * bar + frame);
}

template <class W>
W* TLiveControlsPanel::make(const std::string& name, QWidget* parent) {
    auto* w = new W(parent);
    w->setObjectName(qs(name));
    m_widgets[name] = w;
    if (m_made) m_made->push_back(name);
    connectControl(name, w);
    return w;
}

bool TLiveControlsPanel::panelMade(const std::string& name) const {
    return m_widgets.count(name) && name.rfind("pn", 0) == 0 && !m_unmade.count(name);
}

void TLiveControlsPanel::fill(QWidget* where, const std::function<void(QWidget*)>& makeControls) {
    std::vector<std::string> made;
    std::vector<std::string>* const outer = m_made;
    m_made = &made;
    makeControls(where);
    m_made = outer;
    ko::STOP_EVENT stop;
    for (const std::string& name : made) showView(name, m_widgets[name]);
}

void TLiveControlsPanel::makeWhenShown(QWidget* page, std::function<void()> make) {
    auto* stack = page ? qobject_cast<QStackedWidget*>(page->parentWidget()) : nullptr;
    if (!stack) return;
    if (stack->currentWidget() == page) {
        make();
        return;
    }
    m_unshown[page] = std::move(make);
}

void TLiveControlsPanel::pageShown(QStackedWidget* stack) {
    auto it = m_unshown.find(stack->currentWidget());
    if (it == m_unshown.end()) return;
    const std::function<void()> make = std::move(it->second);
    m_unshown.erase(it);
    make();
}

void TLiveControlsPanel::connectControl(const std::string& name, QWidget* w) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        connectCommand(box, &QCheckBox::clicked, this, [this, name](bool on) { m_controls.userCheck(name, on); });
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
        connectCommand(slider, &QSlider::valueChanged, this, [this, name](int v) { m_controls.userTrack(name, v); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        connectCommand(combo, &QComboBox::activated, this, [this, name](int i) { m_controls.userSelect(name, i); });
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        connectCommand(button, &QPushButton::clicked, this, [this, name] { m_controls.userClick(name); });
    } else if (auto* edit = dynamic_cast<Lmedit::TIntEdit*>(w)) {
        // the value as typed so far, without rewriting the text under the
        // operator's hands
        connectCommand(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) {
            m_controls.userEdit(name, text.trimmed().toInt(), false);
        });
        connectCommand(edit, &QLineEdit::returnPressed, this,
                       [this, name, edit] { m_controls.userEdit(name, edit->GetValue(), true); });
    }
}

void TLiveControlsPanel::showViews(const std::vector<std::string>& names) {
    // the controls show their views without telling anybody
    ko::STOP_EVENT stop;
    if (names.empty()) {
        for (const auto& [name, w] : m_widgets) showView(name, w);
        return;
    }
    for (const std::string& name : names) {
        auto it = m_widgets.find(name);
        if (it != m_widgets.end()) showView(name, it->second);
    }
}

void TLiveControlsPanel::showView(const std::string& name, QWidget* w) {
    const TControlView& v = m_controls.control(name);
    if (v.visible) {
        // an equipment panel's controls come with its first showing
        if (auto unmade = m_unmade.find(name); unmade != m_unmade.end()) {
            const auto fillPanel = unmade->second;
            m_unmade.erase(unmade);
            fill(w, [this, fillPanel](QWidget* panel) { (this->*fillPanel)(panel); });
            if (onPanelMade) onPanelMade(w);
        }
    }
    QSignalBlocker block(w);
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        box->setChecked(v.checked);
        box->setText(qs(v.text));
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
        slider->setRange(v.minimum, v.maximum);
        slider->setValue(v.position);
        slider->setTickInterval(v.frequency);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (const std::string& item : v.items) items << qs(item);
        QStringList now;
        for (int i = 0; i < combo->count(); ++i) now << combo->itemText(i);
        if (items != now) {
            combo->clear();
            combo->addItems(items);
        }
        combo->setCurrentIndex(v.itemIndex);
        if (v.maximum > 0) combo->setMaxVisibleItems(v.maximum);
    } else if (auto* edit = dynamic_cast<Lmedit::TIntEdit*>(w)) {
        edit->SetValue(v.value);
    } else if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
        if (v.itemIndex >= 0 && v.itemIndex < stack->count()) stack->setCurrentIndex(v.itemIndex);
        pageShown(stack);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && tabs != this) {
        if (v.itemIndex >= 0 && v.itemIndex < tabs->count()) tabs->setCurrentIndex(v.itemIndex);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(qs(v.text));
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(qs(v.text));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(qs(v.text));
    }
    if (w == this || name.rfind("pn", 0) == 0) {
        // the width is the least a panel takes: wider where its controls
        // need it in the font shown, never squeezed below that
        if (v.width > 0) {
            if (w == this) {
                m_leastWidth = v.width;
                updateGeometry();
            } else if (auto* panel = dynamic_cast<TSheetPanel*>(w)) {
                panel->setLeastWidth(v.width);
            }
        }
    }
    if (w != this && !m_headers.count(name)) {
        w->setEnabled(v.enabled);
        w->setVisible(v.visible);
    }
}

QWidget* TLiveControlsPanel::buildCamera(QWidget* cameraHeader) {
    auto* sheet = new TCameraSheet;
    m_sheet = sheet;
    sheet->setObjectName("tbShCamera");
    // the equipment panels right of the camera's, the lights outermost;
    // those the width does not hold wrap under the camera's controls, so
    // the sheet uses the page's height before it scrolls sideways
    auto* row = new ko::TFlowLayout(sheet);
    row->setContentsMargins(2, 2, 2, 2);
    auto* camera = make<TSheetPanel>("pnCamera");
    auto* column = new QVBoxLayout(camera);
    column->setContentsMargins(0, 0, 0, 0);
    if (cameraHeader) column->addWidget(cameraHeader);
    auto* notebook = make<QStackedWidget>("NotebookCamera");
    notebook->addWidget(buildDefaultPage());
    auto* quanto = new QWidget;  // the thermal camera's controls
    quanto->setObjectName("Quanto");
    notebook->addWidget(quanto);
    auto* rgb = new QWidget;
    rgb->setObjectName("RGB Lucam");
    notebook->addWidget(rgb);
    sizeByShownPage(notebook);
    connect(notebook, &QStackedWidget::currentChanged, this, [this, notebook] { pageShown(notebook); });
    makeWhenShown(rgb, [this, rgb] { fill(rgb, [this](QWidget* page) { fillRgbPage(page); }); });
    column->addWidget(notebook);
    row->addWidget(camera);
    // the equipment panels, empty until their equipment is there
    const std::pair<const char*, void (TLiveControlsPanel::*)(QWidget*)> equipment[] = {
        {"pnXY", &TLiveControlsPanel::fillXY},
        {"pnAxio", &TLiveControlsPanel::fillAxio},
        {"pnZeiss", &TLiveControlsPanel::fillZeiss},
        {"pnLights", &TLiveControlsPanel::fillLights},
        {"pnLaserSort", &TLiveControlsPanel::fillLaserSort},
        {"pnPlcPosition", &TLiveControlsPanel::fillPlc}};
    for (const auto& [name, fillPanel] : equipment) {
        row->addWidget(make<TSheetPanel>(name));
        m_unmade[name] = fillPanel;
    }
    return sheet;
}

void TLiveControlsPanel::fillXY(QWidget* panel) {
    // the stage panel's controls go into it
    panel->setLayout(new QVBoxLayout);
}

QWidget* TLiveControlsPanel::buildDefaultPage() {
    auto* page = new QWidget;
    page->setObjectName("Default");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* switches = new QGridLayout;
    // in the form's order: the three lights, then the six spare switches
    const std::vector<std::string> boxes = {"chFlashes", "chActinic", "chSuper", "chUnkn0", "chUnkn1",
                                            "chUnkn2",   "chUnkn3",   "chUnkn4", "chUnkn5"};
    for (size_t k = 0; k < boxes.size(); ++k) switches->addWidget(make<QCheckBox>(boxes[k]), int(k / 3), int(k % 3));
    column->addLayout(switches);
    auto* lights = new QHBoxLayout;
    for (const auto& [path, info] : m_controls.tracks()) {
        (void)path;
        auto* one = new QVBoxLayout;
        one->addWidget(make<QLabel>(info.caption));
        auto* track = make<TTallTrack>(info.track);
        track->setOrientation(Qt::Vertical);
        track->setInvertedAppearance(true);  // the minimum at the top
        track->setTickPosition(QSlider::TicksBothSides);
        track->setDesignedHeight(100);
        one->addWidget(track, 0, Qt::AlignHCenter);
        auto* edit = make<Lmedit::TIntEdit>(info.edit);
        edit->setFixedWidth(34);
        one->addWidget(edit);
        one->addWidget(make<QLabel>(info.symbol));
        lights->addLayout(one);
    }
    column->addLayout(lights);
    auto* ctrls = make<QStackedWidget>("NotebookCameraCtrls");
    ctrls->addWidget(buildNormalPage());
    // the controls of a camera with a fast mode (a fast shutter, as the
    // network camera has): made when their page is first shown
    auto* fast = new QWidget;
    fast->setObjectName("Fast");
    ctrls->addWidget(fast);
    sizeByShownPage(ctrls);
    connect(ctrls, &QStackedWidget::currentChanged, this, [this, ctrls] { pageShown(ctrls); });
    makeWhenShown(fast, [this, fast] { fill(fast, [this](QWidget* page) { fillFastPage(page); }); });
    column->addWidget(ctrls);
    column->addWidget(make<QComboBox>("ComboBoxFilter"));
    column->addStretch(1);
    return page;
}

QWidget* TLiveControlsPanel::buildNormalPage() {
    auto* page = new QWidget;
    page->setObjectName("Normal");
    auto* column = new QVBoxLayout(page);
    auto* group = new QGroupBox("Camera");
    auto* g = new QGridLayout(group);
    auto* sens = make<QSlider>("trSens");
    sens->setOrientation(Qt::Horizontal);
    sens->setTickPosition(QSlider::TicksBothSides);
    g->addWidget(make<QLabel>("lbSens"), 0, 0);
    auto* store = make<QPushButton>("btStore");
    QFont bold = store->font();
    bold.setBold(true);
    store->setFont(bold);
    g->addWidget(store, 0, 1);
    g->addWidget(sens, 1, 0, 1, 2);
    g->addWidget(make<QLabel>("lbShutter"), 2, 0, 1, 2);
    auto* shutter = make<QSlider>("trShutter");
    shutter->setOrientation(Qt::Horizontal);
    shutter->setTickPosition(QSlider::TicksBothSides);
    g->addWidget(shutter, 3, 0, 1, 2);
    auto* filter = make<QGroupBox>("GroupBoxFilter");
    auto* f = new QVBoxLayout(filter);
    f->addWidget(make<QComboBox>("cbFilter"));
    g->addWidget(filter, 4, 0, 1, 2);
    column->addWidget(group);
    column->addStretch(1);
    return page;
}

void TLiveControlsPanel::fillFastPage(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    auto* group = new QGroupBox("Camera");
    auto* g = new QGridLayout(group);
    int r = 0;
    const char* region[][2] = {{"Left", "IntEditLeft"}, {"Top", "IntEditTop"}, {"Width", "IntEditWidth"},
                               {"Height", "IntEditHeight"}};
    for (int i = 0; i < 4; ++i) {
        g->addWidget(new QLabel(region[i][0]), r + i / 2, (i % 2) * 2);
        g->addWidget(make<Lmedit::TIntEdit>(region[i][1]), r + i / 2, (i % 2) * 2 + 1);
    }
    r += 2;
    g->addWidget(make<QCheckBox>("chBinning"), r, 0, 1, 2);
    g->addWidget(make<QPushButton>("btReadDefault"), r, 2);
    g->addWidget(make<QPushButton>("btSetRegion"), r, 3);
    ++r;
    g->addWidget(new QLabel("Frame Period"), r, 0);
    g->addWidget(make<Lmedit::TIntEdit>("IntEditTS"), r, 1);
    g->addWidget(make<QLabel>("stMinTS"), r, 2);
    g->addWidget(make<QPushButton>("Button17"), r, 3);
    g->addWidget(make<QLabel>("stMaxTS"), ++r, 2);
    ++r;
    g->addWidget(new QLabel("Shutter"), r, 0);
    g->addWidget(make<Lmedit::TIntEdit>("IntEditFastShutter"), r, 1);
    g->addWidget(make<QLabel>("stMinShutter"), r, 2);
    g->addWidget(make<QPushButton>("Button18"), r, 3);
    g->addWidget(make<QLabel>("stMaxShutter"), ++r, 2);
    ++r;
    g->addWidget(make<QCheckBox>("CheckBoxHDR"), r, 0, 1, 2);
    g->addWidget(make<QCheckBox>("cbContratFast"), r, 2, 1, 2);
    ++r;
    g->addWidget(make<QLabel>("lbFastSens"), r, 0, 1, 3);
    g->addWidget(make<QPushButton>("btStoreFast"), r, 3);
    auto* sens = make<QSlider>("trFastSens");
    sens->setOrientation(Qt::Horizontal);
    g->addWidget(sens, ++r, 0, 1, 4);
    auto* filter = make<QGroupBox>("GroupBoxFastFilter");
    auto* f = new QVBoxLayout(filter);
    f->addWidget(make<QComboBox>("cbFastFilter"));
    g->addWidget(filter, ++r, 0, 1, 4);
    g->addWidget(make<QComboBox>("ComboBox1"), ++r, 0, 1, 4);
    // the numbers' edits as wide as seven digits, not a line of text
    for (auto* edit : group->findChildren<Lmedit::TIntEdit*>())
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    column->addWidget(group);
    column->addStretch(1);
}

void TLiveControlsPanel::fillRgbPage(QWidget* page) {
    auto* g = new QGridLayout(page);
    g->addWidget(make<QCheckBox>("CheckBoxRgbLight"), 0, 0, 1, 2);
    g->addWidget(new QLabel("Exposure [ms]"), 1, 0);
    g->addWidget(make<Lmedit::TIntEdit>("IntEdit4"), 1, 1);
    g->addWidget(make<QPushButton>("Button13"), 2, 0, 1, 2);
    g->setRowStretch(3, 1);
}

void TLiveControlsPanel::fillLights(QWidget* panel) {
    // the two groups side by side, one above the other where the sheet is
    // too narrow for that
    auto* row = new ko::TFlowLayout(panel);
    for (int group = 0; group < 2; ++group) {
        auto* box = new QGroupBox(group == 0 ? "Flashes" : "Actinic / Super");
        auto* g = new QGridLayout(box);
        for (int k = 0; k < 5; ++k) {
            const int i = group * 5 + k;
            g->addWidget(make<QLabel>(n("LightCaption", i)), 0, k);
            auto* track = make<TTallTrack>(n("LightTrack", i));
            track->setOrientation(Qt::Vertical);
            track->setInvertedAppearance(true);
            track->setDesignedHeight(120);
            g->addWidget(track, 1, k, Qt::AlignHCenter);
            auto* edit = make<Lmedit::TIntEdit>(n("LightEdit", i));
            edit->setFixedWidth(22);
            g->addWidget(edit, 2, k);
            g->addWidget(make<QLabel>(n("LightValue", i)), 3, k);
            g->addWidget(make<QCheckBox>(n("LightBox", i)), 4, k, Qt::AlignHCenter);
        }
        row->addWidget(box);
    }
}

void TLiveControlsPanel::fillAxio(QWidget* panel) {
    auto* column = new QVBoxLayout(panel);
    const char* tracks[][2] = {
        {"gbRefFieldDiaph", "trRefFieldDiaph"}, {"gbLampHALIntens", "trLampIntens"}, {"gbTransField", "trTransField"}};
    for (const auto& t : tracks) {
        auto* group = make<QGroupBox>(t[0]);
        auto* l = new QVBoxLayout(group);
        auto* track = make<QSlider>(t[1]);
        track->setOrientation(Qt::Horizontal);
        l->addWidget(track);
        column->addWidget(group);
    }
    const char* switches[][2] = {
        {"gbReflShutter", "CheckBoxReflShutter"}, {"gbSidePort", "CheckBoxSidePort"}, {"gbTVTube", "cbTVTube"}};
    for (const auto& s : switches) {
        auto* group = make<QGroupBox>(s[0]);
        auto* l = new QVBoxLayout(group);
        l->addWidget(make<QCheckBox>(s[1]));
        column->addWidget(group);
    }
    const char* selectors[][3] = {{"gbAxioReflector", "lbAxioReflector", "cbAxioReflector"},
                                  {"gbAxioExtFilter", "lbAxioExtFilter", "cbAxioExtFilter"}};
    for (const auto& s : selectors) {
        auto* group = make<QGroupBox>(s[0]);
        auto* l = new QVBoxLayout(group);
        l->addWidget(make<QLabel>(s[1]));
        l->addWidget(make<QComboBox>(s[2]));
        column->addWidget(group);
    }
    column->addStretch(1);
}

void TLiveControlsPanel::fillZeiss(QWidget* panel) {
    auto* column = new QVBoxLayout(panel);
    auto* lamp = make<QGroupBox>("GroupBox8");
    auto* l = new QGridLayout(lamp);
    auto* track = make<QSlider>("trLamp");
    track->setOrientation(Qt::Horizontal);
    l->addWidget(track, 0, 0, 1, 2);
    l->addWidget(make<QLabel>("lbLamp"), 0, 2);
    l->addWidget(make<QCheckBox>("chLampPower"), 1, 0);
    l->addWidget(make<QCheckBox>("chLamp3200K"), 1, 1);
    l->addWidget(make<QCheckBox>("chLampFLmode"), 1, 2);
    column->addWidget(lamp);
    auto* turret = make<QGroupBox>("GroupBox7");
    auto* t = new QGridLayout(turret);
    t->addWidget(make<QLabel>("lbReflector"), 0, 0);
    t->addWidget(make<QComboBox>("ComboBoxR"), 0, 1);
    t->addWidget(make<QLabel>("LabelFilter"), 1, 0);
    t->addWidget(make<QComboBox>("ComboBoxF"), 1, 1);
    column->addWidget(turret);
    auto* tube = make<QGroupBox>("gbTube");
    auto* b = new QGridLayout(tube);
    b->addWidget(make<QLabel>("lbTubeMirror"), 0, 0);
    b->addWidget(make<QComboBox>("cbTubeMirror"), 0, 1);
    b->addWidget(make<QLabel>("lbTubePrism"), 1, 0);
    b->addWidget(make<QComboBox>("cbTubePrism"), 1, 1);
    column->addWidget(tube);
    column->addStretch(1);
}

void TLiveControlsPanel::fillLaserSort(QWidget* panel) {
    auto* column = new QVBoxLayout(panel);
    auto* group = new QGroupBox("Settings");
    auto* line = new QHBoxLayout(group);
    auto* threshold = make<TTallTrack>("TrackBar1");
    threshold->setOrientation(Qt::Vertical);
    threshold->setInvertedAppearance(true);
    threshold->setDesignedHeight(160);
    line->addWidget(threshold);
    auto* g = new QGridLayout;
    auto* minSize = make<Lmedit::TIntEdit>("edMinSize");
    minSize->SetMinValue(0);
    minSize->SetMaxValue(10000);
    g->addWidget(minSize, 0, 0);
    g->addWidget(make<QPushButton>("Button5"), 0, 1);
    g->addWidget(make<QPushButton>("Button6"), 1, 0, 1, 2);
    g->addWidget(make<Lmedit::TIntEdit>("IntEdit1"), 2, 0);
    g->addWidget(make<QPushButton>("Button7"), 2, 1);
    g->addWidget(make<Lmedit::TIntEdit>("IntEdit2"), 3, 0);
    g->addWidget(make<Lmedit::TIntEdit>("IntEdit3"), 3, 1);
    g->addWidget(make<QPushButton>("Button8"), 4, 0, 1, 2);
    g->addWidget(make<QPushButton>("Button9"), 5, 0, 1, 2);
    g->setRowStretch(6, 1);
    line->addLayout(g);
    column->addWidget(group);
    column->addStretch(1);
}

void TLiveControlsPanel::fillPlc(QWidget* panel) {
    auto* column = new QVBoxLayout(panel);
    auto* group = new QGroupBox("Position");
    auto* g = new QGridLayout(group);
    const char* axes[] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        g->addWidget(new QLabel(axes[i]), i, 0);
        g->addWidget(make<QLabel>(std::string("StaticTextPlc") + axes[i]), i, 1);
        g->addWidget(make<Lmedit::TIntEdit>(std::string("IntEditPlc") + axes[i]), i, 2);
    }
    g->addWidget(make<QPushButton>("Button14"), 3, 0, 1, 3);
    column->addWidget(group);
    column->addStretch(1);
}

}  // namespace verdilux
