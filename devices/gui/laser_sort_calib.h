// The laser sort calibration's instruction window "fmLaserSortCalib": a
// small tool window that stays on top and shows the page of the step the
// sorter's calibration is at ("Step1", "Step3", "Destination A",
// "Destination B"), with what the calibration has to tell the operator
// under it. It follows the plain state `ko::TLaserSortCalib`; closing it
// by its frame hides the calibration, so clicks are ignored until the next
// start. When it goes (the calibration's end or the operator's close) the
// settings the calibration changed are written to the settings file.
#pragma once

#include <QWidget>
#include <memory>

#include "devices/other/laser_sort.h"

class QLabel;
class QStackedWidget;

class TfmLaserSortCalib : public QWidget, public ko::TLaserSortCalib::TWindow {
public:
    explicit TfmLaserSortCalib(ko::TLaserSortCalib& state);
    ~TfmLaserSortCalib() override;

    void follow() override;

    QStackedWidget* Notebook1;
    QLabel* lbMessage;

    // Makes the sorters' calibration windows from now on.
    static void install();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's size: the steps' lines and the message whole.
    void fitToText();
    // Writes the held settings changes to the settings file.
    void flushSettings();

    ko::TLaserSortCalib& m_state;
    bool m_updating = false;
};
