// "Progress": the small window of the experiment's long work (an export,
// the AVI file). No close box: it goes when the work ends. Text and position
// are drawn at once, also while the main thread is busy with the work.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace verdilux {

class TfmProgress : public QDialog {
public:
    explicit TfmProgress(QWidget* owner = nullptr);

    void setText(const std::string& text);
    void setPosition(int position);
    // A "Cancel" button below the text that calls the closure (work that
    // may be given up); none by default.
    void setCancel(std::function<void()> onCancel);

    QProgressBar* ProgressBar;
    QLabel* lbWhat;
    QPushButton* btCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace verdilux
