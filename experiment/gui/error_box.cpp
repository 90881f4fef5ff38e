#include "experiment/gui/error_box.h"

#include <QPointer>

#include "base/error_show.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

void installErrorBox(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    const bool parented = parent != nullptr;
    setErrorShow([owner, parented](const std::string& text) {
        // a parent that is gone leaves the box without one
        ko::showError(parented ? owner.data() : nullptr, ko::fromCp1252(text));
    });
}

}  // namespace verdilux
