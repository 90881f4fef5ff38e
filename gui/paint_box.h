// A paint box: a plain widget that paints through the abstract canvas and
// reports presses and clicks, as the forms' colour bars and swatches need.
#pragma once

#include <QWidget>
#include <functional>

#include "base/canvas.h"

namespace ko {

class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget* parent) : QWidget(parent) {}

    std::function<void(TCanvas& canvas)> OnPaint;
    std::function<void(int x, int y)> OnMouseDown;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace ko
