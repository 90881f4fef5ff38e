#include "app/gui/door_form.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace verdilux {

TfmDoor::TfmDoor(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("fmDoor");
    setWindowTitle("Warning");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    Label1 = new QLabel("Door Opened", this);
    Label1->setObjectName("Label1");
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(53);
    font.setBold(true);
    Label1->setFont(font);
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(red);
    Label1->setAlignment(Qt::AlignCenter);
    fitLabel();
}

void TfmDoor::fitLabel() {
    // 53 pixels high in the design's label and window (333 x 62 in 398 x
    // 131); where the machine's family draws the text taller or wider, both
    // grow by what it needs, the window about its centre
    const QSize label = QSize(333, 62).expandedTo(Label1->sizeHint());
    Label1->setGeometry(33, 34, label.width(), label.height());
    const QPoint centre = geometry().center();
    setFixedSize(398 + label.width() - 333, 131 + label.height() - 62);
    if (isVisible()) move(centre - rect().center());
}

void TfmDoor::showState(const std::string& label, bool visible) {
    Label1->setText(QString::fromStdString(label));
    fitLabel();
    if (visible && !isVisible()) {
        // centred on the main window (the active one), else on the screen
        const QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        const QRect area = over ? over->frameGeometry()
                                : (screen() ? screen()->availableGeometry() : QRect(0, 0, width(), height()));
        move(area.center() - rect().center());
    }
    setVisible(visible);
}

void TfmDoor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(rect().adjusted(8, 8, -8, -8), 12, 12);
}

}  // namespace verdilux
