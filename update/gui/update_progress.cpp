/*
 * Mirrors a shared TProgressLines in a read-only memo window. The constructor hooks two callbacks
 * into the lines: `changed` leads to refresh, which redraws the text and shows or hides the
 * window, and the wake callback posts takeQueued to the main thread. Closing is refused while the
 * lines report a running update. The destructor unhooks both callbacks, as the lines can outlive
 * the window.
 */
#include "update/gui/update_progress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "gui/cp1252.h"
#include "update/package_updater.h"
#include "update/progress_lines.h"

namespace update {

TfmUpdateProgress::TfmUpdateProgress(std::shared_ptr<TProgressLines> lines, QWidget* mainForm)
    : QDialog(nullptr), m_lines(std::move(lines)), m_mainForm(mainForm) {
    setObjectName("fmUpdateProgress");
    setWindowTitle("Update Progress");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // the window waits while the update runs: its own loop still serves the
    // signals, the message server and the progress
    setWindowModality(Qt::ApplicationModal);
    resize(666, 208);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName("meMsg");
    m_memo->setReadOnly(true);
    layout->addWidget(m_memo);

    m_lines->changed = [this] { refresh(); };
    // from any thread: the queued lines are taken on the main thread (the
    // application object outlives every window)
    std::weak_ptr<TProgressLines> weak = m_lines;
    // Holds a weak pointer because the lines store this callback themselves; a shared one would
    // keep them alive for good.
    m_lines->setWake([weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto lines = weak.lock()) lines->takeQueued();
            },
            Qt::QueuedConnection);
    });
    refresh();
}

TfmUpdateProgress::~TfmUpdateProgress() {
    m_lines->changed = nullptr;
    m_lines->setWake(nullptr);
}

void TfmUpdateProgress::refresh() {
    QStringList text;
    for (const std::string& line : m_lines->lines()) text << ko::fromCp1252(line);
    m_memo->setPlainText(text.join('\n'));
    // setPlainText puts the view back at the top, so scroll down to the newest line.
    m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
    const bool visible = m_lines->isVisible();
    if (visible && !isVisible()) {
        // Centres over the main form: geometry (100,100) 1000x800 has centre (599,499), minus
        // (332,103) for a 666x208 window gives (267,396).
        if (m_mainForm) move(m_mainForm->geometry().center() - rect().center());
        show();
    } else if (!visible && isVisible()) {
        hide();
    }
}

void TfmUpdateProgress::closeEvent(QCloseEvent* event) {
    if (m_lines->isRunning()) {
        event->ignore();
        return;
    }
    m_lines->setVisible(false);
    event->accept();
}

// Escape comes here without passing closeEvent, so the running check is repeated.
void TfmUpdateProgress::reject() {
    if (!m_lines->isRunning()) QDialog::reject();
}

TfmUpdateProgress* installUpdateProgress(QWidget* mainForm) {
    auto* updater = dynamic_cast<TPackageUpdater*>(TUpdater::getInstance());
    if (!updater) return nullptr;
    TProgressLines::processEvents = [] { QCoreApplication::processEvents(); };
    auto* form = new TfmUpdateProgress(updater->sharedLines(), mainForm);
    // The form has no Qt parent, so it is deleted with mainForm; as context object it also drops
    // the connection if it goes first.
    if (mainForm) QObject::connect(mainForm, &QObject::destroyed, form, [form] { delete form; });
    return form;
}

}  // namespace update
