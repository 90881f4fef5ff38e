/*
 * Builds the dialog's widgets by hand and binds them to `m_view`, which holds the device state. A
 * pick in the list goes to the view through `selectPath`, a timer tick through `tick`. The view
 * answers through `onChanged`, and `showView` then copies its paths, selection and timer state
 * back into the widgets. The grid keeps no text of its own: each paint asks the view for the cell.
 * `done` and the destructor both close the view's query.
 */
#include "devices/gui/device_dlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include "base/factory.h"
#include "gui/command_failure.h"
#include "gui/cp1252.h"
#include "gui/draw_grid.h"

namespace {
constexpr int ROW_HEIGHT = 18;
// Two columns come to 2 * (145 + 1) + 8 = 300 pixels, which from x = 10 still fits the 314 pixel
// wide group box.
constexpr int COL_WIDTH = 145;
}  // namespace

TDeviceDlg::TDeviceDlg() {
    ko::setupForm(this, tr("Device Information"), 330, 410);
    GroupBox1 = new QGroupBox(tr("Information"), this);
    GroupBox1->setGeometry(8, 8, 314, 356);
    cbNameList = new QComboBox(GroupBox1);
    cbNameList->setObjectName(QStringLiteral("cbNameList"));
    cbNameList->setGeometry(10, 22, 294, 22);
    StringGrid = new TDrawGrid(GroupBox1);
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    StringGrid->setColCount(2);
    StringGrid->setRowCount(ko::TUsbInfoView::ROWS);
    StringGrid->setDefaultRowHeight(ROW_HEIGHT);
    StringGrid->setDefaultColWidth(COL_WIDTH);
    // room for every row and both columns, so no scroll bar comes up
    StringGrid->setGeometry(10, 52, 2 * (COL_WIDTH + 1) + 8, ko::TUsbInfoView::ROWS * (ROW_HEIGHT + 1) + 8);
    StringGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // a display only: no focus, no current cell
    StringGrid->setEnabled(false);
    StringGrid->OnDrawCell = [this](QPainter& painter, int col, int row, const QRect& cell, bool) {
        StringGridDrawCell(painter, col, row, cell);
    };
    btOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), tr("Ok"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(8, 376, 75, 25);
    btCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), tr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(127, 376, 75, 25);
    btHelp = new QPushButton(style()->standardIcon(QStyle::SP_DialogHelpButton), tr("&Help"), this);
    btHelp->setObjectName(QStringLiteral("btHelp"));
    btHelp->setGeometry(247, 376, 75, 25);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(ko::TUsbInfoView::TICK_MS);
    connect(btOk, &QPushButton::clicked, this, [this] { accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(cbNameList, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { cbNameListChange(index); });
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    m_view.onChanged = [this] { showView(); };
    // a failure met while following the list is shown once the change is over
    m_view.onError = [this](const std::string& text) {
        // The text is converted into a copy held by the lambda, as the reference may not outlive
        // this call. With `this` as the timer's context, a box still waiting when the dialog is
        // destroyed is dropped.
        const QString message = ko::fromCp1252(text);
        QTimer::singleShot(0, this, [this, message] { ko::showError(this, message); });
    };
    showView();
}

TDeviceDlg::~TDeviceDlg() {
    // The callbacks go first, so nothing the view does from here on, in `closeQuery` or in its own
    // destruction, can call `showView` or queue an error box on a dialog being torn down.
    m_view.onChanged = nullptr;
    m_view.onError = nullptr;
    m_view.closeQuery();
}

// A failure is reported here and goes no further, so `execute` still shows the dialog afterwards.
void TDeviceDlg::watchDeviceList() {
    try {
        m_view.watchDeviceList();
    } catch (const std::exception& e) {
        verdilux::reportCommandFailure(this, "watchDeviceList", e.what());
    }
}

void TDeviceDlg::done(int result) {
    m_view.closeQuery();
    // Stopped after `closeQuery`, because a change reported during it would run `showView`, which
    // can start the timer again.
    Timer->stop();
    QDialog::done(result);
}

void TDeviceDlg::cbNameListChange(int index) {
    verdilux::runCommand(this, "cbNameList", [this, index] { m_view.selectPath(index); });
}

void TDeviceDlg::TimerTimer() {
    if (m_view.tick()) StringGrid->viewport()->update();
    if (!m_view.timerRunning()) Timer->stop();
}

void TDeviceDlg::showView() {
    {
        // Without the blocker, clearing, filling and setting the index would emit
        // `currentIndexChanged` and come back through `cbNameListChange` as if the user had picked
        // a path.
        const QSignalBlocker quiet(cbNameList);
        cbNameList->clear();
        for (const std::string& path : m_view.paths()) cbNameList->addItem(ko::fromCp1252(path));
        cbNameList->setCurrentIndex(m_view.selectedIndex());
    }
    StringGrid->viewport()->update();
    if (m_view.timerRunning()) {
        // Starting a running QTimer begins its interval anew, so frequent changes would keep
        // pushing the next tick back.
        if (!Timer->isActive()) Timer->start();
    } else {
        Timer->stop();
    }
}

void TDeviceDlg::StringGridDrawCell(QPainter& painter, int col, int row, const QRect& cell) {
    // drawn as enabled: the grid is disabled only to keep focus and
    // selection off it
    const QPalette& colors = StringGrid->palette();
    painter.fillRect(cell, colors.color(QPalette::Active, QPalette::Base));
    painter.setPen(colors.color(QPalette::Active, QPalette::Text));
    const std::string& text = col == 0 ? m_view.label(row) : m_view.value(row);
    const int height = painter.fontMetrics().height();
    // Centres one text line in the cell: with rows 0 to 17 and a font height of 13, the top is 17
    // / 2 - 13 / 2 = 8 - 6 = 2.
    const int top = (cell.top() + cell.bottom()) / 2 - height / 2;
    painter.drawText(QRect(cell.left() + 5, top, cell.width() - 5, height), Qt::AlignLeft | Qt::AlignTop,
                     ko::fromCp1252(text));
}

namespace ko {

void TUsbDevicesDlg::setObject(TBase* object) { m_form->setDeviceList(checkedCast<TUsbDevices>(object)); }

TBase* TUsbDevicesDlg::getObject() { return m_form->view().selectedDevice(); }

bool TUsbDevicesDlg::execute() {
    m_form->watchDeviceList();
    return showModal();
}

void registerUsbDevicesDlg() { registerClass<TUsbDevicesDlg>("TUsbDevicesDlg"); }

}  // namespace ko
