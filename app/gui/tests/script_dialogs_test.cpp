// What the script commands ask of Qt: the file dialog's name filter from
// the filter text, and the date and time in a locale's own formats, fit
// for file names.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "app/gui/script_dialogs.h"

using namespace verdilux;

TEST(ScriptDialogs, TheFilterTextBecomesAQtNameFilter) {
    EXPECT_EQ(qtFileFilter("*.tar | *.tar"), QStringLiteral("*.tar (*.tar)"));
    EXPECT_EQ(qtFileFilter("*.* | *.*"), QStringLiteral("*.* (*)"));
    EXPECT_EQ(qtFileFilter("*.p"), QStringLiteral("*.p (*.p)"));
}

TEST(ScriptDialogs, TheDateAndTimeInTheLocalesFormatsWithoutTheZone) {
    const QDateTime when(QDate(2026, 12, 17), QTime(13, 45, 10), QTimeZone::utc());
    const std::string german = localeDateTime(QLocale(QLocale::German, QLocale::Germany), when);
    EXPECT_EQ(german, "17.12.26 13:45:10");
    const std::string c = localeDateTime(QLocale::c(), when);
    EXPECT_EQ(c.find("UTC"), std::string::npos) << c;
    EXPECT_NE(c.find("13:45:10"), std::string::npos) << c;
    for (const char ch : localeDateTime(QLocale(QLocale::Japanese, QLocale::Japan), when))
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << int(ch);
}
