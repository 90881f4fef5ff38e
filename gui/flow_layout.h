// A layout that sets its widgets left to right in rows, as many in a row as
// its width holds, each at its preferred width; the next row starts at the
// left under the row before. Panels that stand side by side in a wide window
// wrap under the first in a narrow one, so none lies beyond the window's
// edge. A row's widgets are as high as the row; the layout's height follows
// its width (heightForWidth: each row at its preferred height;
// minimumHeightForWidth: each row at its least), its preferred size is one
// row of all. Given less height than its rows prefer, the rows give way
// together, each in proportion to what it may give, none below its least.
#pragma once

#include <QLayout>
#include <vector>

namespace ko {

class TFlowLayout : public QLayout {
public:
    explicit TFlowLayout(QWidget* parent = nullptr);
    ~TFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The widest widget's least width, a row each: a widget whose height
    // follows its width (a flow of its own) may be narrower than it asks,
    // the others take their preferred width.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct TRow;
    // The shown items in rows at `width` (margins included).
    std::vector<TRow> rows(int width) const;
    // The rows' height, margins and gaps included: each row at its least
    // height, or at its preferred.
    int height(const std::vector<TRow>& rows, bool least) const;

    std::vector<QLayoutItem*> m_items;
};

}  // namespace ko
