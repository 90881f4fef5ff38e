// "Save Image": the Result page's current picture in a window of its own,
// with its palette bar; "Save" writes picture, colour bar and value axis as
// one bitmap file (app/analysis/save_image.h).
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "gui/file_ask.h"
#include "imaging/palette.h"

class QPushButton;

namespace verdilux {

class TFrPaletteWidget;
class TFrViewWidget;

class TFormSaveImage : public QDialog {
public:
    TFormSaveImage(QWidget* parent, ko::TPaletteList* palettes);

    // Composes the bitmap and, when a file is chosen, writes it; the window
    // then closes either way. Raises when the file cannot be written.
    void ButtonSaveClick();

    TFrViewWidget* FrView;
    TFrPaletteWidget* FrPalette;
    QPushButton* ButtonSave;
    QPushButton* ButtonCancel;
    std::function<bool(const TFileAsk& ask, std::string& path)> askFileFor;
};

}  // namespace verdilux
