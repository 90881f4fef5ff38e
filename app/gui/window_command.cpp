/*
 * Names failed commands, finds the window for their error box and installs the handler for
 * failures that reach the event loop. That handler builds its title from receiver and event, then
 * reports through `reportCommandFailure()` as a failed command does.
 */
#include "app/gui/window_command.h"

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>
#include <string>

#include "gui/application.h"

namespace verdilux {

namespace {

// "<receiver> <event type>", e.g. "btSaveSel MouseButtonRelease".
std::string eventName(const QObject* receiver, const QEvent* event) {
    // The lookup gives null for a type without an enum name, such as an application's own event;
    // its number is used then.
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    return commandName(receiver) + " " + (type ? std::string(type) : std::to_string(int(event->type())));
}

}  // namespace

std::string commandName(const QObject* sender) {
    if (!sender) return std::string();
    const QString name = sender->objectName();
    return name.isEmpty() ? std::string(sender->metaObject()->className()) : name.toStdString();
}

QWidget* commandWindow(QObject* context, const QObject* sender) {
    if (auto* widget = qobject_cast<QWidget*>(context)) return widget;
    // A null sender, as `asCommand` passes, fails this cast and falls through to the active
    // window.
    if (auto* widget = qobject_cast<const QWidget*>(sender)) return widget->window();
    return QApplication::activeWindow();
}

bool installCommandBoundary() {
    ko::TApplication* app = ko::TApplication::instance();
    if (!app) return false;
    app->setFailureHandler([](QObject* receiver, QEvent* event, const std::string& reason) {
        QWidget* parent = nullptr;
        // Widgets may be touched only in the GUI thread, so a failure elsewhere is reported
        // without a parent.
        if (QThread::currentThread() == qApp->thread()) {
            auto* widget = qobject_cast<QWidget*>(receiver);
            parent = widget ? widget->window() : QApplication::activeWindow();
        }
        reportCommandFailure(parent, eventName(receiver, event), reason);
    });
    return true;
}

void removeCommandBoundary() {
    if (ko::TApplication* app = ko::TApplication::instance()) app->setFailureHandler(nullptr);
}

}  // namespace verdilux
