// "Progress": the small window of the experiment's long work (an export,
// the AVI file). No close box: it goes when the work ends. Text and position
// are drawn at once, also while the main thread is busy with the work.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;

namespace verdilux {

class TfmProgress : public QDialog {
public:
    explicit TfmProgress(QWidget* owner = nullptr);

    void setText(const std::string& text);
    void setPosition(int position);

    QProgressBar* ProgressBar;
    QLabel* lbWhat;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace verdilux
