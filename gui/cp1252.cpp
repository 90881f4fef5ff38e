/*
 * Converts text between Windows-1252 bytes and Qt's UTF-16 strings, one byte against one UTF-16
 * unit. Both directions share one table of 32 entries: a byte indexes it, a character is searched
 * for in it. The throwing form and the validator both rest on the strict conversion, so a guarded
 * edit field refuses the same texts that would throw later.
 */
#include "gui/cp1252.h"

#include <QLineEdit>
#include <QToolTip>

#include "base/exception.h"
#include "base/text.h"

namespace ko {

namespace {

// Bytes 0x80 .. 0x9F; the rest equal their Latin-1 code points.
const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Gives -1 where no byte exists, so callers test the sign before narrowing to char. U+20AC is
// found at index 0 and becomes 0x80; U+0085 is neither passed through nor in the table and gives
// -1.
int toByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return 0x80 + i;
    return -1;
}

}  // namespace

QString fromCp1252(const std::string& text) {
    QString s;
    s.reserve(qsizetype(text.size()));
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        s.append(QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b)));
    }
    return s;
}

bool toCp1252(const QString& text, std::string& out, QString* bad) {
    std::string result;
    result.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = toByte(text[i].unicode());
        if (b < 0) {
            if (bad) {
                // A character beyond the BMP is named whole, not by its first half.
                const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
                *bad = text.mid(i, pair ? 2 : 1);
            }
            return false;
        }
        result.push_back(static_cast<char>(b));
    }
    // Handed over only after the last character converted, so a failure leaves the caller's `out`
    // as it was.
    out = std::move(result);
    return true;
}

std::string cp1252(const QString& text) {
    std::string out;
    QString bad;
    if (!toCp1252(text, out, &bad)) {
        const uint code = bad.size() == 2 ? QChar::surrogateToUcs4(bad[0], bad[1]) : bad[0].unicode();
        throw Exception(types::format("Character '%s' (U+%04X) cannot be stored", bad.toUtf8().constData(), code));
    }
    return out;
}

std::string cp1252Lossy(const QString& text) {
    // Filled with '?' first, so only units with a byte are overwritten; a surrogate pair stays as
    // two question marks and later positions still match.
    std::string out(size_t(text.size()), '?');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = toByte(text[i].unicode());
        if (b >= 0) out[size_t(i)] = static_cast<char>(b);
    }
    return out;
}

QValidator::State TCp1252Validator::validate(QString& input, int& pos) const {
    (void)pos;
    std::string out;
    return toCp1252(input, out) ? Acceptable : Invalid;
}

void guardCp1252(QLineEdit* edit) {
    // The edit field is the validator's parent and so deletes it.
    edit->setValidator(new TCp1252Validator(edit));
    QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit] {
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())),
                           QObject::tr("This character cannot be stored in the file's character set."), edit);
    });
}

}  // namespace ko
