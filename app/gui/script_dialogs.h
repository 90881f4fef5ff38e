// What the main window's script commands ask of Qt: the folder and file
// dialogs behind "select-dir" and "select-file", and the date and time in
// the user's own formats behind "current-time" (app/script_commands.h).
#pragma once

#include <QString>
#include <optional>
#include <string>

class QDateTime;
class QLocale;
class QWidget;

namespace verdilux {

// The filter text "<description> | <pattern>" as a Qt name filter
// "<description> (<pattern>)"; "*.*" takes every file, as it did where
// scripts come from (names here need no dot).
QString qtFileFilter(const std::string& filter);

// The moment as the locale writes it: its short date, one blank, its long
// time without the time zone. Characters outside printable ASCII become
// '_', as the text goes into file names.
std::string localeDateTime(const QLocale& locale, const QDateTime& when);

// A folder dialog starting in `folder`: the chosen folder.
std::optional<std::string> chooseFolder(QWidget* parent, const std::string& folder);
// An open-file dialog starting in `folder` with the filter text: the file.
std::optional<std::string> chooseFile(QWidget* parent, const std::string& folder, const std::string& filter);

}  // namespace verdilux
