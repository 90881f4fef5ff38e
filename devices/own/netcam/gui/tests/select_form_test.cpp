/*
 * Opens the camera selection form with two rows, picks the second through its widgets and checks
 * the index that comes back.
 */
#include "devices/own/netcam/gui/select_form.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>

#include "gui/tests/modal.h"

namespace {

TEST(SelectForm, ListsTheCamerasAndGivesTheSelectedRow) {
    const std::vector<std::string> rows = {"first : lab : 127.0.0.2", "second : hall : 127.0.0.3"};
    QString title;
    int shown = 0;
    // The handler is set before chooseWithForm runs, because the form is modal and the call
    // returns only once the form has closed.
    onNextModal([&](QWidget* w) {
        auto* form = static_cast<netcam::TSelectForm*>(w);
        title = form->windowTitle();
        auto* grid = form->findChild<QTableWidget*>("NameGrid");
        shown = grid->rowCount();
        EXPECT_EQ(grid->item(1, 0)->text(), "second : hall : 127.0.0.3");
        EXPECT_EQ(form->selectedRow(), 0);
        grid->selectRow(1);
        form->findChild<QPushButton*>("Select")->click();
    });
    EXPECT_EQ(netcam::chooseWithForm(rows), 1);
    EXPECT_EQ(title, "Select Camera");
    EXPECT_EQ(shown, 2);
}

}  // namespace
