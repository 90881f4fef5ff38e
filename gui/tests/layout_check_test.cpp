/*
 * Runs ko::layoutFaults over small Qt forms and checks the strings it returns. The first test is a
 * table: each case places children by fixed geometry on a fresh form that is never shown, and
 * gives either a fragment that one fault must contain or a null pointer when the list must be
 * empty. The second test leaves the placing to a QVBoxLayout, shows the form, and checks it at its
 * minimum size hint and again when squeezed.
 */
#include "gui/layout_check.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <functional>

namespace {

// The faults' first words: the control named and what is wrong.
bool says(const std::vector<std::string>& faults, const std::string& what) {
    for (const std::string& f : faults)
        if (f.find(what) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(LayoutCheck, FindsControlsDrawnOverEachOtherOrCut) {
    // Measured with the default font, so the caption fits with 40 pixels to spare whatever font
    // the machine has.
    const int wide = QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("A caption of some length")) + 40;
    const struct {
        const char* name;
        std::function<void(QWidget&)> build;
        const char* fault;  // nullptr: the form shows its controls whole
    } cases[] = {
        {"apart", [&](QWidget& w) {
             (new QLabel("A caption of some length", &w))->setGeometry(0, 0, wide, 30);
             (new QPushButton("Go", &w))->setGeometry(0, 40, 80, 30);
         }, nullptr},
        {"touching edges", [](QWidget& w) {
             (new QPushButton("One", &w))->setGeometry(0, 0, 80, 30);
             (new QPushButton("Two", &w))->setGeometry(80, 0, 80, 30);
         }, nullptr},
        {"overlapping", [](QWidget& w) {
             auto* a = new QPushButton("One", &w);
             a->setObjectName("a");
             // Covers x 0 to 79 and y 0 to 29, so the other button, starting at 79,29, shares
             // exactly one pixel with it.
             a->setGeometry(0, 0, 80, 30);
             (new QPushButton("Two", &w))->setGeometry(79, 29, 80, 30);
         }, "a at 0,0 80x30 overlaps"},
        {"hidden one over another", [](QWidget& w) {
             (new QPushButton("One", &w))->setGeometry(0, 0, 80, 30);
             auto* b = new QPushButton("Two", &w);
             b->setGeometry(10, 10, 80, 30);
             // No child of an unshown form is visible, so only this explicit hide sets the button
             // apart from the one it covers.
             b->hide();
         }, nullptr},
        {"out of its parent", [](QWidget& w) {
             auto* box = new QGroupBox("Box", &w);
             box->setGeometry(0, 0, 150, 100);
             auto* b = new QPushButton("Go", box);
             b->setObjectName("b");
             // The right edge comes to 100 + 80 = 180 in a box 150 wide, while the bottom, 20 + 30
             // = 50, stays inside its 100.
             b->setGeometry(100, 20, 80, 30);
         }, "b at 100,20 80x30 reaches out"},
        {"label cut", [](QWidget& w) {
             auto* l = new QLabel("A caption of some length", &w);
             l->setObjectName("l");
             l->setGeometry(0, 0, 40, 30);
         }, "l: text \"A caption of some length\""},
        {"label too low", [](QWidget& w) {
             auto* l = new QLabel("Short", &w);
             l->setObjectName("l");
             l->setGeometry(0, 0, 100, 6);
         }, "l: text"},
        {"button cut", [](QWidget& w) {
             auto* b = new QPushButton("A caption of some length", &w);
             b->setObjectName("b");
             b->setGeometry(0, 0, 60, 30);
         }, "b: text"},
        {"check box squeezed in height", [&](QWidget& w) {
             auto* b = new QCheckBox("Enabled", &w);
             b->setObjectName("c");
             // The width is ample, which leaves the 8-pixel height as the only cause of a fault.
             b->setGeometry(0, 0, wide, 8);
         }, "c: text"},
        {"group title cut", [](QWidget& w) {
             auto* g = new QGroupBox("A caption of some length", &w);
             g->setObjectName("g");
             g->setGeometry(0, 0, 50, 60);
         }, "g: text"},
        {"tabs behind scroll arrows", [](QWidget& w) {
             auto* tabs = new QTabWidget(&w);
             for (const char* t : {"Options", "Result", "Advanced", "Update", "SMTP Logger"}) tabs->addTab(new QWidget, t);
             tabs->setGeometry(0, 0, 120, 80);
         }, "tabs need"},
        {"a scrolled area's content larger than its window", [&](QWidget& w) {
             auto* scroll = new QScrollArea(&w);
             auto* inner = new QWidget;
             inner->resize(600, 600);
             (new QPushButton("Deep", inner))->setGeometry(400, 400, 80, 30);
             // The area takes ownership of the parentless widget and leaves it at 600x600, so the
             // button at 400,400 lies outside the window but can be scrolled to.
             scroll->setWidget(inner);
             scroll->setGeometry(0, 0, 150, 100);
         }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget form;
        form.setObjectName("form");
        form.resize(300, 200);
        c.build(form);
        const std::vector<std::string> faults = ko::layoutFaults(form);
        // Comparing with an empty vector, not calling empty(), makes a failure print the
        // unexpected faults.
        if (!c.fault) {
            EXPECT_EQ(faults, std::vector<std::string>());
        } else {
            EXPECT_TRUE(says(faults, c.fault)) << ::testing::PrintToString(faults);
        }
    }
}

TEST(LayoutCheck, ALaidOutFormIsWholeAtItsLeastSize) {
    QWidget form;
    auto* column = new QVBoxLayout(&form);
    for (const char* caption : {"Separate View Numeric", "Edit CheckPoint", "Standard deviation"})
        column->addWidget(new QCheckBox(caption));
    column->addWidget(new QPushButton("Save"));
    form.resize(form.minimumSizeHint());
    form.show();
    EXPECT_EQ(ko::layoutFaults(form), std::vector<std::string>());
    // squeezed below what its layout takes, its boxes are cut
    form.setMinimumSize(0, 0);
    // A resize is held to the widget's minimum size, which the layout had raised; only with that
    // cleared can 40x30 take effect.
    form.resize(40, 30);
    EXPECT_FALSE(ko::layoutFaults(form).empty());
}
