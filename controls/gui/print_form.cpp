/*
 * Draws one page through a handler that the caller supplies, first into an image for the preview
 * and then, on request, onto the printer. The caller sets the handler, calls preview and runs the
 * dialog. Preview and print use the same handler with different canvases and rectangles, so the
 * handler must fit its drawing to the rectangle it is given. The printer is shared by default, so
 * settings made in one form carry over to the next.
 */
#include "controls/gui/print_form.h"

#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <cmath>
#include <exception>

#include "controls/print_layout.h"
#include "gui/command_failure.h"
#include "gui/cp1252.h"
#include "gui/qt_canvas.h"
#include "gui/qt_dialog.h"

namespace ko {

namespace {

int screenPpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, 96 dots per inch are assumed.
    return screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
}

}  // namespace

QPrinter& globalPrinter() {
    // The lambda runs once, on the first call. The printer is held by pointer and not deleted
    // here, so no static destructor touches it after the application object is gone.
    static QPrinter* printer = [] {
        auto* p = new QPrinter(QPrinter::HighResolution);
        if (QPrinterInfo::availablePrinterNames().isEmpty()) {
            p->setOutputFormat(QPrinter::PdfFormat);
            QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            // The documents location can come back empty; the home folder then takes its place.
            if (folder.isEmpty()) folder = QDir::homePath();
            p->setOutputFileName(QDir(folder).filePath(QStringLiteral("chart.pdf")));
        }
        return p;
    }();
    return *printer;
}

TPrintForm::TPrintForm(QWidget* parent, QPrinter* printer_)
    : QDialog(parent), printer(printer_ ? printer_ : &globalPrinter()) {
    setObjectName(QStringLiteral("PrintForm"));
    resize(654, 468);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    setupBtn = new QPushButton(QStringLiteral("Setup"), Panel1);
    setupBtn->setObjectName(QStringLiteral("setupBtn"));
    setupBtn->setGeometry(8, 17, 75, 25);
    Button1 = new QPushButton(QStringLiteral("Print"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(89, 17, 75, 25);
    PreviewImg = new QLabel(this);
    PreviewImg->setObjectName(QStringLiteral("PreviewImg"));
    PreviewImg->setScaledContents(true);
    PreviewImg->setFrameStyle(QFrame::Box | QFrame::Plain);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(setupBtn, &QPushButton::clicked, this, [this] { setupBtnClick(); });
    // This changes the printer passed in, so a shared one stays landscape after the form closes.
    printer->setPageOrientation(QPageLayout::Landscape);
    setCaption();
}

void TPrintForm::setCaption() {
    QString name = printer->printerName();
    // A printer set to write a file may have no name, so the file name stands in. Button1Click
    // cuts the name out of this title again, so the two must change together.
    if (name.isEmpty()) name = printer->outputFileName();
    setWindowTitle(QStringLiteral("Print (") + name + QStringLiteral(")"));
}

void TPrintForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Panel1->setGeometry(0, 0, width(), 57);
    // At the starting size of 654 x 468 the preview gets 640 x 400 below the panel.
    PreviewImg->setGeometry(8, 63, width() - 14, height() - 68);
}

void TPrintForm::preview() {
    const TPoint size = previewSize(printer->width(), printer->height(), printer->logicalDpiX(), screenPpi());
    // At least one pixel each way, since a QImage of zero size is null and cannot be painted on.
    m_preview = QImage(std::max(size.x, 1), std::max(size.y, 1), QImage::Format_RGB32);
    // The preview is a bitmap of the screen's resolution (device scale 1).
    const int dotsPerMeter = int(std::lround(screenPpi() / 0.0254));
    // Dots per inch divided by 0.0254 m: 96 gives 3780.
    m_preview.setDotsPerMeterX(dotsPerMeter);
    m_preview.setDotsPerMeterY(dotsPerMeter);
    m_preview.fill(Qt::white);
    // Without a handler the page stays white.
    if (paintHandler) {
        QPainter painter(&m_preview);
        TQtCanvas canvas(painter);
        paintHandler(canvas, Rect(0, 0, m_preview.width(), m_preview.height()));
    }
    PreviewImg->setPixmap(QPixmap::fromImage(m_preview));
}

bool TPrintForm::Button1Click() {
    QPainter painter;
    // Starting can fail, for example when the output file cannot be written; nothing has been
    // drawn then.
    if (!painter.begin(printer)) {
        verdilux::reportCommandFailure(this, "Button1Click",
                                       cp1252Lossy(QStringLiteral("Cannot print on ") + windowTitle().mid(7).chopped(1)));
        return false;
    }
    try {
        TQtCanvas canvas(painter);
        if (paintHandler) paintHandler(canvas, printRect(printer->width(), printer->height()));
    } catch (const std::exception& e) {
        // Ends the job before the error box opens, so the printer is not held while the box waits.
        painter.end();
        verdilux::reportCommandFailure(this, "Button1Click", e.what());
        return false;
    }
    // The result of ending the job is the result of the print.
    return painter.end();
}

void TPrintForm::setupBtnClick() {
    QPrintDialog dialog(printer, this);
    dialog.exec();
    // Another printer or output file may have been chosen in the dialog.
    setCaption();
}

}  // namespace ko
