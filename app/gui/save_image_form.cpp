/*
 * Shows a picture beside its palette bar and saves the two as one bitmap. The view and the palette
 * widget hold pointers to each other, set in the constructor. A click on Save runs ButtonSaveClick
 * inside runCommand: it gathers the picture and its ratios from the view and the colours and
 * limits from the palette, composes the image, asks for a path through askFileFor and writes the
 * file.
 */
#include "app/gui/save_image_form.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/analysis/save_image.h"
#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/window_command.h"
#include "experiment/bmp_file.h"
#include "gui/qt_dialog.h"

namespace verdilux {

TFormSaveImage::TFormSaveImage(QWidget* parent, ko::TPaletteList* palettes) : QDialog(parent) {
    ko::setupForm(this, QStringLiteral("Save Image"), 702, 567);
    setObjectName(QStringLiteral("TFormSaveImage"));
    auto* layout = new QHBoxLayout(this);
    auto* panel1 = new QWidget(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFixedWidth(611);
    auto* picture = new QHBoxLayout(panel1);
    picture->setContentsMargins(0, 0, 0, 0);
    FrView = new TFrViewWidget(panel1);
    FrView->setObjectName(QStringLiteral("FrView"));
    FrPalette = new TFrPaletteWidget(panel1, palettes);
    FrPalette->setObjectName(QStringLiteral("FrPalette"));
    picture->addWidget(FrView, 1);
    picture->addWidget(FrPalette);
    // Both pointers are set before fillMenu runs, so whatever it reaches through them is already
    // in place.
    FrView->palette = FrPalette;
    FrPalette->view = FrView;
    FrPalette->fillMenu();
    layout->addWidget(panel1);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    ButtonSave = new QPushButton(QStringLiteral("Save"), this);
    ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    buttons->addWidget(ButtonSave);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    // The default asks with a file dialog. ButtonSaveClick gets its path only through this member,
    // so a caller can put in a function that supplies one without a dialog.
    askFileFor = [this](const TFileAsk& ask, std::string& path) { return askFile(this, ask, path); };
    connectCommand(ButtonSave, &QPushButton::clicked, this, [this] {
        // the window closes after the save, a failed one too (the box said why)
        runCommand(this, "ButtonSave", [this] { ButtonSaveClick(); });
        // A cancelled file dialog ends here as well, because ButtonSaveClick then simply returns.
        accept();
    });
    connectCommand(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The image is complete before the file dialog opens, so it shows the view as it was at the click.
// An exception from composing or writing leaves this method and ends up in the runCommand call
// around it.
void TFormSaveImage::ButtonSaveClick() {
    const TViewGeometry g = FrView->getGeometry();
    const TBitmap24 image =
        composeSavedImage(FrView->bitmap(), g.xRatio, g.yRatio, FrPalette->selectedPalette(), FrPalette->minimum(),
                          FrPalette->maximum());
    TFileAsk ask;
    ask.caption = QStringLiteral("Save Image");
    ask.filters = {QStringLiteral("Bitmaps (*.bmp)")};
    ask.suffix = QStringLiteral("bmp");
    ask.save = true;
    std::string path;
    if (!askFileFor(ask, path)) return;
    saveBmp(path, image);
}

}  // namespace verdilux
