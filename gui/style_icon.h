// A style's standard icon that reads its picture files when it is first
// drawn or measured in pixels. QStyle::standardIcon decodes every size of the
// picture at once; the buttons of pages that are not shown yet, and of a
// window that closes before it is drawn, never need them.
#pragma once

#include <QIcon>
#include <QStyle>

class QWidget;

namespace ko {

// The icon `widget`'s style gives for `pixmap`, made when first needed.
QIcon styleIcon(const QWidget* widget, QStyle::StandardPixmap pixmap);

}  // namespace ko
