#include "devices/gui/laser_sort_calib.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>

#include "gui/cp1252.h"

namespace {

QFont tahoma(int pixels) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

TfmLaserSortCalib::TfmLaserSortCalib(ko::TLaserSortCalib& state)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_state(state) {
    setObjectName(QStringLiteral("fmLaserSortCalib"));
    setWindowTitle(QStringLiteral("fmLaserSortCalib"));
    setFixedSize(348, 107);
    setFont(tahoma(11));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    Notebook1 = new QStackedWidget(this);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    Notebook1->setGeometry(0, 0, 348, 107);
    for (int32_t page = 0; page < 4; ++page) {
        auto* p = new QWidget;
        p->setObjectName(QString::fromLatin1(ko::TLaserSortCalib::pageCaption(page)));
        const bool zone = page >= 2;
        for (int32_t line = 0; line < 2; ++line) {
            const std::string text = ko::TLaserSortCalib::pageLine(page, line);
            if (text.empty()) continue;
            auto* label = new QLabel(ko::fromCp1252(text), p);
            label->setFont(tahoma(16));
            label->move(zone ? 40 : 24, zone ? 40 : 35 + 25 * line);
            label->adjustSize();
        }
        Notebook1->addWidget(p);
    }
    lbMessage = new QLabel(this);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setGeometry(8, 86, 332, 18);
    lbMessage->setStyleSheet(QStringLiteral("color: #c00000"));
    follow();
}

TfmLaserSortCalib::~TfmLaserSortCalib() = default;

void TfmLaserSortCalib::follow() {
    m_updating = true;
    lbMessage->setText(ko::fromCp1252(m_state.message()));
    lbMessage->setVisible(!m_state.message().empty());
    if (!m_state.isVisible()) {
        hide();
    } else {
        Notebook1->setCurrentIndex(m_state.page());
        if (m_state.step() == 1 || !isVisible()) {
            // at the lower left of the screen, clear of the live picture
            const QScreen* screen = QGuiApplication::primaryScreen();
            const int screenHeight = screen ? screen->geometry().height() : 768;
            move(40, screenHeight - height() - 80);
        }
        show();
    }
    m_updating = false;
}

void TfmLaserSortCalib::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!m_updating) m_state.hide();
}

void TfmLaserSortCalib::install() {
    ko::TLaserSortCalib::setWindowMaker(
        [](ko::TLaserSortCalib& state) { return std::make_unique<TfmLaserSortCalib>(state); });
}
