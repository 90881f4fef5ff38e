// The one boundary of the window's commands. Every menu item and tool-bar
// button of the main window, every button of the editor pages, every Setup
// command and every control of the pages and their forms runs its handler
// through `runCommand` (`connectCommand` connects a control's signal so), so
// a failure never travels into the toolkit's event loop, which would end the
// program and lose the unsaved experiment. What a handler raises is written
// to the log at level ERROR (channel "TfmMain", "<command>Click -> <reason>")
// and shown in the standard error box (gui/command_failure.h, which the
// modules' forms use too); the document stays as the failed command left it
// and the program runs on. A handler therefore lets its failure go to the
// boundary rather than showing it itself, which would leave it unlogged.
//
// Behind it the application's event dispatch is the last boundary
// (`installCommandBoundary`): a failure that reaches the event loop anyway
// (a timer's or a queued call's handler, an event handler of a window) is
// reported the same way, named by the object that received the event.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QWidget>
#include <concepts>
#include <functional>
#include <string>
#include <utility>

#include "gui/command_failure.h"

namespace verdilux {

// Makes the application's event dispatch report what reaches the event loop
// as a failed command does. False when the application object has no such
// boundary.
bool installCommandBoundary();
// Takes that back (tests): a failure goes on into the loop again.
void removeCommandBoundary();

// The name a command takes from the object that runs it: its object name,
// else its class name.
std::string commandName(const QObject* sender);
// The window a command's error box belongs to: `context` when it is a
// widget, else the sender's window, else the active one.
QWidget* commandWindow(QObject* context, const QObject* sender);

// Connects a control's signal to a command: `handler` gets the signal's
// arguments it takes and runs through `runCommand`, named by the sender.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection connectCommand(Sender* sender, Signal signal, QObject* context, Handler handler) {
    const QObject* named = sender;
    return QObject::connect(
        sender, signal, context,
        [context, named, handler = std::move(handler)]<class... A>
            requires std::invocable<const Handler&, A...>
        (A... args) -> void {
            runCommand(commandWindow(context, named), commandName(named).c_str(),
                       [&] { std::invoke(handler, args...); });
        });
}

// A person's gesture handed to a hook of the page's own widgets (a click or
// key on a picture, chart, table or edit): `handler` with the hook's
// arguments through `runCommand`, named `name`.
template <class Handler>
auto asCommand(QObject* context, const char* name, Handler handler) {
    return [context, name, handler = std::move(handler)]<class... A>
        requires std::invocable<const Handler&, A&&...>
    (A&&... args) -> void {
        runCommand(commandWindow(context, nullptr), name, [&] { std::invoke(handler, std::forward<A>(args)...); });
    };
}

// A menu item that runs `handler` as the command named `name` (its object
// name).
template <class Handler>
QAction* addCommand(QMenu* menu, const QString& caption, const char* name, QWidget* context, Handler handler) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    connectCommand(item, &QAction::triggered, context, std::move(handler));
    return item;
}

}  // namespace verdilux
