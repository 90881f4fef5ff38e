#include "gui/style_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

namespace {

// The pictures of the tool bars and pages: the icon made when first drawn
// is the style's own, in every size and in the disabled mode too.
TEST(StyleIcon, DrawsAsTheStylesOwnIcon) {
    QWidget widget;
    const QStyle::StandardPixmap pixmaps[] = {QStyle::SP_FileIcon, QStyle::SP_DialogOpenButton,
                                              QStyle::SP_DialogSaveButton, QStyle::SP_MediaPlay,
                                              QStyle::SP_TitleBarNormalButton, QStyle::SP_FileDialogDetailedView};
    for (QStyle::StandardPixmap p : pixmaps) {
        SCOPED_TRACE(int(p));
        const QIcon own = widget.style()->standardIcon(p);
        const QIcon lazy = ko::styleIcon(&widget, p);
        EXPECT_FALSE(lazy.isNull());
        for (int side : {16, 24, 32}) {
            EXPECT_EQ(lazy.actualSize(QSize(side, side)), own.actualSize(QSize(side, side)));
            EXPECT_EQ(lazy.pixmap(side).toImage(), own.pixmap(side).toImage());
            EXPECT_EQ(lazy.pixmap(side, QIcon::Disabled).toImage(), own.pixmap(side, QIcon::Disabled).toImage());
        }
        EXPECT_EQ(lazy.availableSizes(), own.availableSizes());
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
