// The file dialog that the file seams of the core ask through (the
// experiment, the protocol editor, the script editor). Paths cross the edge
// in Windows-1252; a chosen path that Windows-1252 cannot hold is refused
// with an error and counts as Cancel. A save dialog asks nothing about an
// existing file: its callers ask before replacing, with their own text.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

class QWidget;

namespace verdilux {

// One file dialog: its caption, name filters, the suffix added to a name
// without one, save (any file, no question of its own: the callers ask
// before replacing) or open (an existing file), the folder and the preset
// name, both in Windows-1252.
struct TFileAsk {
    QString caption;
    QStringList filters;
    QString suffix;
    bool save = false;
    std::string folder;
    std::string name;
};

// Shows the dialog; true with the chosen path in Windows-1252. A path that
// Windows-1252 cannot hold is refused with an error and counts as Cancel.
bool askFile(QWidget* parent, const TFileAsk& ask, std::string& path);

}  // namespace verdilux
