// The notice of the main window's status bar: what the window says of an
// end that could not keep its work, of a Stop that dropped the frames and
// of a typed text that went to a recovery file.
// One line high while the text fits the bar's width, more only where it
// wraps: a word-wrapped label asks its layout for the height of a narrow
// column, which the status bar would take from the Live page's controls.
#pragma once

#include <QLabel>

namespace verdilux {

class TStatusNotice : public QLabel {
public:
    explicit TStatusNotice(QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace verdilux
