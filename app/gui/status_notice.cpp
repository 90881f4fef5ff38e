#include "app/gui/status_notice.h"

#include <QResizeEvent>

namespace verdilux {

TStatusNotice::TStatusNotice(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // as wide as the bar lets it be; as high as its lines at that width
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize TStatusNotice::sizeHint() const {
    // The bar's layout takes its height from the text wrapped at the width
    // of the hint: a word-wrapped label's own is that of a narrow column of
    // many lines. Until the bar gives it its width, the label's own stands:
    // the resize that follows asks again.
    if (width() <= 0) return QLabel::sizeHint();
    return {width(), heightForWidth(width())};
}

QSize TStatusNotice::minimumSizeHint() const {
    // as narrow as a label may be, as high as the text at the width it has
    QSize least = QLabel::minimumSizeHint();
    if (width() > 0) least.setHeight(heightForWidth(width()));
    return least;
}

void TStatusNotice::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // another width wraps the text into another count of lines
    if (event->size().width() != event->oldSize().width() &&
        heightForWidth(event->size().width()) != event->size().height())
        updateGeometry();
}

}  // namespace verdilux
