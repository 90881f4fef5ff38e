/*
 * Checks the conversion between QString and single-byte Windows-1252 text in both directions, how
 * the strict and the lossy form treat characters that have no byte, and the guard that keeps such
 * characters out of a line edit.
 */
#include "gui/cp1252.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "base/exception.h"

TEST(Cp1252, EveryByteRoundTripsAndTheHighRangeMapsToItsCharacters) {
    std::string all;
    // Zero is left out, hence 255 characters; the five bytes Windows-1252 leaves undefined, such
    // as 0x81, must come back too.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    const QString text = ko::fromCp1252(all);
    EXPECT_EQ(text.size(), 255);
    std::string back;
    ASSERT_TRUE(ko::toCp1252(text, back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(ko::fromCp1252("\x80\xB0\x9F"), QString::fromUtf8("\u20AC\u00B0\u0178"));
    // The literal is split after \xB0 because a hex escape would take the C as a further digit.
    EXPECT_EQ(ko::cp1252(QString::fromUtf8("25 \u00B0C \u2013 \u00B5mol")), "25 \xB0" "C \x96 \xB5mol");
}

TEST(Cp1252, CharactersWithoutAByteAreRefusedWithAMessage) {
    std::string out = "kept";
    QString bad;
    EXPECT_FALSE(ko::toCp1252(QString::fromUtf8("a\u03A9b"), out, &bad));
    EXPECT_EQ(bad, QString::fromUtf8("\u03A9"));
    EXPECT_EQ(out, "kept");
    try {
        // One character but two UTF-16 units: the message must name the whole code point, while
        // the lossy form below gives one ? per unit.
        ko::cp1252(QString::fromUtf8("leaf \U0001F33F"));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Character '\U0001F33F' (U+1F33F) cannot be stored");
    }
    // Positions survive the lossy form used for colouring.
    EXPECT_EQ(ko::cp1252Lossy(QString::fromUtf8("a\U0001F33Fb\u00E4")), "a??b\xE4");
}

TEST(Cp1252, GuardedEditFieldRefusesTypedCharactersItCannotStore) {
    QLineEdit edit;
    ko::guardCp1252(&edit);
    bool rejected = false;
    QObject::connect(&edit, &QLineEdit::inputRejected, [&] { rejected = true; });
    edit.insert(QString::fromUtf8("Fv\u00E4\u20AC"));
    EXPECT_FALSE(rejected);
    edit.insert(QString::fromUtf8("\u03A9"));
    EXPECT_TRUE(rejected);
    EXPECT_EQ(edit.text(), QString::fromUtf8("Fv\u00E4\u20AC"));
}
