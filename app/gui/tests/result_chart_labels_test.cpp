// The Result page's charts in the main window at 1280 x 1024 and 1600 x
// 1000: every text a paint of the kinetics and the histogram chart draws
// (tick labels, titles, legend) stands whole inside its chart, with ranges
// whose labels are the widest a measurement gives: the kinetics up to 4100,
// four light signals stacked on the right axis up to 2200, a 12-bit
// picture's histogram of 12000 pixels a bar. The texts are taken through
// the canvas as the chart paints, measured and drawn with the real metrics
// of each sans-serif family the layout tests show the forms in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTabWidget>
#include <string>
#include <vector>

#include "app/gui/analyse_tab.h"
#include "app/gui/tests/window_suite.h"
#include "app/main_window.h"
#include "controls/gui/tests/chart_texts.h"

using namespace verdilux;

namespace {

class ResultChartLabels : public vxtest::WindowSuite, public ::testing::WithParamInterface<const char*> {};

void settle() {
    for (int round = 0; round < 16; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

bool holds(const std::vector<ko::TAxisLabel>& texts, const std::string& text) {
    for (const ko::TAxisLabel& t : texts)
        if (t.text == text) return true;
    return false;
}

std::string joined(const std::vector<ko::TAxisLabel>& texts) {
    std::string out;
    for (const ko::TAxisLabel& t : texts) out += " \"" + t.text + "\"";
    return out;
}

}  // namespace

TEST_P(ResultChartLabels, EveryLabelOfBothChartsIsWholeAt1280And1600) {
    const QString family = QString::fromLatin1(GetParam());
    ASSERT_TRUE(QFontDatabase::hasFamily(family)) << GetParam() << " is not installed (scripts/setup installs it)";
    // (a family two foundries make is named with its foundry: "Nimbus Sans [urw]")
    ASSERT_EQ(QFontInfo(QFont(family)).family().section(QStringLiteral(" ["), 0, 0), family);
    auto window = started();
    window->setPage(pgResult);
    auto* result = dynamic_cast<TAnalyseTab*>(window->tab(pgResult));
    ASSERT_NE(result, nullptr);
    auto* sheets = result->findChild<QTabWidget*>(QStringLiteral("pgResult"));
    ASSERT_NE(sheets, nullptr);
    TKineticsChart& kinetics = result->kinetics();
    THistogramChart& histogram = result->histogramBars();
    for (const QSize size : {QSize(1280, 1024), QSize(1600, 1000)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        window->resize(size);
        settle();
        // the kinetics chart on "Graph"
        sheets->setCurrentWidget(result->kineticsChart()->parentWidget());
        settle();
        kinetics.kineticsAxis.minValue = 0, kinetics.kineticsAxis.maxValue = 4100;
        kinetics.signalAxis.minValue = 0, kinetics.signalAxis.maxValue = 2200;
        kinetics.timeAxis.minValue = 0, kinetics.timeAxis.maxValue = 120;
        ko::TVxChartWidget& k = *result->kineticsChart();
        ASSERT_TRUE(k.isVisible());
        const std::vector<ko::TAxisLabel> kineticsTexts = vxtest::drawnTexts(k, family);
        EXPECT_TRUE(holds(kineticsTexts, "4000") && holds(kineticsTexts, "2000") && holds(kineticsTexts, "120"))
            << "the left, right and bottom axes are labelled:" << joined(kineticsTexts);
        EXPECT_EQ(vxtest::textsNotWhole(k, kineticsTexts), std::vector<std::string>()) << "kinetics chart";

        // the histogram chart on "Histogram"
        sheets->setCurrentWidget(result->histogramChart()->parentWidget());
        settle();
        histogram.yAxis.minValue = -1200, histogram.yAxis.maxValue = 13200;
        histogram.xAxis.minValue = 195, histogram.xAxis.maxValue = 4095;
        ko::TVxChartWidget& h = *result->histogramChart();
        ASSERT_TRUE(h.isVisible());
        const std::vector<ko::TAxisLabel> histogramTexts = vxtest::drawnTexts(h, family);
        EXPECT_TRUE(holds(histogramTexts, "10000") && holds(histogramTexts, "4000"))
            << "the left and bottom axes are labelled:" << joined(histogramTexts);
        EXPECT_EQ(vxtest::textsNotWhole(h, histogramTexts), std::vector<std::string>()) << "histogram chart";
    }
}

// DejaVu Sans, Liberation Sans and Nimbus Sans, as the form layout test
// (form_layout_test.cpp) shows every form
INSTANTIATE_TEST_SUITE_P(InFamily, ResultChartLabels, ::testing::Values("DejaVu Sans", "Liberation Sans", "Nimbus Sans"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (*c != ' ') name += *c;
                             return name;
                         });
