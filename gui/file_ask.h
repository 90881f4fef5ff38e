// The file dialog that the file seams of the core ask through (the
// experiment, the protocol editor, the script editor) and the pages' save
// commands. Paths cross the edge in Windows-1252; a chosen path that
// Windows-1252 cannot hold is refused with an error and counts as Cancel. A
// save dialog asks before it gives an existing file, unless its caller asks
// with a text of its own.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

class QWidget;

namespace verdilux {

// One file dialog: its caption, name filters, the suffix added to a name
// without one, save (any file) or open (an existing file), the folder and
// the preset name, both in Windows-1252, and whether the caller asks itself
// before it replaces a file (for a save).
struct TFileAsk {
    QString caption;
    QStringList filters;
    QString suffix;
    bool save = false;
    std::string folder;
    std::string name;
    bool callerAsksReplace = false;
};

// Shows the dialog; true with the chosen path in Windows-1252. A path that
// Windows-1252 cannot hold is refused with an error and counts as Cancel.
// A save that chose an existing file asks first, unless the caller does
// (`replaceQuestion`, a warning with Yes and No); anything but Yes counts
// as Cancel.
bool askFile(QWidget* parent, const TFileAsk& ask, std::string& path);

// The question before a file is replaced: "<path> \nalready exists.\nDo you
// want to replace it?" (every save that asks itself asks in these words).
std::string replaceQuestion(const std::string& path);

}  // namespace verdilux
