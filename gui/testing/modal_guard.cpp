#include "gui/testing/modal_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <algorithm>
#include <cstdint>

namespace vxtest {

namespace {

// How often the guard looks; the limit is measured to about this.
constexpr int kLookMs = 100;

// Ends the waits a test left behind, before the next test starts.
class TModalWaitsEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { endModalWaits(); }
};

}  // namespace

std::string describeModal(const QWidget* modal) {
    if (!modal) return "(none)";
    std::string text = modal->metaObject()->className();
    if (!modal->objectName().isEmpty()) text += " \"" + modal->objectName().toStdString() + "\"";
    text += " titled \"" + modal->windowTitle().toStdString() + "\"";
    if (const auto* box = qobject_cast<const QMessageBox*>(modal)) {
        text += " saying \"" + box->text().toStdString() + "\"";
        if (!box->informativeText().isEmpty()) text += " (" + box->informativeText().toStdString() + ")";
    }
    if (const auto* files = qobject_cast<const QFileDialog*>(modal))
        text += std::string(files->acceptMode() == QFileDialog::AcceptSave ? " to save" : " to open") + " in \"" +
                files->directory().absolutePath().toStdString() + "\"";
    return text;
}

QObject& modalWaits() {
    // with the application object: a test program has one for all its tests
    static QPointer<QObject> waits;
    if (!waits) waits = new QObject(qApp);
    return *waits;
}

void endModalWaits() {
    // a copy: each delete takes its child off the list
    const QObjectList waits = modalWaits().children();
    for (QObject* wait : waits) delete wait;
}

TModalGuard::TModalGuard(std::chrono::milliseconds limit) : m_limit(limit) {
    static bool listening = false;
    if (!listening) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TModalWaitsEnd);
        listening = true;
    }
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
    m_timer.start(int(std::clamp<int64_t>(limit.count() / 4, 1, kLookMs)));
}

TModalGuard::~TModalGuard() { forget(); }

bool TModalGuard::eventFilter(QObject* watched, QEvent* event) {
    // hidden, even between two looks: a window shown again stands anew
    if (watched == m_standing && event->type() == QEvent::Hide) forget();
    return false;
}

void TModalGuard::forget() {
    if (m_standing) m_standing->removeEventFilter(this);
    m_standing = nullptr;
}

void TModalGuard::look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        forget();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (modal != m_standing) {
        forget();
        m_standing = modal;
        modal->installEventFilter(this);
        m_since = now;
        return;
    }
    if (now - m_since < m_limit) return;
    ADD_FAILURE() << "a modal window stood unanswered for more than " << m_limit.count()
                  << " ms, and is closed now: " << describeModal(modal);
    // one that stays after the close is named again after another limit
    m_since = now;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

}  // namespace vxtest
