/*
 * Shows the modal export forms and turns what the user picked into plain values for the export
 * code. A form question builds its form on the stack, runs it with exec and copies the result out
 * only after an accepted close, so a cancelled form leaves the caller's variables as they were.
 * The kinetics form runs its file dialog itself, from its own Ok, whereas the numeric form only
 * collects choices. Selected positions become values through allDataOf and numericChoiceOf, which
 * need no widgets.
 */
#include "processing/gui/export_dlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "experiment/gui/file_dialogs.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

// the dialog asks before it replaces a file
const TFileAsk kTextFile{QStringLiteral("Save As"), {QStringLiteral("Text files (*.TXT)")}, QStringLiteral("TXT"),
                         true, {}, {}, false};

// Cancel is wired here because it means the same in both forms. Ok is left to the caller: one form
// accepts at once, the other asks for a file first. The form is the buttons' parent and deletes
// them.
void addButtons(QDialog* form, QPushButton*& ok, QPushButton*& cancel, int y, int okX, int cancelX) {
    ok = new QPushButton(form->style()->standardIcon(QStyle::SP_DialogOkButton), QObject::tr("Ok"), form);
    ok->setObjectName("btOk");
    ok->setGeometry(okX, y, 75, 25);
    ok->setDefault(true);
    cancel = new QPushButton(form->style()->standardIcon(QStyle::SP_DialogCancelButton), QObject::tr("Cancel"), form);
    cancel->setObjectName("btCancel");
    cancel->setGeometry(cancelX, y, 75, 25);
    QObject::connect(cancel, &QPushButton::clicked, form, &QDialog::reject);
}

}  // namespace

// Only index 1 selects the layout by row; any other index, also the -1 of a group without a
// selection, falls back to by column.
TNumericChoice numericChoiceOf(int dataSetIndex, int objectSetIndex, bool deviation) {
    TNumericChoice c;
    c.allData = allDataOf(dataSetIndex);
    c.layout = objectSetIndex == 1 ? kLayoutByRow : kLayoutByColumn;
    c.withDeviation = deviation;
    return c;
}

TRadioGroup::TRadioGroup(QWidget* parent, const QString& name, const QString& caption, const QStringList& labels,
                         int x, int y, int w, int h) {
    box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(x, y, w, h);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    // Radio buttons under one parent exclude each other, so checking one clears the rest. The
    // order of the labels fixes the indexes that the forms translate.
    for (const QString& label : labels) {
        auto* b = new QRadioButton(label, box);
        layout->addWidget(b);
        items.push_back(b);
    }
    setItemIndex(0);
}

int TRadioGroup::itemIndex() const {
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k]->isChecked()) return int(k);
    return -1;
}

void TRadioGroup::setItemIndex(int index) {
    // An index out of range is ignored and the selection stays as it was.
    if (index >= 0 && index < int(items.size())) items[size_t(index)]->setChecked(true);
}

TdlgExport::TdlgExport()
    : ExpDataSet(this, "ExpDataSet", tr("Which Data "), {tr("All Data"), tr("Visible Data Only")}, 8, 8, 170, 79) {
    ko::setupForm(this, tr("Export kinetics"), 281, 95);
    addButtons(this, btOk, btCancel, 8, 196, 196);
    // Both buttons were placed at the same spot; Cancel moves below Ok, which ends at 8 + 25 = 33,
    // leaving a gap of 7.
    btCancel->move(196, 40);
    connect(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });
}

TdlgExport::~TdlgExport() = default;

void TdlgExport::btOkClick() {
    std::string path;
    if (askFile(this, kTextFile, path)) {
        FileName = path;
        AllData = allDataOf(ExpDataSet.itemIndex());
    }
    // the form closes with Ok either way; an empty file name means Cancel
    accept();
}

TdlgExportNumeric::TdlgExportNumeric()
    : ExpDataSet(this, "ExpDataSet", tr("Which Data "), {tr("All Data"), tr("Visible Data Only")}, 8, 8, 212, 57),
      ExpObjectSet(this, "ExpObjectSet", tr("Write object"), {tr("by Column"), tr("by Row")}, 8, 70, 212, 57) {
    ko::setupForm(this, tr("Export Numeric"), 228, 188);
    // a sizeable border: the form may grow
    setMinimumSize(228, 188);
    // Has to follow setupForm, so that these limits are the ones that stay in force.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    CheckBoxSO = new QCheckBox(tr("Standard Deviation"), this);
    CheckBoxSO->setObjectName("CheckBoxSO");
    CheckBoxSO->setGeometry(16, 132, 200, 17);
    addButtons(this, btOk, btCancel, 156, 24, 128);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
}

TdlgExportNumeric::~TdlgExportNumeric() = default;

TNumericChoice TdlgExportNumeric::choice() const {
    return numericChoiceOf(ExpDataSet.itemIndex(), ExpObjectSet.itemIndex(), CheckBoxSO->isChecked());
}

bool TQtExportAsk::askKinetics(bool& allData, std::string& fileName) {
    TdlgExport form;
    // The flags are passed along because setParent without them clears the window type, and the
    // dialog would become a plain child widget inside the parent.
    if (parent) form.setParent(parent, form.windowFlags());
    if (form.exec() != QDialog::Accepted) return false;
    allData = form.AllData;
    fileName = form.FileName;
    return true;
}

bool TQtExportAsk::askNumeric(TNumericChoice& choice) {
    TdlgExportNumeric form;
    if (parent) form.setParent(parent, form.windowFlags());
    if (form.exec() != QDialog::Accepted) return false;
    choice = form.choice();
    return true;
}

bool TQtExportAsk::chooseTextFile(std::string& path) { return askFile(parent, kTextFile, path); }

bool TQtExportAsk::chooseFimgFile(std::string& path) {
    // the image export asks before it replaces a file
    return askFile(parent, {QStringLiteral("Save As"), {QStringLiteral("fimg files (*.fimg)")}, QStringLiteral("fimg"),
                            true, {}, {}, true},
                   path);
}

bool TQtExportAsk::askYesNo(const std::string& text) {
    return QMessageBox::warning(parent, QString(), ko::fromCp1252(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace verdilux
