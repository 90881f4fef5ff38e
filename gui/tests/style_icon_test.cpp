#include "gui/style_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>
#include <vector>

namespace {

// The pictures of the tool bars and pages: the icon made when first drawn
// is the style's own, in every size and in the disabled mode too.
TEST(StyleIcon, DrawsAsTheStylesOwnIcon) {
    QWidget widget;
    // those the style draws from one picture file per size (each read
    // alone, when first drawn at a size it answers), and others
    const QStyle::StandardPixmap pixmaps[] = {
        QStyle::SP_FileIcon,          QStyle::SP_DialogOpenButton,       QStyle::SP_DialogSaveButton,
        QStyle::SP_DialogApplyButton, QStyle::SP_MediaPlay,              QStyle::SP_MediaStop,
        QStyle::SP_MediaSeekForward,  QStyle::SP_FileDialogDetailedView, QStyle::SP_FileDialogListView,
        QStyle::SP_TitleBarNormalButton, QStyle::SP_TitleBarMaxButton,   QStyle::SP_DriveFDIcon};
    // the sizes in both orders: what one size read leaves is no other's
    const std::vector<int> sides = {8, 16, 20, 24, 31, 32, 33, 48, 128, 200};
    for (const bool upwards : {true, false}) {
        for (QStyle::StandardPixmap p : pixmaps) {
            SCOPED_TRACE(::testing::Message() << int(p) << (upwards ? " upwards" : " downwards"));
            const QIcon own = widget.style()->standardIcon(p);
            const QIcon lazy = ko::styleIcon(&widget, p);
            EXPECT_FALSE(lazy.isNull());
            EXPECT_EQ(lazy.availableSizes(), own.availableSizes()) << "before any picture is read";
            for (size_t k = 0; k < sides.size(); ++k) {
                const int side = upwards ? sides[k] : sides[sides.size() - 1 - k];
                SCOPED_TRACE(side);
                EXPECT_EQ(lazy.actualSize(QSize(side, side)), own.actualSize(QSize(side, side)));
                for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
                    EXPECT_EQ(lazy.pixmap(side, mode).toImage(), own.pixmap(side, mode).toImage()) << int(mode);
            }
            EXPECT_EQ(lazy.availableSizes(), own.availableSizes());
        }
    }
}

// Painted into a box, as a button paints it, before anything else asked
// it: the same pixels as the style's own icon, at the sizes of the tool
// bars and the pages' buttons.
TEST(StyleIcon, PaintsAsTheStylesOwnIcon) {
    QWidget widget;
    for (QStyle::StandardPixmap p : {QStyle::SP_FileDialogDetailedView, QStyle::SP_MediaPlay, QStyle::SP_MediaStop,
                                     QStyle::SP_DialogSaveButton, QStyle::SP_TitleBarNormalButton}) {
        for (const int side : {16, 22, 24, 26}) {
            SCOPED_TRACE(::testing::Message() << int(p) << " at " << side);
            QImage a(side + 6, side + 2, QImage::Format_ARGB32_Premultiplied), b(a.size(), a.format());
            a.fill(Qt::transparent);
            b.fill(Qt::transparent);
            {
                QPainter pa(&a), pb(&b);
                widget.style()->standardIcon(p).paint(&pa, a.rect(), Qt::AlignCenter, QIcon::Disabled);
                ko::styleIcon(&widget, p).paint(&pb, b.rect(), Qt::AlignCenter, QIcon::Disabled);
            }
            EXPECT_EQ(a, b);
        }
    }
}

// A button sizes itself for the icon before the picture is read, as for
// the style's own.
TEST(StyleIcon, AButtonTakesTheSameSize) {
    QToolButton own, lazy;
    own.setIcon(own.style()->standardIcon(QStyle::SP_DialogOpenButton));
    lazy.setIcon(ko::styleIcon(&lazy, QStyle::SP_DialogOpenButton));
    EXPECT_EQ(lazy.sizeHint(), own.sizeHint());
    QImage a(32, 32, QImage::Format_ARGB32_Premultiplied), b(a.size(), a.format());
    a.fill(Qt::transparent);
    b.fill(Qt::transparent);
    {
        QPainter pa(&a), pb(&b);
        own.icon().paint(&pa, a.rect());
        lazy.icon().paint(&pb, b.rect());
    }
    EXPECT_EQ(a, b);
}

}  // namespace
