#include "app/gui/window_command.h"

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>
#include <exception>
#include <string>

#include "base/logger.h"
#include "gui/application.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TfmMain");
    return log;
}

// "<receiver> <event type>", e.g. "btSaveSel MouseButtonRelease".
std::string eventName(const QObject* receiver, const QEvent* event) {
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
    if (auto* widget = qobject_cast<const QWidget*>(sender)) return widget->window();
    return QApplication::activeWindow();
}

void reportCommandFailure(QWidget* parent, const std::string& what, const std::string& reason) {
    channel().error("%s -> %s", what.c_str(), reason.c_str());
    if (QThread::currentThread() == qApp->thread()) {
        ko::showError(parent, ko::fromCp1252(reason));
        return;
    }
    // a failure on another thread: the box belongs to the main thread
    QMetaObject::invokeMethod(
        qApp, [reason] { ko::showError(QApplication::activeWindow(), ko::fromCp1252(reason)); },
        Qt::QueuedConnection);
}

void runCommand(QWidget* parent, const char* command, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        reportCommandFailure(parent, std::string(command) + "Click", e.what());
    } catch (...) {
        reportCommandFailure(parent, std::string(command) + "Click", "Unknown failure");
    }
}

bool installCommandBoundary() {
    ko::TApplication* app = ko::TApplication::instance();
    if (!app) return false;
    app->setFailureHandler([](QObject* receiver, QEvent* event, const std::string& reason) {
        QWidget* parent = nullptr;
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
