// The Result page's charts in the main window at 1280 x 1024 and 1600 x
// 1000: every text a paint of the kinetics and the histogram chart draws
// (tick labels, titles, legend) stands whole inside its chart, with ranges
// whose labels are the widest a measurement gives: the kinetics up to 4100,
// four light signals stacked on the right axis up to 2200, a 12-bit
// picture's histogram of 12000 pixels a bar. The texts are taken through
// the canvas as the chart paints, measured and drawn with the real metrics
// of each sans-serif family the layout tests show the forms in; and the
// kinetics chart printed, its labels read back from the PDF.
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
#include "base/tests/test_util.h"
#include "controls/gui/print_form.h"
#include "controls/gui/tests/chart_texts.h"
#include "gui/tests/modal.h"

#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <QRegularExpression>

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

// The kinetics chart printed through the Graph sheet's "Print" button, from
// a small window: the paper's plot is taller than the screen's, so its left
// axis is labelled in finer steps with wider labels ("0.0035" where the
// screen shows "0.003"). Every label of the page, as the PDF holds it
// (pdftotext's word boxes), lies whole inside the chart's rectangle.
// (The canvas draws its texts in DejaVu Sans on paper and on the screen.)
class ResultChartPrint : public vxtest::WindowSuite {};

TEST_F(ResultChartPrint, APrintedKineticsChartKeepsEveryLabelWhole) {
    vxtest::TempDir dir;
    const std::string pdf = dir / "kinetics.pdf";
    QPrinter& printer = ko::globalPrinter();
    const QString oldFile = printer.outputFileName();
    const QPrinter::OutputFormat oldFormat = printer.outputFormat();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    vxtest::AtScopeEnd restore([&] {
        printer.setOutputFormat(oldFormat);
        printer.setOutputFileName(oldFile);
    });

    auto window = started();
    window->setPage(pgResult);
    auto* result = dynamic_cast<TAnalyseTab*>(window->tab(pgResult));
    ASSERT_NE(result, nullptr);
    auto* sheets = result->findChild<QTabWidget*>(QStringLiteral("pgResult"));
    ASSERT_NE(sheets, nullptr);
    window->resize(QSize(1024, 700));
    sheets->setCurrentWidget(result->kineticsChart()->parentWidget());
    settle();
    TKineticsChart& kinetics = result->kinetics();
    kinetics.kineticsAxis.minValue = 0, kinetics.kineticsAxis.maxValue = 0.0043;
    kinetics.signalAxis.minValue = 0, kinetics.signalAxis.maxValue = 2200;
    kinetics.timeAxis.minValue = 0, kinetics.timeAxis.maxValue = 1234;
    ko::TVxChartWidget& k = *result->kineticsChart();
    ASSERT_TRUE(k.isVisible());
    // the screen's paint: its labels fit its own room
    const std::vector<ko::TAxisLabel> screen = vxtest::drawnTexts(k);
    ASSERT_EQ(vxtest::textsNotWhole(k, screen), std::vector<std::string>()) << "on the screen";

    auto* print = result->findChild<QAbstractButton*>(QStringLiteral("SpeedButton1"));
    ASSERT_NE(print, nullptr);
    bool printed = false;
    onNextModal([&](QWidget* modal) {
        auto* form = dynamic_cast<ko::TPrintForm*>(modal);
        ASSERT_NE(form, nullptr);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        printed = true;
        form->close();
    });
    QTest::mouseClick(print, Qt::LeftButton);
    ASSERT_TRUE(printed);
    const std::string boxes = vxtest::shellRun("pdftotext -bbox '" + pdf + "' -");
    const QRegularExpressionMatch page =
        QRegularExpression(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"")).match(QString::fromStdString(boxes));
    ASSERT_TRUE(page.hasMatch()) << boxes;
    // the rectangle the chart is given on the page (ko::printRect), in the
    // PDF's points
    const QRectF paper = printer.pageLayout().paintRectPoints();
    const double in = 20.0 * 72.0 / printer.resolution();
    const QRectF area = paper.adjusted(in, in, -in, -in);
    ASSERT_EQ(page.captured(1).toDouble(), printer.pageLayout().fullRectPoints().width()) << boxes;
    std::vector<std::string> words, cut;
    QRegularExpression word(QStringLiteral(
        "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(QString::fromStdString(boxes)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const std::string text = m.captured(5).toStdString();
        words.push_back(text);
        if (m.captured(1).toDouble() < area.left() || m.captured(2).toDouble() < area.top() ||
            m.captured(3).toDouble() > area.right() || m.captured(4).toDouble() > area.bottom())
            cut.push_back(text + " at " + m.captured(1).toStdString() + ".." + m.captured(3).toStdString());
    }
    const auto has = [&](const char* text) { return std::find(words.begin(), words.end(), text) != words.end(); };
    EXPECT_TRUE(has("0.004")) << boxes;
    EXPECT_TRUE(has("2000")) << boxes;
    EXPECT_TRUE(has("1200")) << boxes;
    EXPECT_EQ(cut, std::vector<std::string>())
        << "the chart's rectangle: " << area.left() << ".." << area.right() << " x " << area.top() << ".." << area.bottom();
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
