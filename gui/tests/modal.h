// Drives modal forms in tests: the action runs once a modal widget other
// than `current` is up, from inside that widget's own event loop. A wait
// whose window never comes ends with its test (vxtest::modalWaits), and a
// window that nothing answers fails its test after vxtest::kModalLimit
// (gui/testing/modal_guard.h).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/testing/modal_guard.h"

inline void onNextModal(std::function<void(QWidget*)> action, QWidget* current = nullptr) {
    auto* timer = new QTimer(&vxtest::modalWaits());
    // guarded: once `current` is gone (a file dialog that closed), the box
    // that follows may be made at its address, and is another window
    const QPointer<QWidget> skipped(current);
    QObject::connect(timer, &QTimer::timeout, [timer, action, skipped] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == skipped) return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start(5);
}

// Accepts the next modal widget, a message box, its text into `text`.
inline void answerNextBox(QString& text) {
    onNextModal([&text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << vxtest::describeModal(modal);
        text = box->text();
        box->accept();
    });
}

// Answers the next modal widget, a message box, with `button`, its text
// into `text`.
inline void answerNextBox(QString& text, QMessageBox::StandardButton button) {
    onNextModal([&text, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << vxtest::describeModal(modal);
        text = box->text();
        ASSERT_NE(box->button(button), nullptr) << vxtest::describeModal(modal);
        box->button(button)->click();
    });
}

// Answers the next file dialog with `name`, then a question that follows
// with `answer` (its text into `question`) while `scope` lives.
inline void answerSave(const QString& name, QMessageBox::StandardButton answer, QString& question, QObject& scope) {
    onNextModal([name, answer, &question, &scope](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << vxtest::describeModal(modal);
        auto* timer = new QTimer(&scope);
        QObject::connect(timer, &QTimer::timeout, [timer, answer, &question] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            timer->stop();
            question = box->text();
            box->button(answer)->click();
        });
        timer->start(5);
        dialog->selectFile(name);
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Answers every modal window that comes up while it lives, each once, and
// notes it in `seen`: a box with Yes, No and Cancel (a question) as "? "
// and its text, answered with `answer`; any other box as "! " and its text,
// accepted; a file dialog as "open" or "save", an open dialog given `open`
// (none: Cancel), a save dialog cancelled.
class ModalAnswers : public QObject {
public:
    explicit ModalAnswers(QMessageBox::StandardButton answer = QMessageBox::Cancel, QString open = QString())
        : answer(answer), open(std::move(open)) {
        auto* timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this] { serve(); });
        timer->start(5);
    }

    QMessageBox::StandardButton answer;
    QString open;
    QStringList seen;

protected:
    // The window answered last, once hidden (even between two polls: a
    // box exec'd again at once), is a window that can come up again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_last && event->type() == QEvent::Hide) {
            m_last->removeEventFilter(this);
            m_last = nullptr;
        }
        return false;
    }

private:
    void serve() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_last) return;
        if (m_last) m_last->removeEventFilter(this);
        m_last = modal;
        modal->installEventFilter(this);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const bool question = box->button(QMessageBox::Cancel) && box->button(QMessageBox::Yes);
            seen << (question ? QStringLiteral("? ") : QStringLiteral("! ")) + box->text();
            if (question)
                box->button(answer)->click();
            else
                box->accept();
            return;
        }
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            const bool opening = files->acceptMode() == QFileDialog::AcceptOpen;
            seen << (opening ? QStringLiteral("open") : QStringLiteral("save"));
            if (opening && !open.isEmpty()) {
                files->selectFile(open);
                static_cast<QDialog*>(files)->accept();
            } else {
                files->reject();
            }
            return;
        }
        seen << QString::fromLatin1(modal->metaObject()->className());
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }

    // guarded: a window made later may get the address of one that went
    QPointer<QWidget> m_last;
};

// Every modal widget that comes up while it lives: its text kept and the
// widget closed, so that a start which waits for a person goes on and the
// test can say it waited.
class ModalWatch {
public:
    ModalWatch() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            auto* box = qobject_cast<QMessageBox*>(modal);
            seen.push_back(box ? box->text().toStdString() : modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_timer.start(5);
    }
    std::vector<std::string> seen;

private:
    QTimer m_timer;
};

// Answers the modal windows a command shows: a file dialog with `file`
// (none when `file` is empty), then the error box, whose text comes back in
// `error`.
inline void answerFileThenError(const QString& file, QString& error, QWidget* current = nullptr) {
    onNextModal(
        [file, &error](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                error = box->text();
                box->accept();
                return;
            }
            auto* files = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(files, nullptr) << vxtest::describeModal(modal);
            files->selectFile(file);
            answerFileThenError(file, error, files);
            static_cast<QDialog*>(files)->accept();
        },
        current);
}
