/*
 * Builds three fixed-layout dialogs in code and puts them behind the prompt and progress
 * interfaces, so callers pass plain text and numbers and get a yes or no back. A number question
 * runs its dialog modally and reads the field only when the dialog ended with code 1; otherwise it
 * returns false and leaves the caller's variable untouched. The progress window can be ended from
 * two sides, by the user's Cancel or by the running work through a flag that also covers an end
 * arriving before the window is shown.
 */
#include "processing/gui/calibration_forms.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "gui/cp1252.h"
#include "gui/numeric_edit.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

// The parent widget owns the new label, as Qt deletes children with their parent, so the forms
// keep plain pointers and delete nothing.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    return b;
}

// Sizes in pixels, not points, keep the text in step with the pixel geometry. Bold is written
// either way, so leaving it out also clears an inherited bold.
void pixelFont(QWidget* w, int pixels, bool bold = false) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    w->setFont(f);
}

}  // namespace

// ---- "Size Calibration" ----------------------------------------------------------

TdlgSizeCalibration::TdlgSizeCalibration(QWidget* parent) : QDialog(parent) {
    setObjectName("dlgSizeCalibration");
    ko::setupForm(this, "Size Calibration", 192, 147);
    Label1 = label(this, "Label1", "Number Of Pixles", 8, 8, 176, 16);
    lbSize = label(this, "lbSize", "0", 8, 26, 176, 16);
    pixelFont(lbSize, 11, true);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 48, 176, 4);
    Label3 = label(this, "Label3", "Size calibration Plate in mm2", 8, 58, 176, 16);
    edArea = new Lmedit::TFloatEdit(this);
    edArea->setObjectName("edArea");
    edArea->setGeometry(8, 78, 176, 22);
    edArea->SetMinValue(1);
    edArea->SetMaxValue(10000);
    edArea->SetCheckRange(true);
    // The starting value is the lower limit, so the field opens within its range.
    edArea->SetValue(1);
    btOk = button(this, "btOk", "Ok", 16, 112, 75, 25);
    btCancel = button(this, "btCancel", "Cancel", 101, 112, 75, 25);
    btOk->setDefault(true);
    // Code 1 equals QDialog::Accepted, but the 2 for Cancel is neither Accepted nor Rejected (0),
    // and Escape gives 0. Callers must compare with 1; a test for non-zero would take Cancel as
    // consent.
    connect(btOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(btCancel, &QPushButton::clicked, this, [this] { done(2); });
}

void TdlgSizeCalibration::setNumber(int32_t pixels) { lbSize->setText(QString::number(pixels)); }

double TdlgSizeCalibration::getValue() { return double(edArea->GetValue()); }

// ---- "IR Calibration" ----------------------------------------------------------

TIRDlg::TIRDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("IRDlg");
    ko::setupForm(this, "IR Calibration", 266, 171);
    Label1 = label(this, "Label1", "Insert Calibration Object", 16, 12, 234, 26);
    pixelFont(Label1, 19);
    Label2 = label(this, "Label2", "Temperature", 16, 56, 234, 16);
    FloatEdit1 = new Lmedit::TFloatEdit(this);
    FloatEdit1->setObjectName("FloatEdit1");
    FloatEdit1->setGeometry(16, 76, 234, 22);
    // Unlike the plate area, a temperature gets no limits here.
    FloatEdit1->SetCheckRange(false);
    FloatEdit1->setText("0");
    Button1 = button(this, "Button1", "OK", 40, 124, 80, 30);
    Button2 = button(this, "Button2", "Cancel", 146, 124, 80, 30);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
}

double TIRDlg::getTemperature() { return double(FloatEdit1->GetValue()); }

// ---- "Progress" ----------------------------------------------------------------

TfmProgress2::TfmProgress2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint) {
    // Qt::CustomizeWindowHint drops the default title-bar buttons, and the flags beside it bring
    // back all but the close button. Escape still rejects the dialog.
    setObjectName("fmProgress2");
    ko::setupForm(this, "Progress", 288, 135);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(0, 0, 288, 32);
    // Positions are percentages; QProgressBar ignores a value outside this range, so 101 would
    // leave the bar where it was.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(26);
    ProgressBar->setTextVisible(false);
    lbWhat = label(this, "lbWhat", "What", 0, 56, 288, 17);
    lbWhat->setAlignment(Qt::AlignCenter);
    pixelFont(lbWhat, 11, true);
    btnCancel = button(this, "btnCancel", "Cancel", 88, 88, 105, 41);
    pixelFont(btnCancel, 19);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmProgress2::setText(const std::string& text) {
    lbWhat->setText(ko::fromCp1252(text));
    if (isVisible()) repaint();
}

void TfmProgress2::setPosition(int32_t position) {
    ProgressBar->setValue(position);
    if (isVisible()) repaint();
}

// ---- the questions ---------------------------------------------------------------

TQtCalibrationPrompts::TQtCalibrationPrompts(QWidget* parent) : m_parent(parent) {}
TQtCalibrationPrompts::~TQtCalibrationPrompts() = default;

bool TQtCalibrationPrompts::askOkCancel(const std::string& text) {
    return QMessageBox::information(m_parent, "Information", ko::fromCp1252(text), QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

void TQtCalibrationPrompts::showInfo(const std::string& text) {
    QMessageBox::information(m_parent, "Information", ko::fromCp1252(text), QMessageBox::Ok);
}

void TQtCalibrationPrompts::showError(const std::string& text) { ko::showError(m_parent, ko::fromCp1252(text)); }

bool TQtCalibrationPrompts::askPlateArea(int32_t pixels, double& area) {
    // A new dialog per question, so each one starts again from an area of 1. Ending exec only
    // hides it, which is why the field can still be read afterwards.
    TdlgSizeCalibration dialog(m_parent);
    dialog.setNumber(pixels);
    if (dialog.exec() != 1) return false;
    area = dialog.getValue();
    return true;
}

bool TQtCalibrationPrompts::askTemperature(int32_t pass, double& temperature) {
    if (!m_temperature) m_temperature = std::make_unique<TIRDlg>(m_parent);
    m_temperature->Label2->setText("Temperature " + QString::number(pass));
    if (m_temperature->exec() != 1) return false;
    temperature = m_temperature->getTemperature();
    return true;
}

bool TQtCalibrationPrompts::chooseLight(const TDeviceInfo& mode, int32_t& index) {
    // Calling an empty std::function would throw, hence the test first.
    return chooseLightWith ? chooseLightWith(mode, index) : false;
}

// ---- the progress window ----------------------------------------------------------

TQtCalibrationProgress::TQtCalibrationProgress(QWidget* parent) : m_form(std::make_unique<TfmProgress2>(parent)) {}
// A form with a parent could be deleted by that parent too, so this object has to be destroyed
// before the parent widget.
TQtCalibrationProgress::~TQtCalibrationProgress() = default;

void TQtCalibrationProgress::setText(const std::string& text) { m_form->setText(text); }
void TQtCalibrationProgress::setPosition(int32_t percent) { m_form->setPosition(percent); }

// Returns true for finished work and false for a cancel. The closed flag is never reset, so one
// object serves one run.
bool TQtCalibrationProgress::showModal() {
    // an end that came before the showing needs no window
    if (m_closed) return true;
    // Has to precede exec, because changing window flags hides a window already on screen.
    m_form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int result = m_form->exec();
    // Finished work wins over Cancel: once the flag is set, even a Rejected result returns true.
    return m_closed || result == QDialog::Accepted;
}

void TQtCalibrationProgress::closeOk() {
    // Set even when the form is hidden: accepting a dialog before exec would be lost, as exec
    // starts with a fresh result.
    m_closed = true;
    if (m_form->isVisible()) m_form->accept();
}

}  // namespace verdilux
