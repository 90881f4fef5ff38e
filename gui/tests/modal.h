// Drives modal forms in tests: the action runs once a modal widget other
// than `current` is up, from inside that widget's own event loop.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>

inline void onNextModal(std::function<void(QWidget*)> action, QWidget* current = nullptr) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, action, current] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == current) return;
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
        ASSERT_NE(box, nullptr) << modal->metaObject()->className();
        text = box->text();
        box->accept();
    });
}

// Answers the next file dialog with `name`, then a question that follows
// with `answer` (its text into `question`) while `scope` lives.
inline void answerSave(const QString& name, QMessageBox::StandardButton answer, QString& question, QObject& scope) {
    onNextModal([name, answer, &question, &scope](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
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
