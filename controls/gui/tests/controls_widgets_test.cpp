/*
 * Drives the knob, the title grid and the print form with synthetic events and clicks, and judges
 * them by their state and by the pixels they paint. The printing tests send their output to PDF
 * files named in a temporary folder, and one of them reads its file back with the programs pdfinfo
 * and pdftoppm, which must be installed. Modal windows hold up the calling code, so the answer to
 * one is arranged before the call that opens it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QFile>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <stdexcept>

#include "base/tests/test_util.h"
#include "controls/chart_series.h"
#include "controls/gui/chart_demo.h"
#include "controls/gui/knob_widget.h"
#include "controls/gui/print_form.h"
#include "controls/gui/title_grid.h"
#include "gui/qt_canvas.h"
#include "gui/tests/modal.h"

using namespace ko;

namespace {

// Sends one wheel event at the point (50, 50) of the widget. A delta of 120 is one notch, positive
// away from the user. sendEvent delivers the event before it returns, so the caller can check the
// result at once.
void wheel(QWidget* w, int delta) {
    QWheelEvent event(QPointF(50, 50), w->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// Runs a program of the system (an outside tool); its output, or a failure.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // Fails for a program that cannot be started as well as for one that runs longer than 30
    // seconds. EXPECT lets the function go on, so the caller has to check the text it gets.
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString() << " did not run";
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace

TEST(KnobWidget, WheelAndDragTurnIt) {
    TKnobWidget knob;
    knob.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&knob));
    int changes = 0;
    knob.OnChange = [&](TKnob*) { ++changes; };
    wheel(&knob, -120);  // toward the user
    EXPECT_EQ(knob.Position, 1);
    EXPECT_EQ(changes, 1);
    // Each notch moves the turning angle by pi / 45, one position: two notches back lead from 1
    // through 0 to -1, so the range does not end at zero.
    wheel(&knob, 120);
    wheel(&knob, 120);
    EXPECT_EQ(knob.Position, -1);

    // A full circle clockwise: +90.
    knob.SetPosition(0);
    // SetPosition leaves the angles alone, and after the wheel they stand one step below zero.
    // Without this reset the circle would end at 89.
    knob.turnAngle = knob.baseAngle = 0;
    // A point on a circle of radius 40 around (50, 50), clockwise from three o'clock because y
    // grows downward: at(90) is (50, 90), straight below the centre.
    auto at = [](int deg) {
        const double a = deg * M_PI / 180;
        return QPoint(int(std::lround(50 + 40 * std::cos(a))), int(std::lround(50 + 40 * std::sin(a))));
    };
    QTest::mousePress(&knob, Qt::LeftButton, {}, at(0));
    // The knob adds up the turns between moves, so the circle is walked in small steps. A single
    // jump from 0 to 360 degrees would end on the same pixel and turn nothing. At 4 degrees a
    // position, 360 degrees make 90.
    for (int deg = 3; deg <= 360; deg += 3) QTest::mouseMove(&knob, at(deg));
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, at(360));
    EXPECT_EQ(knob.Position, 90);
    EXPECT_TRUE(knob.hasFocus());
    // The right button turns nothing.
    QTest::mousePress(&knob, Qt::RightButton, {}, at(0));
    QTest::mouseMove(&knob, at(90));
    QTest::mouseRelease(&knob, Qt::RightButton, {}, at(90));
    EXPECT_EQ(knob.Position, 90);
}

TEST(KnobWidget, DialOfAWideKnobIsCentred) {
    TKnobWidget knob;
    knob.resize(100, 60);
    // The dial takes the shorter side, 60, so it starts at (100 - 60) / 2 = 20 and ends before 80.
    // Row 30 passes through its middle, where the outline is widest.
    const QImage image = knob.grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < 100; ++x)
        if (fromQColor(image.pixelColor(x, 30)) == clBlack) {
            if (first < 0) first = x;
            last = x;
        }
    EXPECT_EQ(first, 20);
    EXPECT_NEAR(last, 79, 1);
    knob.setEnabled(false);
    const QImage disabled = knob.grab().toImage();
    EXPECT_EQ(fromQColor(disabled.pixelColor(20, 30)), clBtnShadow);
}

TEST(TitleGrid, TitlesInRowZeroThenTheOwnersDrawing) {
    TTitleGrid grid(nullptr);
    grid.resize(400, 120);
    grid.setDefaultColWidth(80);
    grid.setRowCount(3);
    grid.SetTitles({"Area", "WWWWWWWWWWWWWWWWWWWW", "Fm"});
    EXPECT_EQ(grid.colCount(), 3);
    std::vector<std::pair<int, int>> drawn;
    grid.OnDrawCell = [&](QPainter& painter, int col, int row, const QRect& cell, bool) {
        drawn.push_back({col, row});
        if (col == 2 && row == 0) painter.fillRect(cell, Qt::red);  // over the title
    };
    QImage image = grid.viewport()->grab().toImage();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::make_pair(0, 0)), drawn.end());
    // Title "Area" centred in its cell; the long title cut at its cell's edges.
    const QRect c0 = grid.cellRect(0, 0), c1 = grid.cellRect(1, 0), c2 = grid.cellRect(2, 0);
    // Start values outside the image: if no dark pixel is found, right stays below left and the
    // ASSERT stops the test before the middle is computed.
    int left = 1000, right = -1;
    for (int x = c0.left(); x <= c0.right(); ++x)
        for (int y = c0.top(); y <= c0.bottom(); ++y)
            if (image.pixelColor(x, y).lightness() < 128) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, left);
    EXPECT_NEAR((left + right) / 2.0, c0.center().x(), 2.5);
    int dark = 0;
    // A title wider than its cell gets a negative offset from centredText and begins left of the
    // cell, so dark pixels must show even two columns from the edge.
    for (int y = c1.top(); y <= c1.bottom(); ++y) dark += image.pixelColor(c1.left() + 2, y).lightness() < 128;
    EXPECT_GT(dark, 0);
    EXPECT_EQ(fromQColor(image.pixelColor(c2.center())), clRed);
    // Lines added to Titles count only after Update.
    grid.Titles.push_back("Fv/Fm");
    EXPECT_EQ(grid.colCount(), 3);
    grid.Update();
    EXPECT_EQ(grid.colCount(), 4);
    // Forgets the cells of the first paint, so that only the new one counts. Four columns of 80
    // take 320 of the 400 pixels, which keeps the added column in view.
    drawn.clear();
    grid.viewport()->grab();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::make_pair(3, 0)), drawn.end());
}

TEST(PrintForm, ChartPrintsToALandscapePdfPage) {
    vxtest::TempDir dir;
    const QString pdf = QString::fromStdString(dir / "kinetics.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);

    // Declared before the form and therefore destroyed after it: the form's handler holds a
    // reference to the demo.
    TChartDemo demo;
    TPrintForm form(nullptr, &printer);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Print (") + pdf + ")");
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    form.paintHandler = [&](TCanvas& canvas, const TRect& rect) { demo.kinetics->pprint(canvas, rect); };
    form.preview();
    // An integer quotient, as in previewSize: at 1200 dots per inch, 1200 / 96 gives 12 and not
    // 12.5.
    const int sp = printer.logicalDpiX() / 96;
    EXPECT_EQ(form.previewImage().width(), printer.width() / sp);
    EXPECT_EQ(form.previewImage().height(), printer.height() / sp);
    EXPECT_GT(form.previewImage().width(), form.previewImage().height());
    // The preview holds the chart: red and blue series, silver grid.
    const QImage& p = form.previewImage();
    int red = 0, silver = 0;
    for (int y = 0; y < p.height(); y += 1)
        for (int x = 0; x < p.width(); x += 1) {
            const TColor c = fromQColor(p.pixelColor(x, y));
            // Each comparison adds 0 or 1. The colour must match exactly, so blended pixels are
            // not counted.
            red += c == clRed;
            silver += c == clSilver;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(silver, 200);
    // An ASSERT, because all that follows reads the file written here.
    ASSERT_TRUE(form.Button1Click());

    const QString info = run("pdfinfo", {pdf});
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble());
    // The line end after the 1 keeps a count such as 12 from matching.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));

    // With -singlefile the picture is named page.png, without a page number, and the next line
    // relies on that name.
    run("pdftoppm", {"-r", "50", "-png", "-singlefile", pdf, QString::fromStdString(dir / "page")});
    QImage page(QString::fromStdString(dir / "page.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.width(), page.height());
    int coloured = 0, dark = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // Ranges instead of exact colours, since at 50 dots per inch thin lines may blend with
            // the paper.
            coloured += c.red() > 150 && c.green() < 100 && c.blue() < 100;
            dark += c.lightness() < 60;
        }
    EXPECT_GT(coloured, 20);  // the red series
    EXPECT_GT(dark, 200);     // frame, ticks, labels
}

TEST(PrintForm, ChartPrintOpensThePreviewModally) {
    vxtest::TempDir dir;
    const QString pdf = QString::fromStdString(dir / "print.pdf");
    // print() below takes no printer, so its output is directed to the file through the shared
    // one.
    globalPrinter().setOutputFormat(QPrinter::PdfFormat);
    globalPrinter().setOutputFileName(pdf);
    TChartDemo demo;
    bool seen = false;
    // Set before print(), which does not return while the form is open. A failed ASSERT in here
    // leaves only the lambda, so seen tells the test itself whether the right form came up.
    onNextModal([&](QWidget* modal) {
        auto* form = dynamic_cast<TPrintForm*>(modal);
        ASSERT_NE(form, nullptr);
        seen = true;
        EXPECT_FALSE(form->previewImage().isNull());
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->close();
    });
    demo.kinetics->print();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(QFile::exists(pdf));
}

// A print that fails is told, and logged once: a PDF file in a folder that
// is not there, and a chart whose painting fails.
TEST(PrintForm, AFailedPrintIsShownAndLoggedOnce) {
    vxtest::TempDir dir;
    const QString missing = QString::fromStdString(dir / "missing/kinetics.pdf");
    const QString pdf = QString::fromStdString(dir / "kinetics.pdf");
    const struct {
        const char* what;
        QString file;
        bool paintFails;
        QString shown;
    } cases[] = {
        {"no folder", missing, false, QStringLiteral("Cannot print on ") + missing},
        {"painting fails", pdf, true, QStringLiteral("no data to print")},
    };
    for (const auto& c : cases) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(c.file);
        TPrintForm form(nullptr, &printer);
        // In the first case the painting succeeds and draws nothing, so only the file can make the
        // print fail.
        form.paintHandler = [&c](TCanvas&, const TRect&) {
            if (c.paintFails) throw std::runtime_error("no data to print");
        };
        vxtest::LogCapture log;
        QString error;
        // Arranged before the click, since the click brings up the message box whose text is to
        // land in error.
        answerNextBox(error);
        form.Button1->click();
        EXPECT_EQ(error, c.shown) << c.what;
        EXPECT_EQ(log.count("TfmMain", "Button1Click -> " + c.shown.toStdString(), ko::LOG_ERROR), 1) << c.what;
        // The check above finds the expected line exactly once; this one rules out a further error
        // in other words.
        EXPECT_EQ(log.errors(), 1) << c.what;
    }
}
