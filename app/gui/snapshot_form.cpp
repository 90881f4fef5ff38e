/*
 * Lays out the picture, the palette bar and a strip of buttons, and passes the button clicks to
 * TSnapshotWindow. That object gets this dialog as its TSnapshotAsk, through which it can ask for
 * file names and confirmation and have a bitmap painted over with Qt text.
 */
#include "app/gui/snapshot_form.h"

#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include "app/gui/window_command.h"
#include "gui/cp1252.h"
#include "gui/file_ask.h"
#include "gui/qt_canvas.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

// Holds the buttons' left margin of 14 and width of 75, which leaves 8 on the right.
constexpr int kPanelWidth = 97;

}  // namespace

TfmSnapshot::TfmSnapshot(QWidget* parent, ko::TPaletteList* palettes) : QDialog(parent) {
    setObjectName("SnapShot");
    setWindowTitle("SnapShot");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // Closing deletes the dialog, so it must be created with new, and callers must not use it
    // after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    m_view = new TFrViewWidget(this);
    m_bar = new TFrPaletteWidget(this, palettes);
    m_panel = new QWidget(this);
    m_panel->setObjectName("Panel1");
    auto button = [this](const char* name, const char* text, int y) {
        auto* b = new QPushButton(QString::fromLatin1(text), m_panel);
        b->setObjectName(name);
        // Otherwise Return in the dialog could press one of these buttons.
        b->setAutoDefault(false);
        b->setGeometry(14, y, 75, 25);
        return b;
    };
    connectCommand(button("btSave", "Save", 16), &QPushButton::clicked, this, [this] { btSaveClick(); });
    connectCommand(button("BitBtn1", "Export", 55), &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connectCommand(button("btCancel", "Cancel", 135), &QPushButton::clicked, this, [this] { btCancelClick(); });
    // Made after the view and the bar, because it is given references to both.
    m_window = std::make_unique<TSnapshotWindow>(*m_view, *m_bar, static_cast<TSnapshotAsk&>(*this));
    resize(726, 626);
}

// Ends the window logic while the view and bar it was given still exist; QDialog's destructor
// deletes them later.
TfmSnapshot::~TfmSnapshot() { m_window.reset(); }

void TfmSnapshot::resizeEvent(QResizeEvent*) {
    // The buttons outermost, the palette bar beside the picture.
    const int w = width();
    const int h = height();
    m_panel->setGeometry(w - kPanelWidth, 0, kPanelWidth, h);
    // The bar keeps its own width and the picture gets the rest. With a width of 726 and a bar of
    // 60, the picture takes 726 - 97 - 60 = 569; a narrower window stops at 0.
    const int barWidth = m_bar->width();
    m_bar->setGeometry(w - kPanelWidth - barWidth, 0, barWidth, h);
    m_view->setGeometry(0, 0, std::max(0, w - kPanelWidth - barWidth), h);
}

void TfmSnapshot::btSaveClick() { m_window->save(); }

void TfmSnapshot::BitBtn1Click() { m_window->exportRaw(); }

// The snapshot window asks before it replaces a file.
bool TfmSnapshot::choosePictureFile(std::string& path) {
    return askFile(this, {QStringLiteral("Save Picture"), {QStringLiteral("Bitmaps (*.bmp)")}, QStringLiteral("bmp"), true, {}, {}, true},
                   path);
}

bool TfmSnapshot::chooseRawFile(std::string& path) {
    return askFile(this, {QStringLiteral("Export"), {QStringLiteral("[*.vximg] (*.vximg)")}, QStringLiteral("vximg"), true, {}, {}, true},
                   path);
}

// Any answer but Yes, closing the box included, counts as no.
bool TfmSnapshot::askYesNo(const std::string& text) {
    return QMessageBox::warning(this, QString(), ko::fromCp1252(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TfmSnapshot::paintOver(TBitmap24& bitmap, const std::function<void(ko::TCanvas&)>& paint) {
    // Through a QPainter, for the axis' real text.
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
    for (int32_t y = 0; y < bitmap.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const ko::RGB_PIXEL* src = &bitmap.at(0, y);
        for (int32_t x = 0; x < bitmap.width; ++x) line[x] = qRgb(src[x].red, src[x].green, src[x].blue);
    }
    {
        // The painter must end before the pixels are read back, hence the inner scope.
        QPainter painter(&image);
        ko::TQtCanvas canvas(painter);
        paint(canvas);
    }
    // Copies the whole image back by channel; pixels the paint left alone return unchanged.
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < bitmap.width; ++x)
            out[x] = ko::RGB_PIXEL(uint8_t(qRed(line[x])), uint8_t(qGreen(line[x])), uint8_t(qBlue(line[x])));
    }
}

}  // namespace verdilux
