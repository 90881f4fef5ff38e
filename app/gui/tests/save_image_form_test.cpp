// "Save Image" of the Result page: the picture is written where the
// operator chose, and a file already there is replaced only after a Yes.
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

TEST(SaveImageForm, AFileThereIsReplacedOnlyAfterYes) {
    ko::TPaletteList palettes;
    auto* grey = new ko::TPalette;
    grey->setCount(4096);
    for (int32_t i = 0; i < 4096; ++i) grey->setColor(i, uint32_t((i / 16) * 0x010101));
    palettes.append(grey);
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
        EXPECT_EQ(question.toStdString(), path + " \nalredy exist.\nDo you want to replace them ?");
        const std::string bytes = vxtest::readFile(path);
        if (answer == QMessageBox::No)
            EXPECT_EQ(bytes, "old");
        else
            EXPECT_EQ(bytes.substr(0, 2), "BM");
    }
}

}  // namespace saveimageform_test
