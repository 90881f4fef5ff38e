/*
 * Builds the settings pages and the windows that host them, and joins their controls to rule
 * classes that do the actual work. A page fills its controls from loaded values and then connects
 * user signals to handlers, which hand the control states to the rules through guarded().
 * Questions and messages go through settingsPrompt(), a shared object that can be exchanged.
 * TfmSettingsView hosts plain widgets as tabs; TfmSetup hosts dialog objects, owns them and
 * follows changes of their forms. The constants and about windows are dialogs of their own.
 */
#include "app/gui/settings_forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/gui/window_command.h"
#include "base/dialog.h"
#include "base/exception.h"
#include "base/platform.h"
#include "base/stop_event.h"
#include "base/version.h"
#include "config/folders.h"
#include "gui/cp1252.h"
#include "gui/file_ask.h"
#include "gui/numeric_edit.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

// Qt's boxes and file dialog, parented to the active window.
class TQtSettingsPrompt : public TSettingsPrompt {
public:
    // Translates the toolkit-free choice record into a TFileAsk and leaves the dialog to askFile,
    // whose result and path go back to the caller unchanged.
    bool chooseFile(const TFileChoice& choice, std::string& path) override {
        TFileAsk ask;
        ask.caption = QStringLiteral("Open");
        // "Name|*.p|Any File|*.*" -> "Name (*.p)", "Any File (*.*)"
        const QStringList parts = ko::fromCp1252(choice.filter).split(QLatin1Char('|'));
        // Takes the parts two at a time, so a last description without a pattern is dropped. A
        // description that already holds a bracket is used as it stands: "Text (*.txt)|*.txt"
        // gives "Text (*.txt)", not a second pattern behind it.
        for (int i = 0; i + 1 < parts.size(); i += 2)
            ask.filters << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')'));
        ask.suffix = ko::fromCp1252(choice.suffix);
        ask.folder = choice.folder;
        const std::string name = fileNamePart(choice.name);
        // A name with a star is a pattern and not a file, so "*.txt" leaves the name field of the
        // dialog empty.
        ask.name = name.find('*') == std::string::npos ? name : std::string();
        return askFile(QApplication::activeWindow(), ask, path);
    }
    // Only the OK button gives true. Escape or closing the box counts as Cancel, since the box has
    // a Cancel button.
    bool confirm(const std::string& text) override {
        return QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Warning"), ko::fromCp1252(text),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    void information(const std::string& text) override {
        QMessageBox::information(QApplication::activeWindow(), QStringLiteral("Information"), ko::fromCp1252(text),
                                 QMessageBox::Ok);
    }
    void error(const std::string& text) override { ko::showError(QApplication::activeWindow(), ko::fromCp1252(text)); }
    // Qt keeps override cursors on a stack, so each busy(true) needs its own busy(false), also
    // when the work between them fails; otherwise the wait cursor stays.
    void busy(bool on) override {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
};

// The replacement set by setSettingsPrompt, not owned here. Null means that the Qt prompt answers.
TSettingsPrompt* g_prompt = nullptr;

// A handler runs through the window's command boundary, named by its page.
template <class F>
void guarded(QWidget* parent, F f) {
    // The temporary string from commandName lives until the whole statement ends, so the pointer
    // stays valid for as long as runCommand and the handler run.
    runCommand(parent, commandName(parent).c_str(), f);
}

QCheckBox* check(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QCheckBox(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The new box has no layout yet. The caller gives it one, and the order of the calls sets the
// order on the page.
QGroupBox* group(QWidget* parent, QVBoxLayout* page, const char* caption) {
    auto* g = new QGroupBox(QString::fromLatin1(caption), parent);
    page->addWidget(g);
    return g;
}

// The title and size set here are used again by the host: TfmSettingsView::addPage takes the title
// for the tab and counts the size as the least room the page needs.
QWidget* pageForm(QWidget* form, const char* name, const char* caption, int width, int height) {
    form->setObjectName(QString::fromLatin1(name));
    form->setWindowTitle(QString::fromLatin1(caption));
    form->resize(width, height);
    return form;
}

// A dialog's form: the GUI layer hands out a QDialog* as the handle.
QWidget* formOf(ko::TDialog* dialog) { return static_cast<QDialog*>(dialog->getForm()); }

// Places the sheets' forms in the space the tabs leave and the Close
// button at the bottom right.
void placeHost(QDialog* host, QTabWidget* pages, QPushButton* close) {
    // For a window of 455 by 369 the button goes to 370, 339 and the tabs get 455 by 333, which
    // leaves a gap of 6 pixels between tabs and button.
    const int w = host->width(), h = host->height();
    close->setGeometry(w - 85, h - 30, 75, 25);
    pages->setGeometry(0, 0, w, h - 36);
}

}  // namespace

// The Qt prompt is created at the first call that finds no replacement. Callers here ask anew each
// time instead of keeping the reference, so an exchange takes effect with the next question.
TSettingsPrompt& settingsPrompt() {
    if (g_prompt) return *g_prompt;
    static TQtSettingsPrompt qt;
    return qt;
}

// The pointer is only stored: the object must live until another one, or null, is set.
void setSettingsPrompt(TSettingsPrompt* prompt) { g_prompt = prompt; }

// ---- hosts -----------------------------------------------------------

TfmSettingsView::TfmSettingsView(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmSettingsView"));
    ko::setupForm(this, QStringLiteral("Experiment Settings"), 455, 369);
    MainPage = new QTabWidget(this);
    MainPage->setObjectName(QStringLiteral("MainPage"));
    MainPage->setDocumentMode(true);
    btClose = button(this, "btClose", QStringLiteral("&Close"));
    // Closing by the button gives the result 2, which differs from the 0 that QDialog's reject()
    // gives on Escape.
    connect(btClose, &QPushButton::clicked, this, [this] { done(2); });
    connect(MainPage, &QTabWidget::currentChanged, this, [this] { MainPageChange(); });
    // The first placing is done by hand; later ones follow from resizeEvent.
    placeHost(this, MainPage, btClose);
}

// Takes over the form: it becomes a child of its sheet and is deleted with this window. Its title
// and size must be set before the call, since both are read here. Pages are only ever appended, to
// m_forms and to the tabs alike, so page(i) is the form on tab i.
void TfmSettingsView::addPage(QWidget* form) {
    auto* sheet = new QWidget;
    m_forms.push_back(form);
    // the form's own size at least, larger where its controls need it
    m_pageSize = m_pageSize.expandedTo(form->size().expandedTo(form->sizeHint()));
    // Qt::Widget turns a form that was a window into an embedded child. setParent also hides it,
    // which is why setVisible(true) follows.
    form->setParent(sheet, Qt::Widget);
    auto* fill = new QVBoxLayout(sheet);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(form);
    form->setVisible(true);
    // Adding the first tab makes it current and runs MainPageChange by signal, so m_forms and
    // m_pageSize have to be up to date before this line.
    MainPage->addTab(sheet, form->windowTitle());
    // Later tabs do not change the current one and so send no signal, yet a larger page or a wider
    // tab row still has to resize the window.
    MainPageChange();
}

// An index outside the list gives null, negative ones included; the sign is tested before the cast
// to size_t.
QWidget* TfmSettingsView::page(int index) const {
    return index >= 0 && size_t(index) < m_forms.size() ? m_forms[size_t(index)] : nullptr;
}

void TfmSettingsView::MainPageChange() {
    // one size for every page: the largest page whole, and every tab
    if (m_forms.empty()) return;
    const int tabs = MainPage->tabBar()->sizeHint().width();
    // A largest page of 323 by 361 with a tab row 300 wide gives 331 by 425. Of the 64 extra
    // pixels in height placeHost takes 36 for the button row, and the rest is for the tab row and
    // frame.
    setFixedSize(std::max(m_pageSize.width() + 8, tabs), m_pageSize.height() + 64);
}

// The fixed size set by MainPageChange arrives here as a resize, and this is what moves the tabs
// and the button to fit.
void TfmSettingsView::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeHost(this, MainPage, btClose);
}

TfmSetup::TfmSetup(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TfmSetup"));
    ko::setupForm(this, QStringLiteral("Setup"), 427, 312);
    MainPage = new QTabWidget(this);
    MainPage->setObjectName(QStringLiteral("MainPage"));
    btClose = button(this, "btClose", QStringLiteral("Close"));
    // The result 1 equals QDialog::Accepted, unlike the 2 that TfmSettingsView gives for its Close
    // button.
    connect(btClose, &QPushButton::clicked, this, [this] { done(1); });
    connect(MainPage, &QTabWidget::currentChanged, this, [this] { MainPageChange(); });
    placeHost(this, MainPage, btClose);
}

TfmSetup::~TfmSetup() {
    // the forms belong to their dialogs: out of the sheets before the
    // dialogs go, then the dialogs
    for (ko::TDialog* d : m_dialogs) {
        // Unsubscribing comes first, so that a change notice sent while the dialogs are taken down
        // cannot reach this half-destroyed window.
        d->unsubscribeChange(this);
        // A form left in its sheet would be deleted by Qt along with the sheet, although it
        // belongs to its dialog.
        if (auto* form = formOf(d)) form->setParent(nullptr);
    }
    for (ko::TDialog* d : m_dialogs) delete d;
}

// An object that is a TDialog passes into the ownership of this window, whose destructor deletes
// it. Anything else, null included, is not stored and stays with the caller; only the window size
// is then refreshed.
void TfmSetup::addDialog(ko::TBase* object) {
    auto* dialog = dynamic_cast<ko::TDialog*>(object);
    if (!dialog) {
        MainPageChange();
        return;
    }
    // Stored before the tab is added, because the first addTab runs MainPageChange, which looks
    // the dialog up by the tab's index.
    m_dialogs.push_back(dialog);
    // The sheet and its title start empty and are filled by showForm. A dialog without a form gets
    // a tab as well, so tab and list positions stay equal.
    MainPage->addTab(new QWidget, QString());
    showForm(int(m_dialogs.size()) - 1);
    // From here on a form that the dialog creates or replaces later is put into the sheet by
    // onDialogChange.
    dialog->subscribeChange(this, [this](ko::TBase* sender) { onDialogChange(sender); });
    MainPageChange();
}

// Brings one tab in line with the form its dialog has at this moment, for the first filling as
// well as for later changes. The index must be valid, as it is not checked.
void TfmSetup::showForm(int index) {
    ko::TDialog* d = m_dialogs[size_t(index)];
    auto* form = formOf(d);
    // a form the dialog replaced leaves the sheet: the dialog frees it
    // once it has told its owners
    for (QWidget* old : MainPage->widget(index)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (old != form) old->setParent(nullptr);
    if (form) {
        MainPage->setTabText(index, form->windowTitle());
        // The sheet has no layout, so the form keeps its own size at the top left corner and
        // MainPageChange fits the window around it.
        form->setParent(MainPage->widget(index), Qt::Widget);
        form->move(0, 0);
        form->setVisible(true);
    }
    // A tab without a form is hidden and not removed; removing it would shift the later tabs
    // against m_dialogs.
    MainPage->setTabVisible(index, form != nullptr);
}

void TfmSetup::onDialogChange(ko::TBase* sender) {
    auto* dialog = ko::checkedCast<ko::TDialog>(sender);
    // The position in the list is also the tab index that showForm needs. A sender that is not in
    // the list changes nothing.
    for (size_t i = 0; i < m_dialogs.size(); ++i)
        if (m_dialogs[i] == dialog) {
            showForm(int(i));
            return;
        }
}

// Accepts the -1 that currentIndex() gives while there are no tabs and answers null, which
// MainPageChange relies on.
ko::TDialog* TfmSetup::dialog(int index) const {
    return index >= 0 && size_t(index) < m_dialogs.size() ? m_dialogs[size_t(index)] : nullptr;
}

bool TfmSetup::tabShown(int index) const { return MainPage->isTabVisible(index); }

// Fits the window to the form of the current tab, so the size can change with each tab: a form of
// 300 by 200 gives 308 by 264. Without a current dialog or form the size stays as it is.
void TfmSetup::MainPageChange() {
    ko::TDialog* d = dialog(MainPage->currentIndex());
    auto* form = d ? formOf(d) : nullptr;
    if (form) setFixedSize(form->width() + 8, form->height() + 64);
}

void TfmSetup::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeHost(this, MainPage, btClose);
}

// ---- "Options" -------------------------------------------------------

TfmOptions::TfmOptions(QWidget* parent) : QWidget(parent) {
    pageForm(this, "TfmOptions", "Options", 313, 325);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 4, 6, 4);
    page->setSpacing(2);
    auto* top = new QHBoxLayout;
    page->addLayout(top);
    // Builds a group with a single check box and adds it to the top row. The member is passed by
    // reference so that the same call can store the new box in it.
    auto small = [&](const char* caption, QCheckBox*& box, const char* name, const char* boxCaption) {
        auto* g = new QGroupBox(QString::fromLatin1(caption), this);
        (new QVBoxLayout(g))->addWidget(box = check(g, name, boxCaption));
        top->addWidget(g);
    };
    small("Unit System", cbUS, "cbUS", "US units");
    small("Device", cbAutodetect, "cbAutodetect", "Autodetect");
    QGroupBox* measuring = group(this, page, "Measuring");
    (new QVBoxLayout(measuring))->addWidget(cbShowReceive = check(measuring, "cbShowReceive", "Show Receive Frame"));
    QGroupBox* live = group(this, page, "Live");
    auto* liveRow = new QHBoxLayout(live);
    liveRow->addWidget(CheckBoxShowMask = check(live, "CheckBoxShowMask", "Show Mask"));
    IntEditSizeMask = new Lmedit::TIntEdit(live);
    IntEditSizeMask->setObjectName(QStringLiteral("IntEditSizeMask"));
    IntEditSizeMask->setText(QStringLiteral("1"));
    liveRow->addWidget(IntEditSizeMask);
    QGroupBox* start = group(this, page, "On Startup");
    auto* grid = new QGridLayout(start);
    grid->setVerticalSpacing(1);
    grid->addWidget(CheckBox1 = check(start, "CheckBox1", "Protocol"), 0, 0);
    grid->addWidget(Button1 = button(start, "Button1", QStringLiteral("Select Protocol")), 0, 1);
    grid->addWidget(CheckBox2 = check(start, "CheckBox2", "Script"), 1, 0);
    grid->addWidget(Button2 = button(start, "Button2", QStringLiteral("Select Script")), 1, 1);
    grid->addWidget(CheckBox3 = check(start, "CheckBox3", "Run Script"), 2, 0);
    grid->addWidget(CheckBoxRemoteControl = check(start, "CheckBoxRemoteControl", "Remote Control"), 2, 1);
    grid->addWidget(CheckBoxSilentMode = check(start, "CheckBoxSilentMode", "Silent Mode"), 3, 0);
    grid->addWidget(CheckBoxDBWizard = check(start, "CheckBoxDBWizard", "DB Wizard"), 3, 1);
    grid->addWidget(CheckBoxCloseProtection = check(start, "CheckBoxCloseProtection", "Close Protection"), 4, 0);

    {
        ko::STOP_EVENT guard;
        // One load supplies the values for the whole page. The handlers are connected further
        // down, so filling the controls cannot write settings back.
        const TOptionsValues v = TOptionsRules::load();
        cbUS->setChecked(v.us);
        cbShowReceive->setChecked(v.showReceive);
        cbAutodetect->setChecked(v.autodetect);
        CheckBoxShowMask->setChecked(v.showMask);
        IntEditSizeMask->SetValue(v.sizeMask);
        CheckBox1->setChecked(v.protocolLoad);
        CheckBox2->setChecked(v.scriptLoad);
        CheckBox3->setChecked(v.scriptRun);
        Button1->setText(ko::fromCp1252(v.protocolCaption));
        Button2->setText(ko::fromCp1252(v.scriptCaption));
        CheckBoxRemoteControl->setChecked(v.remoteControl);
        CheckBoxSilentMode->setChecked(v.silentMode);
        CheckBoxDBWizard->setChecked(v.dbWizard);
        CheckBoxCloseProtection->setChecked(v.closeProtection);
    }

    // The two boxes share one rule that takes both states, so a click on either passes the pair as
    // it now stands.
    for (QCheckBox* b : {cbUS, cbShowReceive})
        connect(b, &QCheckBox::clicked, this,
                [this] { guarded(this, [this] { TOptionsRules::usClick(cbUS->isChecked(), cbShowReceive->isChecked()); }); });
    connect(cbAutodetect, &QCheckBox::clicked, this,
            [this] { guarded(this, [this] { TOptionsRules::autodetectClick(cbAutodetect->isChecked()); }); });
    // textEdited comes only from the user's typing. A value set by code, such as the SetValue
    // above, does not reach the rule.
    connect(IntEditSizeMask, &QLineEdit::textEdited, this,
            [this] { guarded(this, [this] { TOptionsRules::sizeMaskChange(IntEditSizeMask->GetValue()); }); });
    // The size goes along with the switch, so the rule gets the number now in the field and need
    // not depend on an earlier edit.
    connect(CheckBoxShowMask, &QCheckBox::clicked, this, [this] {
        guarded(this, [this] { TOptionsRules::showMaskClick(CheckBoxShowMask->isChecked(), IntEditSizeMask->GetValue()); });
    });
    const std::pair<QCheckBox*, const char*> startup[] = {{CheckBox1, "ProtocolLoad"},
                                                          {CheckBox2, "ScriptLoad"},
                                                          {CheckBox3, "ScriptRun"},
                                                          {CheckBoxRemoteControl, "RemoteControl"},
                                                          {CheckBoxCloseProtection, "CloseProtoction"}};
    // One handler serves the boxes that differ only in their key. Silent Mode and DB Wizard are
    // missing from the table because they have rules of their own, connected below.
    for (auto [b, key] : startup)
        connect(b, &QCheckBox::clicked, this, [this, b = b, key = key] {
            guarded(this, [b, key] { TOptionsRules::startupClick(key, b->isChecked()); });
        });
    connect(CheckBoxSilentMode, &QCheckBox::clicked, this,
            [this] { guarded(this, [this] { TOptionsRules::silentModeClick(CheckBoxSilentMode->isChecked()); }); });
    connect(CheckBoxDBWizard, &QCheckBox::clicked, this,
            [this] { guarded(this, [this] { TOptionsRules::dbWizardClick(CheckBoxDBWizard->isChecked()); }); });
    // Both buttons share the handler: Button2 asks for the script, Button1 for the protocol. The
    // button's text changes only when the rule returns true, so otherwise the previous caption
    // stays.
    for (QPushButton* b : {Button1, Button2})
        connect(b, &QPushButton::clicked, this, [this, b] {
            guarded(this, [this, b] {
                std::string caption;
                if (TOptionsRules::chooseStartupFile(settingsPrompt(), b == Button2, caption)) b->setText(ko::fromCp1252(caption));
            });
        });
}

// ---- "Advanced" ------------------------------------------------------

TfmAdvanced::TfmAdvanced(QWidget* parent) : QWidget(parent) {
    pageForm(this, "TfmAdvanced", "Advanced", 307, 401);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 4, 6, 4);
    QGroupBox* actions = group(this, page, "Button Action");
    auto* af = new QFormLayout(actions);
    cbMultiple = new QComboBox(actions);
    cbMultiple->setObjectName(QStringLiteral("cbMultiple"));
    cbAnalyse = new QComboBox(actions);
    cbAnalyse->setObjectName(QStringLiteral("cbAnalyse"));
    Label2 = new QLabel(QStringLiteral("Multiple Run"), actions);
    Label3 = new QLabel(QStringLiteral("Analyse"), actions);
    af->addRow(Label2, cbMultiple);
    af->addRow(Label3, cbAnalyse);
    af->addRow(Button1 = button(actions, "Button1", QStringLiteral("Set Actions")));
    QGroupBox* device = group(this, page, "Device");
    (new QVBoxLayout(device))->addWidget(CheckBoxAxisCalibration = check(device, "CheckBoxAxisCalibration", "Axis Calibration"));
    QGroupBox* update = group(this, page, "Update");
    auto* ul = new QHBoxLayout(update);
    ComboBoxPriority = new QComboBox(update);
    ComboBoxPriority->setObjectName(QStringLiteral("ComboBoxPriority"));
    // The order matters: load() gives a position in this list and priorityClick receives one, so
    // an entry inserted in the middle would shift the meaning of those after it.
    ComboBoxPriority->addItems({QStringLiteral("executable files"), QStringLiteral("protocols,wizards,scripts"),
                                QStringLiteral("All files")});
    ul->addWidget(ComboBoxPriority, 1);
    ul->addWidget(CheckBoxForce = check(update, "CheckBoxForce", "Force"));
    QGroupBox* fish = group(this, page, "Fish Eye Corrections ");
    auto* ff = new QFormLayout(fish);
    ff->addRow(CheckBox4 = check(fish, "CheckBox4", "Enabled"));
    cbResolution = new QComboBox(fish);
    cbResolution->setObjectName(QStringLiteral("cbResolution"));
    ff->addRow(cbResolution);
    // Creates one range-checked field and adds it with its label. The limits are set before the
    // value, and the starting numbers passed below lie within them, for example -0.19 between
    // -0.34 and -0.01. They show until the constants of a chosen resolution replace them.
    auto edit = [&](Lmedit::TFloatEdit*& e, const char* name, const char* label, double lo, double hi, double value) {
        e = new Lmedit::TFloatEdit(fish);
        e->setObjectName(QString::fromLatin1(name));
        e->SetMinValue(lo);
        e->SetMaxValue(hi);
        e->SetCheckRange(true);
        e->SetValue(value);
        ff->addRow(QString::fromLatin1(label), e);
    };
    edit(FloatEdit1, "FloatEdit1", "Barrel", -0.34, -0.01, -0.19);
    edit(FloatEdit2, "FloatEdit2", "K1", 0.00001, 0.1, 0.0018);
    edit(FloatEdit3, "FloatEdit3", "K2", 1, 10, 2.6);
    ff->addRow(Button3 = button(fish, "Button3", QStringLiteral("Save")));

    {
        ko::STOP_EVENT guard;
        const TAdvancedValues v = TAdvancedRules::load();
        const std::pair<QComboBox*, const TScriptChoice*> lists[] = {{cbMultiple, &v.multiple}, {cbAnalyse, &v.analyse}};
        // The two action lists have the same form, so one loop fills both from their
        // TScriptChoice.
        for (auto [box, c] : lists) {
            for (const std::string& n : c->names) box->addItem(ko::fromCp1252(n));
            // Set after the items, because a combo box can select only an entry it already has; -1
            // would leave it without a selection.
            box->setCurrentIndex(c->selected);
            box->setEnabled(c->enabled);
        }
        Label2->setEnabled(v.multiple.enabled);
        Label3->setEnabled(v.analyse.enabled);
        CheckBoxAxisCalibration->setChecked(v.axisCalibration);
        ComboBoxPriority->setCurrentIndex(v.priorityIndex);
        CheckBox4->setChecked(v.fishEyeEnabled);
        CheckBoxForce->setChecked(v.force);
        // Keeps the box in step when the force setting changes elsewhere. setChecked does not emit
        // clicked, so such a change does not come back through forceClick. The watch is a member,
        // and members are destroyed before QWidget deletes the child controls, so its callback
        // does not outlive the box.
        m_force = std::make_unique<TForceWatch>([this](bool on) { CheckBoxForce->setChecked(on); });
        // The resolution list is still empty here, so this disables the three constants and Save
        // until the user picks a resolution.
        updateFishEyeControls();
    }

    connect(Button1, &QPushButton::clicked, this, [this] {
        // The choices are handed over only at this button, as positions in the lists. Selecting an
        // entry by itself stores nothing, and a box without a selection passes -1.
        guarded(this, [this] { TAdvancedRules::setActions(cbMultiple->currentIndex(), cbAnalyse->currentIndex()); });
    });
    connect(CheckBoxAxisCalibration, &QCheckBox::clicked, this, [this] {
        guarded(this, [this] { TAdvancedRules::axisCalibrationClick(CheckBoxAxisCalibration->isChecked()); });
    });
    // activated comes only from a choice by the user, so the setCurrentIndex above does not call
    // the rule.
    connect(ComboBoxPriority, &QComboBox::activated, this,
            [this](int index) { guarded(this, [index] { TAdvancedRules::priorityClick(index); }); });
    connect(CheckBoxForce, &QCheckBox::clicked, this,
            [this] { guarded(this, [this] { TAdvancedRules::forceClick(CheckBoxForce->isChecked()); }); });
    connect(CheckBox4, &QCheckBox::clicked, this,
            [this] { guarded(this, [this] { TAdvancedRules::fishEyeClick(CheckBox4->isChecked()); }); });
    // activated also comes when the same entry is picked again; the constants are then fetched
    // anew and replace numbers typed but not saved.
    connect(cbResolution, &QComboBox::activated, this, [this] { guarded(this, [this] { resolutionSelect(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            // The button is enabled only while a resolution is selected, so the index passed from
            // a click is not -1.
            TAdvancedRules::saveFishConstants(cbResolution->currentIndex(), double(FloatEdit1->GetValue()),
                                              double(FloatEdit2->GetValue()), double(FloatEdit3->GetValue()));
        });
    });
}

void TfmAdvanced::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // the page shows inside its host: once, when the host first shows it
    if (m_shown) return;
    // Set before the message box opens: the box runs an event loop of its own, and another show
    // event arriving there must not fill the list or ask a second time.
    m_shown = true;
    guarded(this, [this] { fillResolutions(); });
    // The answer is not used, so the box is a notice: the page stays open after OK and Cancel
    // alike. The list is filled before it, so the page is ready behind the box.
    settingsPrompt().confirm("This page is only for an advanced user.!!! ");
}

// Clearing first keeps a repeated call from listing the names twice.
void TfmAdvanced::fillResolutions() {
    cbResolution->clear();
    for (const std::string& name : TAdvancedRules::resolutions()) cbResolution->addItem(ko::fromCp1252(name));
    // A combo box selects the first entry added to it by itself. This takes the selection back, so
    // the user has to name a resolution before its constants can be edited.
    cbResolution->setCurrentIndex(-1);
    updateFishEyeControls();
}

// The constants belong to one resolution, so the fields and Save follow the selection in
// cbResolution. The Enabled box of the correction plays no part here.
void TfmAdvanced::updateFishEyeControls() {
    const bool on = cbResolution->currentIndex() >= 0;
    for (QWidget* w : std::initializer_list<QWidget*>{FloatEdit1, FloatEdit2, FloatEdit3, Button3}) w->setEnabled(on);
}

void TfmAdvanced::resolutionSelect() {
    updateFishEyeControls();
    double barrel = 0, k1 = 0, k2 = 0;
    // When the rule returns false the fields keep the numbers they had, and they stay enabled
    // because a resolution is selected.
    if (!TAdvancedRules::fishConstants(cbResolution->currentIndex(), barrel, k1, k2)) return;
    FloatEdit1->SetValue(barrel);
    FloatEdit2->SetValue(k1);
    FloatEdit3->SetValue(k2);
}

// ---- "Numerix && Calibration" ----------------------------------------

TfmSettingExp::TfmSettingExp(QWidget* parent) : QWidget(parent) {
    // The doubled ampersand shows as a single one on the tab; a lone one would mark a shortcut
    // letter.
    pageForm(this, "TfmSettingExp", "Numerix && Calibration", 323, 361);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 4, 6, 4);
    QGroupBox* numerix = group(this, page, "Numerix");
    auto* nl = new QGridLayout(numerix);
    lbNumericFile = new QLabel(QStringLiteral("numerix.nmx"), numerix);
    lbNumericFile->setObjectName(QStringLiteral("lbNumericFile"));
    nl->addWidget(lbNumericFile, 0, 0, 1, 2);
    nl->addWidget(btDefineNumerix = button(numerix, "btDefineNumerix", QStringLiteral("Select Numerix File")), 1, 0);
    nl->addWidget(btApplyNumerix = button(numerix, "btApplyNumerix", QStringLiteral("Apply")), 1, 1);
    QGroupBox* calibrations = group(this, page, "Calibrations");
    auto* cl = new QVBoxLayout(calibrations);
    cl->addWidget(cbSizeCalibration = check(calibrations, "cbSizeCalibration", "Size Calibration"));
    cl->addWidget(cbObjectiveCalibration = check(calibrations, "cbObjectiveCalibration", "Objective Calibration"));
    cl->addWidget(cbChlorophylCalibration = check(calibrations, "cbChlorophylCalibration", "Chlorophyll Calibration"));
    cl->addWidget(CheckBoxPixelsCorrection = check(calibrations, "CheckBoxPixelsCorrection", "Bad Pixels Correction"));
    QGroupBox* images = group(this, page, "Export Images");
    auto* il = new QVBoxLayout(images);
    il->addWidget(CheckBoxRawPng = check(images, "CheckBoxRawPng", "Raw Images (PNG)"));
    il->addWidget(CheckBoxRawJpg = check(images, "CheckBoxRawJpg", "Raw Images (JPG)"));
    il->addWidget(CheckBoxAnalysed = check(images, "CheckBoxAnalysed", "Analysed Images (JPG)"));
    // Called before the connections are made. The load only sets states and texts, which do not
    // emit clicked, so it could also run with the handlers in place without writing a switch.
    load();

    // the chlorophyll box only shows its switch
    const std::pair<QCheckBox*, const char*> switches[] = {{cbSizeCalibration, "size-calibration"},
                                                           {cbObjectiveCalibration, "objective-calibration"},
                                                           {CheckBoxPixelsCorrection, "pixels-correction"},
                                                           {CheckBoxRawPng, "export-raw-png"},
                                                           {CheckBoxRawJpg, "export-raw-jpg"},
                                                           {CheckBoxAnalysed, "export-analysed"}};
    // Each box differs only in the switch name handed to the rule, so one handler is enough. Box
    // and name are copied into the closure because the table is local to the constructor.
    for (auto [b, name] : switches)
        connect(b, &QCheckBox::clicked, this, [this, b = b, name = name] {
            guarded(this, [b, name] { TSettingExpRules::switchClick(name, b->isChecked()); });
        });
    connect(btDefineNumerix, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            std::string label;
            // The label follows only when the rule returns true; otherwise it goes on showing the
            // earlier file.
            if (TSettingExpRules::defineNumerix(settingsPrompt(), label)) lbNumericFile->setText(ko::fromCp1252(label));
        });
    });
    connect(btApplyNumerix, &QPushButton::clicked, this, [this] { guarded(this, [] { TSettingExpRules::applyNumerix(); }); });
}

void TfmSettingExp::load() {
    ko::STOP_EVENT guard;
    const TSettingExpValues v = TSettingExpRules::load();
    btDefineNumerix->setEnabled(true);
    btApplyNumerix->setEnabled(v.applyEnabled);
    lbNumericFile->setText(ko::fromCp1252(v.numerixName));
    // Enabled and checked are separate facts, so a calibration can show as switched on while the
    // user cannot change it. The export boxes below carry only a checked state and stay enabled.
    const std::pair<QCheckBox*, TSwitch> boxes[] = {{cbSizeCalibration, v.sizeCalibration},
                                                    {cbObjectiveCalibration, v.objectiveCalibration},
                                                    {cbChlorophylCalibration, v.chlorophylCalibration},
                                                    {CheckBoxPixelsCorrection, v.pixelsCorrection}};
    for (auto [b, s] : boxes) {
        b->setEnabled(s.enabled);
        b->setChecked(s.checked);
    }
    CheckBoxRawPng->setChecked(v.rawPng);
    CheckBoxRawJpg->setChecked(v.rawJpg);
    CheckBoxAnalysed->setChecked(v.analysed);
}

// ---- "Numeric Constants" ---------------------------------------------

TfmNumericConstants::TfmNumericConstants(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmNumericConstants"));
    ko::setupForm(this, QStringLiteral("Numeric Constants"), 317, 267);
    GridConstant = new QTableWidget(0, 2, this);
    GridConstant->setObjectName(QStringLiteral("GridConstant"));
    // The grid ends at 225 and the buttons take 235 to 260 of the form's 267 pixels. The places
    // are fixed, so a taller grid needs the buttons and the form moved too.
    GridConstant->setGeometry(0, 0, 317, 225);
    GridConstant->horizontalHeader()->setVisible(false);
    GridConstant->verticalHeader()->setVisible(false);
    GridConstant->horizontalHeader()->setDefaultSectionSize(140);
    GridConstant->setSelectionMode(QAbstractItemView::ContiguousSelection);
    btApplyObjective = button(this, "btApplyObjective", QStringLiteral("Apply"));
    btApplyObjective->setGeometry(150, 235, 75, 25);
    btClose = button(this, "btClose", QStringLiteral("&Close"));
    btClose->setGeometry(235, 235, 75, 25);
    connect(btApplyObjective, &QPushButton::clicked, this, [this] {
        // Apply also closes the form; an error shows and closes it too
        guarded(this, [this] { btApplyObjectiveClick(); });
        done(1);
    });
    connect(btClose, &QPushButton::clicked, this, [this] { done(2); });
}

// The table is filled when the form shows and not in the constructor, so a form shown again
// displays the current constants and drops edits that were not applied.
void TfmNumericConstants::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    guarded(this, [this] { FormShow(); });
}

void TfmNumericConstants::FormShow() {
    // Emptying the table deletes its old items. It comes before rows(), so if that call raises, no
    // outdated values are left on display.
    GridConstant->setRowCount(0);
    const std::vector<TNumericConstants::Row> rows = TNumericConstants::rows();
    GridConstant->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        // only the values can be edited
        auto* name = new QTableWidgetItem(ko::fromCp1252(rows[i].first));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        // The table takes ownership of the items passed to setItem, so they are not deleted
        // anywhere here.
        GridConstant->setItem(int(i), 0, name);
        GridConstant->setItem(int(i), 1, new QTableWidgetItem(ko::fromCp1252(rows[i].second)));
    }
}

// Collects the whole table, changed or not, in the order FormShow filled it, and hands it over in
// one call.
void TfmNumericConstants::btApplyObjectiveClick() {
    std::vector<TNumericConstants::Row> rows;
    for (int i = 0; i < GridConstant->rowCount(); ++i) {
        // item() gives null for a cell without an item, and such a cell is passed on as an empty
        // string.
        QTableWidgetItem* name = GridConstant->item(i, 0);
        QTableWidgetItem* value = GridConstant->item(i, 1);
        rows.emplace_back(name ? ko::cp1252(name->text()) : std::string(), value ? ko::cp1252(value->text()) : std::string());
    }
    TNumericConstants::apply(rows);
}

// ---- "SMTP Logger" ---------------------------------------------------

TfmSMTP::TfmSMTP(QWidget* parent) : QWidget(parent) {
    pageForm(this, "TfmSMTP", "SMTP Logger", 308, 225);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 4, 6, 4);
    QGroupBox* settings = group(this, page, "Settings");
    auto* form = new QFormLayout(settings);
    form->setVerticalSpacing(3);
    // Creates a text field, stores it in the member and returns it, so that the call can stand
    // directly inside addRow.
    auto line = [&](QLineEdit*& e, const char* name) {
        e = new QLineEdit(settings);
        e->setObjectName(QString::fromLatin1(name));
        ko::guardCp1252(e);
        return e;
    };
    form->addRow(QStringLiteral("Server"), line(EditServer, "EditServer"));
    IntEditPort = new Lmedit::TIntEdit(settings);
    IntEditPort->setObjectName(QStringLiteral("IntEditPort"));
    IntEditPort->SetCheckRange(false);
    form->addRow(QStringLiteral("Port"), IntEditPort);
    form->addRow(QStringLiteral("User"), line(EditUser, "EditUser"));
    form->addRow(QStringLiteral("Password"), line(EditPassword, "EditPassword"));
    // Only the display is masked: text() still gives the real characters, which fields() depends
    // on.
    EditPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Recepient"), line(EditRecepient, "EditRecepient"));
    auto* row = new QHBoxLayout;
    row->addWidget(CheckBoxEnabled = check(settings, "CheckBoxEnabled", "Enabled"));
    row->addWidget(Button2 = button(settings, "Button2", QStringLiteral("Test")));
    form->addRow(row);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button1 = button(this, "Button1", QStringLiteral("Store")));
    page->addLayout(bottom);

    // The fields are filled once, when the page is created. After that they hold the user's edits,
    // which go nowhere until Store or Test is clicked.
    const TSmtpSettings s = TSmtpPage::load();
    EditServer->setText(ko::fromCp1252(s.server));
    IntEditPort->SetValue(s.port);
    EditUser->setText(ko::fromCp1252(s.user));
    EditPassword->setText(ko::fromCp1252(s.password));
    EditRecepient->setText(ko::fromCp1252(s.recipient));
    CheckBoxEnabled->setChecked(s.enabled);

    connect(Button1, &QPushButton::clicked, this, [this] { guarded(this, [this] { TSmtpPage::store(fields()); }); });
    // Test gets the values now in the fields, so settings can be tried before they are stored.
    connect(Button2, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { TSmtpPage::test(settingsPrompt(), fields()); }); });
}

// The counterpart of the filling in the constructor, shared by Store and Test. A new setting has
// to be added in both places, or it would show on the page but be passed on with its default.
TSmtpSettings TfmSMTP::fields() const {
    TSmtpSettings s;
    s.server = ko::cp1252(EditServer->text());
    s.port = IntEditPort->GetValue();
    s.user = ko::cp1252(EditUser->text());
    s.password = ko::cp1252(EditPassword->text());
    s.recipient = ko::cp1252(EditRecepient->text());
    s.enabled = CheckBoxEnabled->isChecked();
    return s;
}

// ---- "Update" --------------------------------------------------------

TfmUpdate::TfmUpdate(QWidget* parent) : QWidget(parent) {
    pageForm(this, "TfmUpdate", "Update", 317, 148);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 4, 6, 4);
    QGroupBox* settings = group(this, page, "Settings");
    auto* form = new QFormLayout(settings);
    form->addRow(cbAutomatic = check(settings, "cbAutomatic", "Automatic"));
    EditURL = new QLineEdit(settings);
    EditURL->setObjectName(QStringLiteral("EditURL"));
    ko::guardCp1252(EditURL);
    form->addRow(QStringLiteral("URL"), EditURL);
    form->addRow(Button1 = button(settings, "Button1", QStringLiteral("Set")));
    {
        ko::STOP_EVENT guard;
        cbAutomatic->setChecked(TUpdatePage::automatic());
        EditURL->setText(ko::fromCp1252(TUpdatePage::url()));
    }
    // This switch takes effect at the click, whereas an edited URL waits for the Set button below.
    connect(cbAutomatic, &QCheckBox::clicked, this,
            [this] { guarded(this, [this] { TUpdatePage::automaticClick(cbAutomatic->isChecked()); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { TUpdatePage::setUrl(ko::cp1252(EditURL->text())); }); });
}

// ---- "About" ---------------------------------------------------------

const char* const kAboutCredits =
    "Verdilux7\n\nThe imaging station's software: the measurement, the analysis and the scripting were written by "
    "the station's software team.";

// programPath decides only the name that is shown; an empty one stands for the running program.
// The version and the picture do not depend on it.
TfmAbout::TfmAbout(QWidget* owner, const std::string& programPath) : QDialog(owner) {
    setObjectName(QStringLiteral("fmAbout"));
    ko::setupForm(this, QStringLiteral("About"), 458, 244);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // Creates a label at a fixed place. The controls of this form have no layout, so their
    // positions must fit the 458 by 244 pixels set above.
    auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(x, y, w, h);
        return l;
    };
    ImageAbout = label("ImageAbout", QString(), 0, 2, 240, 240);
    ImageAbout->setScaledContents(true);
    // The gradient stands in for the picture and stays whenever the bitmap below is missing or
    // cannot be loaded.
    ImageAbout->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0a5c1e, "
                                             "stop:0.6 #2fa84f, stop:1 #d8f5c0);"));
    label("StaticText1", QStringLiteral("Program"), 250, 10, 200, 16);
    lbName = label("lbName", QStringLiteral("Prog Name"), 250, 26, 205, 36);
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(24);
    name.setBold(true);
    lbName->setFont(name);
    label("StaticText2", QStringLiteral("Version"), 250, 66, 200, 16);
    lbVersion = label("lbVersion", QStringLiteral("version"), 250, 82, 205, 28);
    QFont version(QStringLiteral("DejaVu Sans"));
    version.setPixelSize(19);
    lbVersion->setFont(version);
    Image1 = label("Image1", QStringLiteral("VERDILUX"), 262, 112, 177, 60);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setStyleSheet(QStringLiteral("color: #1d7a35; font-weight: bold; font-size: 26px;"));
    LabelCopy = label("LabelCopy", QString(), 250, 178, 205, 20);
    QFont copy(QStringLiteral("DejaVu Sans"));
    copy.setPixelSize(13);
    copy.setBold(true);
    LabelCopy->setFont(copy);
    Button1 = button(this, "Button1", QStringLiteral("Ok"));
    Button1->setGeometry(370, 208, 75, 25);
    // As the default button it also answers Enter, which closes the box the same way as a click.
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    lbName->setText(ko::fromCp1252(aboutProgramName(programPath.empty() ? ko::programPath() : programPath)));
    lbVersion->setText(ko::fromCp1252(ko::TFileInfo().getValue("FileVersion")));
    const QString picture = ko::fromCp1252(getProgramDir() + "/Image/About.bmp");
    if (QFileInfo::exists(picture)) {
        QPixmap p(picture);
        if (!p.isNull()) {
            // The gradient is cleared only once the bitmap has loaded, so that it does not show
            // behind the picture.
            ImageAbout->setStyleSheet(QString());
            ImageAbout->setPixmap(p);
        }
    }
    // The closing year is taken from the system clock each time the box is created.
    LabelCopy->setText(QStringLiteral("OVU 2003-%1").arg(QDate::currentDate().year()));
    // A QLabel has no click signal, so mouse presses on the two pictures are caught by an event
    // filter. The button is watched for its key presses.
    ImageAbout->installEventFilter(this);
    Image1->installEventFilter(this);
    Button1->installEventFilter(this);
}

// A plain click does nothing; only one with Shift held shows the credits, through the exchangeable
// prompt.
void TfmAbout::ImageAboutMouseDown(Qt::KeyboardModifiers shift) {
    if (!(shift & Qt::ShiftModifier)) return;
    settingsPrompt().information(kAboutCredits);
}

// Runs before the watched control sees the event. A mouse press still goes on to the label, while
// Escape on the button is used up here by returning true.
bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == ImageAbout || watched == Image1) && event->type() == QEvent::MouseButtonPress)
        ImageAboutMouseDown(static_cast<QMouseEvent*>(event)->modifiers());
    // Esc on the button closes the box
    if (watched == Button1 && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Gives the result 0, whereas the button itself ends the box with accept() and so with 1.
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace verdilux
