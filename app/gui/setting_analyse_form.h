// "Result": the Result page's page of the settings dialog. Each switch
// shows its boolean variable of the configuration tree when the page opens
// and writes it at every click; the page watches the variables.
#pragma once

#include <QWidget>

class QCheckBox;
class QRadioButton;

namespace verdilux {

class TfmSettingAnalyse : public QWidget {
public:
    explicit TfmSettingAnalyse(QWidget* parent = nullptr);

    // "Frame Mode" and "Avg Mode" are enabled exactly while "Separate View
    // Numeric" is checked.
    void updateModeButtons();

    QCheckBox* cbSeparate;
    QRadioButton* rbFrameMode;
    QRadioButton* rbAvgMode;
    QCheckBox* cbEditCheckPoint;
    QCheckBox* cbShowSelect;
    QCheckBox* cbOptimizeHistogram;
    QCheckBox* cbOptimalRange;
    QCheckBox* cbDispersion;
};

}  // namespace verdilux
