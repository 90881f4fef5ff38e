// The widget and form tests run without a display, in one application object
// for the whole executable, with numbers read and written with '.' as the
// program has them.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "base/platform.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ko::setNumericLocale();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
