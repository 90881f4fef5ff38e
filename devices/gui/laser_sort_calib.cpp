/*
 * Shows the calibration state as a small window and tells the state when the operator closes it.
 * `follow` does the work: it takes over message, page and visibility from `m_state`, sizes the
 * window to its text, and writes the settings when the window goes from shown to hidden.
 * `m_updating` marks changes made by `follow` itself, so that `closeEvent` passes on only a close
 * that comes from elsewhere.
 */
#include "devices/gui/laser_sort_calib.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <algorithm>
#include <exception>

#include "base/logger.h"
#include "config/registry.h"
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
    setFont(tahoma(11));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    Notebook1 = new QStackedWidget(this);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    for (int32_t page = 0; page < 4; ++page) {
        auto* p = new QWidget;
        p->setObjectName(QString::fromLatin1(ko::TLaserSortCalib::pageCaption(page)));
        const bool zone = page >= 2;
        for (int32_t line = 0; line < 2; ++line) {
            const std::string text = ko::TLaserSortCalib::pageLine(page, line);
            if (text.empty()) continue;
            auto* label = new QLabel(ko::fromCp1252(text), p);
            label->setFont(tahoma(16));
            // The first two pages put their lines at y = 35 and 35 + 25 = 60; the other two start
            // at (40, 40).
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

void TfmLaserSortCalib::fitToText() {
    // 348 x 107 at least; wider and higher where the font's lines need it,
    // the message below the steps' lines
    int width = 348, linesBottom = 0;
    for (int page = 0; page < Notebook1->count(); ++page)
        for (const QLabel* label : Notebook1->widget(page)->findChildren<QLabel*>()) {
            // Leaves the same margin on the right as on the left: a label at x = 24 that is 350
            // wide ends at 374 and asks for 374 + 24 = 398.
            width = std::max(width, label->geometry().right() + 1 + label->x());
            linesBottom = std::max(linesBottom, label->geometry().bottom() + 1);
        }
    const int messageHeight = std::max(18, lbMessage->fontMetrics().height() + 2);
    // `isVisibleTo` tells whether the message would show along with its window, where `isVisible`
    // would be false as long as the window itself is hidden. `follow` therefore sets the label's
    // visibility before it calls this.
    if (lbMessage->isVisibleTo(this))
        width = std::max(width, lbMessage->fontMetrics().horizontalAdvance(lbMessage->text()) + 16);
    const int notebookHeight = std::max(86, linesBottom + 4);
    Notebook1->setGeometry(0, 0, width, notebookHeight);
    lbMessage->setGeometry(8, notebookHeight, width - 16, messageHeight);
    // With short texts this is 86 + 18 + 3 = 107, the minimum.
    setFixedSize(width, std::max(107, notebookHeight + messageHeight + 3));
}

TfmLaserSortCalib::~TfmLaserSortCalib() = default;

void TfmLaserSortCalib::flushSettings() {
    try {
        verdilux::TRegistry::instance().flush();
    } catch (const std::exception& e) {
        // held for the next flush and the program's end, which says it
        static ko::Logger log("TfmLaserSortCalib");
        log.error("flush -> %s", e.what());
    }
}

void TfmLaserSortCalib::follow() {
    m_updating = true;
    lbMessage->setText(ko::fromCp1252(m_state.message()));
    lbMessage->setVisible(!m_state.message().empty());
    fitToText();
    if (!m_state.isVisible()) {
        // Read before `hide`, so only a real change from shown to hidden writes the settings, not
        // the call in the constructor or a repeated one. Qt hides a window after its close event,
        // so a call made from `closeEvent` still finds it visible.
        const bool closing = isVisible();
        hide();
        // what the calibration set goes to the settings file as the window
        // goes (the calibration's end, or the operator's close), so it
        // survives a kill or any abnormal end
        if (closing) flushSettings();
    } else {
        Notebook1->setCurrentIndex(m_state.page());
        // Placed at step 1 or when it comes up; in later steps it stays where the operator dragged
        // it.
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
    // The window keeps a reference to the state, so the state must outlive it; the caller owns the
    // window.
    ko::TLaserSortCalib::setWindowMaker(
        [](ko::TLaserSortCalib& state) { return std::make_unique<TfmLaserSortCalib>(state); });
}
