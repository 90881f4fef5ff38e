// The snapshot window offscreen: stays on top, "Save" through the file
// dialog into a BMP file that PIL reads, "Export" into the frame file and
// its table, the question before a file is replaced, Cancel frees it.
#include "app/gui/snapshot_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <filesystem>
#include <memory>

#include "base/tests/python_util.h"
#include "base/tests/test_util.h"
#include "gui/tests/modal.h"

using verdilux::TfmSnapshot;

namespace snapshotform_test {

std::unique_ptr<ko::TPaletteList> paletteList() {
    auto list = std::make_unique<ko::TPaletteList>();
    for (int i = 0; i < 2; ++i) {
        auto* p = new ko::TFalseColor;
        p->setName(i ? "green" : "fluo");
        p->setKey(1, i ? 0x00FF00 : 0xFF0000);
        p->update();
        list->append(p);
    }
    return list;
}

// A 512 x 512 12-bit ramp, shown as the live page shows a snapshot.
TfmSnapshot* openWindow(ko::TPaletteList* list) {
    auto* form = new TfmSnapshot(nullptr, list);
    ko::TFrameData frame(512, 512, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(frame.pixels());
    for (int64_t i = 0; i < frame.pixelCount(); ++i) p[i] = uint16_t((i % 512) * 8);
    form->setPalette(0);
    form->setFrame(ko::CAMERA_RESOLUTION());
    form->setRange(0, 4095);
    form->updatePalette();
    form->showFrame(frame, false, false);
    form->FrView()->setZoom(200);
    form->show();
    return form;
}

// Frees a window a failed check left open at the test's end, before the
// palettes it paints with go.
struct WindowGuard {
    QPointer<TfmSnapshot>& form;
    ~WindowGuard() { delete form.data(); }
};

// Answers the next file dialog with `path`.
void chooseFile(const std::string& path, std::function<void()> then = nullptr) {
    onNextModal([path, then](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        if (then) then();
        files->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(files)->accept();
    });
}

}  // namespace snapshotform_test

TEST(SnapshotForm, SaveAndExportThroughTheirDialogs) {
    vxtest::TempDir dir;
    auto list = snapshotform_test::paletteList();
    QPointer<TfmSnapshot> form = snapshotform_test::openWindow(list.get());
    snapshotform_test::WindowGuard guard{form};
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->FrView()->panelText(0), "Zoom 200%");

    snapshotform_test::chooseFile(dir / "picture");
    form->findChild<QAbstractButton*>("btSave")->click();
    EXPECT_EQ(vxtest::runPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                "print(im.format, im.size, im.mode)",
                                {dir / "picture.bmp"}),
              "BMP (1124, 1024) RGB\n");

    snapshotform_test::chooseFile(dir / "raw");
    form->findChild<QAbstractButton*>("BitBtn1")->click();
    EXPECT_EQ(std::filesystem::file_size(dir / "raw.vximg"), 16u + 512 * 512 * 2);
    const std::string table = vxtest::readFile(dir / "raw.txt");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4096);
    EXPECT_EQ(table.substr(table.size() - 18), "4095\t4095.000000\r\n");

    // Again: the frame file exists, and No keeps both files.
    std::filesystem::remove(dir / "raw.txt");
    std::string question;
    onNextModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        onNextModal(
            [&](QWidget* box) {
                auto* m = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(m, nullptr);
                question = m->text().toStdString();
                m->button(QMessageBox::No)->click();
            },
            files);
        files->selectFile(QString::fromStdString(dir / "raw.vximg"));
        static_cast<QDialog*>(files)->accept();
    });
    form->findChild<QAbstractButton*>("BitBtn1")->click();
    EXPECT_NE(question.find("raw.vximg \nalready exists."), std::string::npos) << question;
    EXPECT_FALSE(std::filesystem::exists(dir / "raw.txt"));

    form->findChild<QAbstractButton*>("btCancel")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull()) << "closing frees the window";
}

// "Save" and "Export" into a folder that is not there: the box says why,
// one ERROR line names the button and the reason, and the window stays.
TEST(SnapshotForm, AFailedSaveIsShownAndLoggedOnceAndTheWindowStays) {
    vxtest::TempDir dir;
    auto list = snapshotform_test::paletteList();
    QPointer<TfmSnapshot> form = snapshotform_test::openWindow(list.get());
    snapshotform_test::WindowGuard guard{form};
    for (const auto& [button, file] : {std::pair{"btSave", "x.bmp"}, {"BitBtn1", "x.vximg"}}) {
        vxtest::LogCapture log;
        QString error;
        answerFileThenError(QString::fromStdString(dir / "missing/folder/" + file), error);
        form->findChild<QAbstractButton*>(button)->click();
        EXPECT_NE(error.indexOf(QString::fromLatin1(file)), -1) << button << ": " << error.toStdString();
        EXPECT_EQ(log.countShown("TfmMain", std::string(button) + "Click -> ", error.toStdString(), ko::LOG_ERROR), 1)
            << button;
        EXPECT_EQ(log.errors(), 1) << button;
        EXPECT_TRUE(form->isVisible()) << button;
    }
}
