// The door warning: a small borderless white window on top of the others
// with one label in large red letters,
// "Door Opened" or "Initializing", shown while the XY table's door is open
// or the table initialises. Its rules are the stage panels' (doorLabel,
// doorVisible of app/live/stage_controls.h); the form shows them.
#pragma once

#include <QDialog>
#include <string>

class QLabel;

namespace verdilux {

class TfmDoor : public QDialog {
public:
    explicit TfmDoor(QWidget* parent = nullptr);
    void showState(const std::string& label, bool visible);
    QLabel* Label1;

private:
    void fitLabel();

protected:
    // The rounded frame around the label.
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace verdilux
