// Drives modal forms in tests: the action runs once a modal widget other
// than `current` is up, from inside that widget's own event loop.
#pragma once

#include <QApplication>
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
