// "Select Camera": the form the detection shows when several network
// cameras answer. One row per camera (name, second text, address); the
// button "Select" closes it and the selected row is the camera taken.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QPushButton;
class QTableWidget;

namespace netcam {

class TSelectForm : public QDialog {
public:
    TSelectForm();

    void setRows(const std::vector<std::string>& rows);
    // The selected row, -1 when none is.
    int selectedRow() const;

    QTableWidget* NameGrid;
    QPushButton* Select;
};

// Shows the form modally with the rows; the selected row when it closes.
int chooseWithForm(const std::vector<std::string>& rows);
// Makes the form the network camera detection's chooser.
void installSelectForm();

}  // namespace netcam
