/*
 * Shows a small window that stays on top, with a bar and a centred line of text that the running
 * work updates. setText and setPosition put the value into a child widget and repaint at once, so
 * progress shows without a return to the event loop. setCancel adds a button on demand and can be
 * called again to replace its closure. Close events and Escape are refused, so the code that
 * opened the window has to hide or delete it.
 */
#include "app/gui/progress_form.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/window_command.h"
#include "gui/cp1252.h"

namespace verdilux {

TfmProgress::TfmProgress(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmProgress"));
    setWindowTitle(QStringLiteral("Progress"));
    // minimise and maximise only: no close box
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(291, 62);
    setModal(false);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(0, 0, 291, 32);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    lbWhat = new QLabel(QStringLiteral("What"), this);
    lbWhat->setObjectName(QStringLiteral("lbWhat"));
    lbWhat->setGeometry(1, 38, 289, 17);
    lbWhat->setAlignment(Qt::AlignCenter);
    QFont bold = lbWhat->font();
    bold.setBold(true);
    lbWhat->setFont(bold);
}

void TfmProgress::setText(const std::string& text) {
    lbWhat->setText(ko::fromCp1252(text));
    // update() would only queue the painting until the event loop runs again, which is too late
    // while the work holds the main thread.
    repaint();
}

void TfmProgress::setPosition(int position) {
    // QProgressBar ignores a value outside 0 to 100, so the bar then keeps its last position.
    ProgressBar->setValue(position);
    repaint();
}

void TfmProgress::setCancel(std::function<void()> onCancel) {
    if (!btCancel) {
        btCancel = new QPushButton(QStringLiteral("Cancel"), this);
        btCancel->setObjectName(QStringLiteral("btCancel"));
        btCancel->setGeometry(108, 62, 75, 25);
        // The button starts at 62, where the form used to end, and is 25 high, so the new height
        // of 94 leaves 7 pixels below it.
        setFixedSize(291, 94);
    }
    // Drops the closure of an earlier call; otherwise one click would run the old and the new one.
    QObject::disconnect(btCancel, nullptr, nullptr, nullptr);
    connectCommand(btCancel, &QPushButton::clicked, this, [onCancel] {
        if (onCancel) onCancel();
    });
}

// The window stays until the work ends: the close box and Escape do nothing.
void TfmProgress::closeEvent(QCloseEvent* event) { event->ignore(); }

void TfmProgress::keyPressEvent(QKeyEvent* event) {
    // QDialog would answer Escape with reject() and hide the window, without regard to the refusal
    // in closeEvent.
    if (event->key() == Qt::Key_Escape) return event->ignore();
    QDialog::keyPressEvent(event);
}

}  // namespace verdilux
