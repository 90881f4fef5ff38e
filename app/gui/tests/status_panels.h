// What a picture's status bar shows, read from its drawn pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace vxtest {

// The last column of the panel's middle row that is the overflow warning's
// red; -1 where nothing red is drawn.
inline int lastRedColumn(QWidget& panel) {
    const QImage shot = panel.grab().toImage();
    int lastRed = -1;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, shot.height() / 2);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) lastRed = x;
    }
    return lastRed;
}

}  // namespace vxtest
