/*
 * Runs the bad-pixel capture through the view and edits the palette list through a dialog found by
 * the list's class name.
 */
#include "app/setup_commands.h"

#include <memory>

#include "app/main_window.h"
#include "base/dialog.h"
#include "base/object.h"
#include "config/folders.h"
#include "devices/verdilux.h"
#include "imaging/palette.h"

namespace verdilux {

void TSetupCommands::badPixelCorrection() {
    if (!GetVerdilux()) return;
    m_view.setPage(pgLive, -1);
    m_view.runBadPixels();
}

bool TSetupCommands::editColors() {
    ko::TPaletteList* palettes = GetPalettes();
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(palettes)));
    if (!dialog) return false;
    dialog->setObject(palettes);
    if (!dialog->execute()) return false;
    const std::string path = folders().getColorsDir();
    // The edits are copied into the existing list, so pointers to it stay valid, and saving must
    // follow to write them.
    palettes->assign(*ko::checkedCast<ko::TPersist>(dialog->getObject()));
    palettes->saveTo(path);
    return true;
}

}  // namespace verdilux
