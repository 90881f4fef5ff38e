/*
 * Drives the calibration state ko::TLaserSortCalib and checks the window it makes on start(). The
 * state never names the form class: a static maker function, put in place by install(), builds the
 * form, and the tests cast state.window() back to it. Steps move by next(), and both the last step
 * and closing the form end the visible phase. The maker is shared by all states, so the fixture
 * sets it before a test and clears it afterwards.
 */
#include "devices/gui/laser_sort_calib.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/tests/test_util.h"
#include "config/registry.h"
#include "gui/layout_check.h"

namespace {

class LaserSortCalibWindow : public ::testing::Test {
protected:
    void SetUp() override { TfmLaserSortCalib::install(); }
    void TearDown() override { ko::TLaserSortCalib::setWindowMaker(nullptr); }

    // Gives one "x,y: text" string per label, so a single list comparison covers position, wording
    // and number of labels. The strings come in the order of the page's child list, which the
    // expected lists have to follow.
    static QStringList labelsOf(QWidget* page) {
        QStringList texts;
        for (QLabel* l : page->findChildren<QLabel*>()) texts << QString("%1,%2: %3").arg(l->x()).arg(l->y()).arg(l->text());
        return texts;
    }
};

TEST_F(LaserSortCalibWindow, FollowsTheStepsAndHidesAfterTheLast) {
    ko::TLaserSortCalib state;
    EXPECT_EQ(state.window(), nullptr) << "made at the first start";
    state.start();
    auto* form = dynamic_cast<TfmLaserSortCalib*>(state.window());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "fmLaserSortCalib");
    EXPECT_TRUE(form->windowFlags() & Qt::Tool);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // 348 x 107 at least, larger where the font's lines need it
    EXPECT_GE(form->width(), 348);
    EXPECT_GE(form->height(), 107);
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // The window stands 40 pixels from the left, its lower edge 80 above the bottom of the whole
    // screen. On a screen 800 high a form of 107 gets y = 800 - 107 - 80 = 613.
    EXPECT_EQ(form->pos(), QPoint(40, screenHeight - form->height() - 80));

    const QStringList pages[] = {
        {"24,35: 1) Move laser to the upper left corner", "24,60: 2) Cllick with shift key on the Laser position"},
        {"24,35: 1) Move laser to the down right corner", "24,60: 2) Cllick with shift key on the Laser position"},
        {"40,40: Cllick with shift key on target zone A"},
        {"40,40: Cllick with shift key on target zone B"},
    };
    const char* names[] = {"Step1", "Step3", "Destination A", "Destination B"};
    // next() closes each pass, so the checks for page 3 run before the call that hides the window.
    // Four calls leave step() at 4, one past the last page index.
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(form->Notebook1->currentIndex(), page);
        QWidget* shown = form->Notebook1->currentWidget();
        EXPECT_EQ(shown->objectName(), names[page]);
        EXPECT_EQ(labelsOf(shown), pages[page]);
        // pixelSize() is -1 for a font sized in points, so this also requires the size to be set
        // in pixels.
        for (QLabel* l : shown->findChildren<QLabel*>()) EXPECT_EQ(l->font().pixelSize(), 16);
        // every line whole, in whatever font the machine gives for it
        EXPECT_EQ(ko::layoutFaults(*form), std::vector<std::string>());
        EXPECT_TRUE(form->isVisible());
        state.next();
    }
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(state.isVisible());
    EXPECT_EQ(state.step(), 4);
    // a new start comes back at the first page
    state.start();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Notebook1->currentIndex(), 0);
    EXPECT_EQ(state.window(), form) << "one window for the calibration's life";
}

TEST_F(LaserSortCalibWindow, ClosingItEndsTheStepsAndItShowsTheMessage) {
    ko::TLaserSortCalib state;
    state.start();
    auto* form = dynamic_cast<TfmLaserSortCalib*>(state.window());
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->lbMessage->isVisible());
    state.next();
    state.setMessage("The laser did not move along y: its old calibration is kept");
    EXPECT_TRUE(form->lbMessage->isVisible());
    EXPECT_EQ(form->lbMessage->text(), "The laser did not move along y: its old calibration is kept");
    EXPECT_EQ(ko::layoutFaults(*form), std::vector<std::string>()) << "the message whole, below the lines";
    // Nobody calls next() here: closing the form alone has to reach the state and end its visible
    // phase.
    form->close();
    EXPECT_FALSE(state.isVisible()) << "clicks are ignored until the next start";
    state.start();
    EXPECT_FALSE(form->lbMessage->isVisible()) << "a new start clears it";
}

TEST_F(LaserSortCalibWindow, WithoutAMakerThereIsNoWindow) {
    ko::TLaserSortCalib::setWindowMaker(nullptr);
    ko::TLaserSortCalib state;
    state.start();
    EXPECT_EQ(state.window(), nullptr);
    // isVisible() speaks for the state, not for a widget, so the steps count as running even with
    // no window to show them.
    EXPECT_TRUE(state.isVisible());
}

TEST_F(LaserSortCalibWindow, TheSettingsItChangedReachTheFileWhenItGoes) {
    // the program's settings in a folder of the test's own, changes held
    // until a flush as in the program
    vxtest::TempDir home;
    const char* kept = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the later setenv may invalidate the pointer getenv returned. After
    // that, kept serves only to tell an unset variable from an empty one.
    const std::string before = kept ? kept : "";
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    verdilux::TRegistry& settings = verdilux::TRegistry::instance();
    const std::string file = verdilux::TRegistry::filePath();
    settings.holdWrites();
    const struct {
        const char* how;
        std::function<void(ko::TLaserSortCalib& state)> end;
    } cases[] = {
        {"the operator's close",
         [](ko::TLaserSortCalib& state) { static_cast<TfmLaserSortCalib*>(state.window())->close(); }},
        {"the calibration's end", [](ko::TLaserSortCalib& state) { while (state.isVisible()) state.next(); }},
    };
    // Counts on across the cases: the first looks for ax=1 and the second for ax=2, so a value
    // left in the file by the first cannot satisfy the second.
    int32_t value = 0;
    for (const auto& c : cases) {
        ko::TLaserSortCalib state;
        state.start();
        ASSERT_NE(state.window(), nullptr) << c.how;
        // what the calibration stores on its way
        verdilux::TRegIniFile().WriteInteger("LaserSort", "ax", ++value);
        state.next();
        EXPECT_EQ(vxtest::readFile(file).find("ax=" + std::to_string(value)), std::string::npos)
            << c.how << ": held while the window shows";
        c.end(state);
        EXPECT_FALSE(state.isVisible()) << c.how;
        // Ending the calibration writes the held changes out but does not end the holding itself;
        // that lasts until release() below.
        EXPECT_TRUE(settings.holding()) << c.how;
        EXPECT_NE(vxtest::readFile(file).find("ax=" + std::to_string(value)), std::string::npos)
            << c.how << ": " << vxtest::readFile(file);
    }
    settings.release();
    if (kept)
        setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
