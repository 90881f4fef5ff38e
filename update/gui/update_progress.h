// The update progress window: a read-only memo over the updater's progress
// lines (update/progress_lines.h). It shows and hides with them, repaints
// on each change, takes lines queued by other threads on the main thread,
// and refuses to close while an update runs.
#pragma once

#include <QDialog>
#include <memory>

class QPlainTextEdit;

namespace update {

class TProgressLines;

class TfmUpdateProgress : public QDialog {
public:
    explicit TfmUpdateProgress(std::shared_ptr<TProgressLines> lines, QWidget* mainForm = nullptr);
    ~TfmUpdateProgress() override;

    QPlainTextEdit* memo() const { return m_memo; }
    // Escape: refused while an update runs, as closing is.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    std::shared_ptr<TProgressLines> m_lines;
    QPlainTextEdit* m_memo = nullptr;
    QWidget* m_mainForm = nullptr;
};

// For the process's updater when it is the package updater: a progress
// window centred on the main form (owned by it), and window-event
// processing during long work. Null when the updater is another one.
TfmUpdateProgress* installUpdateProgress(QWidget* mainForm);

}  // namespace update
