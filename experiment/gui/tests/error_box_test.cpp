#include "experiment/gui/error_box.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <atomic>
#include <thread>

#include "base/sync.h"
#include "base/error_show.h"
#include "gui/tests/modal.h"

namespace {

// A computing thread shows the box on the main thread and waits until it
// is closed.
TEST(ErrorBox, AWorkerWaitsForTheBoxOnTheMainThread) {
    ko::initSync();
    verdilux::installErrorBox(nullptr);
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    onNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        box->accept();
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        verdilux::ErrorShow("Error on evaluate term\nFvLFm = (Fm-Fo)/Fm\nno F\xE9");
        done = true;
    });
    while (!done) {
        ko::pumpSyncRequests(10);
        QApplication::processEvents();
    }
    worker.join();
    EXPECT_EQ(text, QString::fromUtf8("Error on evaluate term\nFvLFm = (Fm-Fo)/Fm\nno F\u00e9"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    verdilux::setErrorShow(nullptr);
    ko::doneSync();
}

}  // namespace
