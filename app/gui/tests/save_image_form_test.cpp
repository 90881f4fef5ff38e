// "Save Image" of the Result page: the picture is written where the
// operator chose, a file already there is replaced only after a Yes, and a
// save that fails is told.
#include "app/gui/save_image_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "app/gui/fr_view_widget.h"
#include "base/tests/test_util.h"
#include "gui/tests/modal.h"
#include "imaging/palette.h"

using namespace verdilux;

namespace saveimageform_test {

void addGrey(ko::TPaletteList& palettes) {
    auto* grey = new ko::TPalette;
    grey->setCount(4096);
    for (int32_t i = 0; i < 4096; ++i) grey->setColor(i, uint32_t((i / 16) * 0x010101));
    palettes.append(grey);
}

TEST(SaveImageForm, AFileThereIsReplacedOnlyAfterYes) {
    ko::TPaletteList palettes;
    addGrey(palettes);
    vxtest::TempDir folder;
    const std::string path = folder / "leaf.bmp";
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        std::ofstream(path) << "old";
        TFormSaveImage form(nullptr, &palettes);
        form.FrView->bitmap().setSize(8, 4);
        QString question;
        QObject scope;
        answerSave(QString::fromStdString(path), answer, question, scope);
        form.ButtonSaveClick();
        EXPECT_EQ(question.toStdString(), path + " \nalready exists.\nDo you want to replace it?");
        const std::string bytes = vxtest::readFile(path);
        if (answer == QMessageBox::No)
            EXPECT_EQ(bytes, "old");
        else
            EXPECT_EQ(bytes.substr(0, 2), "BM");
    }
}

// "Save" into a folder that is not there: the box says why, one ERROR line
// names the button and the reason, and the window closes as after any save.
TEST(SaveImageForm, AFailedSaveIsShownAndLoggedOnceAndTheWindowCloses) {
    ko::TPaletteList palettes;
    addGrey(palettes);
    vxtest::TempDir folder;
    TFormSaveImage form(nullptr, &palettes);
    form.FrView->bitmap().setSize(8, 4);
    form.show();
    vxtest::LogCapture log;
    QString error;
    answerFileThenError(QString::fromStdString(folder / "missing/leaf.bmp"), error);
    form.ButtonSave->click();
    EXPECT_NE(error.indexOf(QStringLiteral("leaf.bmp")), -1) << error.toStdString();
    EXPECT_EQ(log.countShown("TfmMain", "ButtonSaveClick -> ", error.toStdString(), ko::LOG_ERROR), 1);
    EXPECT_EQ(log.errors(), 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

}  // namespace saveimageform_test
