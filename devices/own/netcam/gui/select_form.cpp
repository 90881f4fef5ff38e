/*
 * Lets the user pick one of several cameras from a one-column table. installSelectForm() hands
 * chooseWithForm() to the detection, which then gets back a row index into the list it passed.
 */
#include "devices/own/netcam/gui/select_form.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "devices/own/netcam/netcam.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace netcam {

TSelectForm::TSelectForm() {
    ko::setupForm(this, tr("Select Camera"), 313, 193);
    // no border icons: no help, no close from the title bar
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    NameGrid = new QTableWidget(0, 1, this);
    NameGrid->setObjectName("NameGrid");
    NameGrid->setGeometry(8, 8, 297, 137);
    NameGrid->horizontalHeader()->hide();
    NameGrid->verticalHeader()->hide();
    NameGrid->horizontalHeader()->setStretchLastSection(true);
    NameGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    NameGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    NameGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Select = new QPushButton(tr("Select"), this);
    Select->setObjectName("Select");
    Select->setGeometry(119, 156, 75, 25);
    connect(Select, &QPushButton::clicked, this, [this] { accept(); });
}

void TSelectForm::setRows(const std::vector<std::string>& rows) {
    // The rows must exist before setItem() can fill them; the table then owns the items.
    NameGrid->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        NameGrid->setItem(int(i), 0, new QTableWidgetItem(ko::fromCp1252(rows[i])));
    // Selecting the first row means that closing the form untouched still yields a camera, row 0.
    if (!rows.empty()) NameGrid->selectRow(0);
}

int TSelectForm::selectedRow() const {
    const QList<QTableWidgetItem*> items = NameGrid->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

int chooseWithForm(const std::vector<std::string>& rows) {
    TSelectForm form;
    form.setRows(rows);
    form.exec();
    // The answer comes from the selection, not from the result of exec(); with an empty list it is
    // -1.
    return form.selectedRow();
}

void installSelectForm() { TNetcam::setChooser(&chooseWithForm); }

}  // namespace netcam
