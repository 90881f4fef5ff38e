#include "app/gui/door_form.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace verdilux {

TfmDoor::TfmDoor(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("fmDoor");
    setWindowTitle("Warning");
    setFixedSize(398, 131);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    Label1 = new QLabel("Door Opened", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(33, 34, 333, 62);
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
    // 53 pixels high, smaller where the machine's font runs wider than the
    // label (fonts without Arial's narrow letters)
    QFont font = Label1->font();
    font.setPixelSize(53);
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(Label1->text()) > Label1->width())
        font.setPixelSize(font.pixelSize() - 1);
    Label1->setFont(font);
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
    painter.drawRoundedRect(QRect(8, 8, 382, 115), 12, 12);
}

}  // namespace verdilux
