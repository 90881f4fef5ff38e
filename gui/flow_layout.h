// A layout that sets its widgets left to right in rows, as many in a row as
// its width holds, each at its preferred width; the next row starts at the
// left under the row before. Panels that stand side by side in a wide window
// wrap under the first in a narrow one, so none lies beyond the window's
// edge. A row's widgets are as high as the row; the layout's height follows
// its width (heightForWidth: each row at its preferred height;
// minimumHeightForWidth: each row at its least), its preferred size is one
// row of all. Given less height than its rows prefer, the rows give way
// together, each in proportion to what it may give, none below its least.
// What it works out (its sizes, and its rows at the last widths asked) it
// keeps until invalidate(), which adding or taking an item calls, and
// which Qt calls when a shown widget in it changes its size hint, shows or
// hides, or the layout's margins or spacing change: a flow inside a widget
// of a flow asks the same rows of its items only once per change.
#pragma once

#include <QLayout>
#include <array>
#include <optional>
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
    void invalidate() override;

private:
    struct TRow {
        struct TPlaced {
            QLayoutItem* item;
            int x, width;
        };
        std::vector<TPlaced> items;
        int least = 0, preferred = 0;
    };
    // The shown items in rows at one width, with the rows' heights (margins
    // and gaps included): each row at its least height, and at its preferred.
    struct TFlow {
        bool known = false;  // worked out since the last invalidate()
        int width = 0;
        std::vector<TRow> rows;
        int least = 0, preferred = 0;
    };
    // The rows at `width`, worked out again only where none of the last
    // widths asked is `width` (a layout around asks a few widths in turn,
    // as the box of the Live page's sheet does with and without its scroll
    // bar).
    const TFlow& flow(int width) const;
    TFlow place(int width) const;

    std::vector<QLayoutItem*> m_items;
    // what invalidate() forgets; the rows the last asked first
    mutable std::array<TFlow, 4> m_flows;
    // counts the calls of invalidate(): what was worked out while an item
    // told of a change (a widget polished when first asked) is not kept
    unsigned m_changes = 0;
    mutable TFlow m_unkept;
    mutable std::optional<QSize> m_sizeHint, m_minimumSize;
};

}  // namespace ko
