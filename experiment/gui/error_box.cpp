#include "experiment/gui/error_box.h"

#include <QPointer>

#include "base/error_show.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

void installErrorBox(QWidget* parent, std::function<bool(const std::string& text)> mayShow) {
    QPointer<QWidget> owner(parent);
    const bool parented = parent != nullptr;
    setErrorShow([owner, parented, mayShow = std::move(mayShow)](const std::string& text) {
        if (mayShow && !mayShow(text)) return;
        // a parent that is gone leaves the box without one
        ko::showError(parented ? owner.data() : nullptr, ko::fromCp1252(text));
    });
}

}  // namespace verdilux
