#include "devices/gui/comm_forms.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolTip>
#include <QValidator>

#include "devices/serial_ports.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace {

QComboBox* portList(QWidget* parent, const char* name, const char* caption, int x, int y,
                    const std::vector<std::string>& ports) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setGeometry(x, y, 150, 16);
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(x, y + 17, 150, 22);
    for (const std::string& port : ports) box->addItem(ko::fromCp1252(port));
    box->setCurrentIndex(-1);
    return box;
}

QPushButton* setButton(QDialog* form, int x, int y) {
    auto* button = new QPushButton(QStringLiteral("Set"), form);
    button->setObjectName(QStringLiteral("Button1"));
    button->setGeometry(x, y, 75, 25);
    return button;
}

QGroupBox* portGroup(QDialog* form, int height) {
    auto* group = new QGroupBox(QStringLiteral("Serial Port"), form);
    group->setObjectName(QStringLiteral("GroupBox1"));
    group->setGeometry(8, 8, 170, height);
    return group;
}

// The editor of a filter-name cell: it takes no character that would not
// come back as part of one name, and says why when it stops one.
class TNameValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        std::string text;
        if (!ko::toCp1252(input, text)) {
            reason = "This character cannot be stored in the file's character set.";
            return Invalid;
        }
        std::string message;
        if (!verdilux::TFilterNames::acceptable(text, message)) {
            reason = message;
            return Invalid;
        }
        return Acceptable;
    }
    mutable std::string reason;
};

class TNameDelegate : public QStyledItemDelegate {
public:
    TNameDelegate(QObject* parent, std::function<void(const std::string&, QWidget*)> refuse)
        : QStyledItemDelegate(parent), m_refuse(std::move(refuse)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("NameEdit"));
        auto* validator = new TNameValidator(edit);
        edit->setValidator(validator);
        QObject::connect(edit, &QLineEdit::inputRejected, edit,
                         [this, edit, validator] { m_refuse(validator->reason, edit); });
        return edit;
    }

private:
    std::function<void(const std::string&, QWidget*)> m_refuse;
};

}  // namespace

// ---- TCommForm ---------------------------------------------------------------

TCommForm::TCommForm() : m_ports(2, verdilux::serialPorts()) {
    setObjectName(QStringLiteral("TCommForm"));
    ko::setupForm(this, QStringLiteral("Communication"), 186, 150);
    GroupBox1 = portGroup(this, 100);
    ComboBoxPort = portList(GroupBox1, "ComboBoxPort", "MCX", 10, 16, m_ports.ports());
    ComboBoxDRV = portList(GroupBox1, "ComboBoxDRV", "DRV (OvuRouter)", 10, 56, m_ports.ports());
    Button1 = setButton(this, 103, 116);
    connect(ComboBoxPort, &QComboBox::currentIndexChanged, this, [this](int i) { m_ports.select(0, i); });
    connect(ComboBoxDRV, &QComboBox::currentIndexChanged, this, [this](int i) { m_ports.select(1, i); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TCommForm::setPorts(const std::string& mcx, const std::string& drv) {
    m_ports.setPorts({mcx, drv});
    showChoice();
}

void TCommForm::showChoice() {
    ComboBoxPort->setCurrentIndex(m_ports.selected(0));
    ComboBoxDRV->setCurrentIndex(m_ports.selected(1));
}

void TCommForm::Button1Click() {
    std::vector<std::string> texts;
    if (!m_ports.choice(texts) || !OnSet) return;
    OnSet(texts[0], texts[1]);
}

// ---- TZeissCommForm ----------------------------------------------------------

TZeissCommForm::TZeissCommForm() : m_ports(3, verdilux::serialPorts()) {
    setObjectName(QStringLiteral("TZeissCommForm"));
    ko::setupForm(this, QStringLiteral("Communication"), 186, 190);
    GroupBox1 = portGroup(this, 140);
    ComboBoxMCX = portList(GroupBox1, "ComboBoxMCX", "MCX", 10, 16, m_ports.ports());
    ComboBoxAXN = portList(GroupBox1, "ComboBoxAXN", "AXN", 10, 56, m_ports.ports());
    ComboBoxDRV = portList(GroupBox1, "ComboBoxDRV", "DRV", 10, 96, m_ports.ports());
    Button1 = setButton(this, 103, 156);
    connect(ComboBoxMCX, &QComboBox::currentIndexChanged, this, [this](int i) { m_ports.select(0, i); });
    connect(ComboBoxAXN, &QComboBox::currentIndexChanged, this, [this](int i) { m_ports.select(1, i); });
    connect(ComboBoxDRV, &QComboBox::currentIndexChanged, this, [this](int i) { m_ports.select(2, i); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TZeissCommForm::setPorts(const std::string& mcx, const std::string& axn, const std::string& drv) {
    m_ports.setPorts({mcx, axn, drv});
    showChoice();
}

void TZeissCommForm::showChoice() {
    ComboBoxMCX->setCurrentIndex(m_ports.selected(0));
    ComboBoxAXN->setCurrentIndex(m_ports.selected(1));
    ComboBoxDRV->setCurrentIndex(m_ports.selected(2));
}

void TZeissCommForm::Button1Click() {
    std::vector<std::string> texts;
    if (!m_ports.choice(texts) || !setHandler) return;
    setHandler(handlerOwner, texts[0], texts[1], texts[2]);
}

// ---- TFilterForm -------------------------------------------------------------

TFilterForm::TFilterForm() {
    setObjectName(QStringLiteral("TFilterForm"));
    ko::setupForm(this, QStringLiteral("Filter"), 186, 230);
    NameGrid = new QTableWidget(0, 1, this);
    NameGrid->setObjectName(QStringLiteral("NameGrid"));
    NameGrid->setGeometry(8, 8, 170, 180);
    NameGrid->horizontalHeader()->hide();
    NameGrid->horizontalHeader()->setStretchLastSection(true);
    NameGrid->verticalHeader()->setDefaultSectionSize(20);
    NameGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    NameGrid->setItemDelegate(
        new TNameDelegate(NameGrid, [this](const std::string& message, QWidget* where) { refuse(message, where); }));
    btSetFilterName = new QPushButton(QStringLiteral("Set Filter Name"), this);
    btSetFilterName->setObjectName(QStringLiteral("btSetFilterName"));
    btSetFilterName->setGeometry(58, 196, 120, 25);
    connect(NameGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { cellChanged(item); });
    connect(btSetFilterName, &QPushButton::clicked, this, [this] { btSetFilterNameClick(); });
    showRows();
}

void TFilterForm::setNames(const std::string& text) {
    m_names.setNames(text);
    showRows();
}

void TFilterForm::showRows() {
    m_filling = true;
    const std::vector<std::string>& rows = m_names.rows();
    NameGrid->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        QTableWidgetItem* item = NameGrid->item(int(i), 0);
        if (!item) NameGrid->setItem(int(i), 0, item = new QTableWidgetItem);
        item->setText(ko::fromCp1252(rows[i]));
    }
    m_filling = false;
}

void TFilterForm::cellChanged(QTableWidgetItem* item) {
    if (m_filling) return;
    std::string text, message;
    if (!ko::toCp1252(item->text(), text)) {
        message = "This character cannot be stored in the file's character set.";
    } else if (m_names.setCell(size_t(item->row()), text, message)) {
        m_refusal.clear();
        return;
    }
    // the cell goes back to the name it had
    showRows();
    refuse(message, NameGrid->viewport());
}

void TFilterForm::refuse(const std::string& message, QWidget* where) {
    m_refusal = message;
    QToolTip::showText(where->mapToGlobal(QPoint(0, where->height())), ko::fromCp1252(message), where);
}

void TFilterForm::btSetFilterNameClick() {
    // a gap would cut the stored list short when it is read: nothing is
    // stored and the operator is told
    std::string message;
    if (!m_names.storable(message)) {
        ko::showError(this, ko::fromCp1252(message));
        return;
    }
    if (OnSetNames) OnSetNames(m_names.joined());
}
