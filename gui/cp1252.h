// The GUI edge of the byte strings: the core and its files hold text in
// Windows-1252, Qt holds Unicode. Text leaves a widget through `toCp1252`,
// which refuses characters that Windows-1252 cannot hold rather than storing
// a wrong byte; edit fields that feed the core take `guardCp1252`, which
// stops such characters as they are typed and says why.
#pragma once

#include <QString>
#include <QValidator>
#include <string>

class QLineEdit;

namespace ko {

// Every byte maps to one character (the five bytes Windows-1252 leaves
// undefined map to the control characters of the same number).
QString fromCp1252(const std::string& text);
// False when a character has no Windows-1252 byte; `bad` then receives it.
bool toCp1252(const QString& text, std::string& out, QString* bad = nullptr);
// The same, throwing Exception "Character '%s' (U+%04X) cannot be stored" on
// a character that has no byte.
std::string cp1252(const QString& text);
// One byte per UTF-16 unit, '?' for a unit without a byte: positions in the
// result are positions in the text (what the syntax colouring needs).
std::string cp1252Lossy(const QString& text);

// Accepts exactly the texts that `toCp1252` can convert.
class TCp1252Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// Installs a TCp1252Validator on the edit field; a refused keystroke or
// paste shows a short note beside the field.
void guardCp1252(QLineEdit* edit);

}  // namespace ko
