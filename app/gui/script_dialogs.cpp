/*
 * Turns the plain strings of script commands into Qt dialogs and locale texts, and the results
 * back into byte strings. chooseFile passes its filter through qtFileFilter and asks with askFile,
 * while chooseFolder opens Qt's folder dialog itself. Both return an empty optional when there is
 * no usable choice.
 */
#include "app/gui/script_dialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QLocale>

#include "gui/cp1252.h"
#include "gui/file_ask.h"

namespace verdilux {

// "Images | *.bmp" becomes "Images (*.bmp)". Without the separator the whole text serves as both
// parts, so "*.bmp" becomes "*.bmp (*.bmp)".
QString qtFileFilter(const std::string& filter) {
    std::string description = filter, pattern = filter;
    const size_t bar = filter.find(" | ");
    if (bar != std::string::npos) {
        description = filter.substr(0, bar);
        pattern = filter.substr(bar + 3);
    }
    if (pattern == "*.*") pattern.resize(1);  // "*" (an assignment trips a false -Wrestrict at -O2)
    return ko::fromCp1252(description) + QStringLiteral(" (") + ko::fromCp1252(pattern) + QStringLiteral(")");
}

namespace {

// The format without its time-zone fields ('t' outside quotes).
QString withoutZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (const QChar ch : format) {
        // A doubled quote flips the state twice and so leaves it as it was.
        if (ch == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && ch == QLatin1Char('t')) continue;
        out += ch;
    }
    // Removes the blank that the dropped field leaves: "HH:mm:ss t" ends up as "HH:mm:ss".
    return out.simplified();
}

}  // namespace

std::string localeDateTime(const QLocale& locale, const QDateTime& when) {
    const QString text = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(when.time(), withoutZone(locale.timeFormat(QLocale::LongFormat)));
    std::string out;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // Works on UTF-16 units, so a character outside the basic plane gives two underscores.
        out += u >= 0x20 && u < 0x7F ? char(u) : '_';
    }
    return out;
}

std::optional<std::string> chooseFolder(QWidget* parent, const std::string& folder) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Folder"),
                                                             ko::fromCp1252(folder));
    std::string path;
    // A folder name that toCp1252 turns down counts as no choice, the same as a cancelled dialog.
    if (chosen.isEmpty() || !ko::toCp1252(chosen, path)) return std::nullopt;
    return path;
}

std::optional<std::string> chooseFile(QWidget* parent, const std::string& folder, const std::string& filter) {
    TFileAsk ask;
    ask.caption = QStringLiteral("Open");
    ask.filters = QStringList{qtFileFilter(filter)};
    ask.folder = folder;
    std::string path;
    if (!askFile(parent, ask, path)) return std::nullopt;
    return path;
}

}  // namespace verdilux
