// The shape set of the pre-processing page: the line editor (its "Auto"
// list) and the multi-shape editor (its "Manual" list), one of them current;
// list operations and mouse events go to the current one. The set keeps the
// geometry and pixel size a selection was stored with, stores both lists
// ("/visual/shapes.sel" in the stream form, "/visual/shapes.xsel" in the XML
// form) and imports predefined masks from "masks.xml".
#pragma once

#include <vector>

#include "imaging/shape_editors.h"

namespace verdilux {

class TAnyShapes : public TShapes {
public:
    using TShapes::load;
    using TShapes::save;

    TAnyShapes();
    ~TAnyShapes() override;

    void mouseDown(uint8_t shift, int32_t x, int32_t y) override { getCurrent()->mouseDown(shift, x, y); }
    void mouseUp(uint8_t shift, int32_t x, int32_t y) override { getCurrent()->mouseUp(shift, x, y); }
    void mouseMove(uint8_t shift, int32_t x, int32_t y) override { getCurrent()->mouseMove(shift, x, y); }
    TBaseShape* get(int32_t index) const override { return getCurrent()->get(index); }
    int32_t size() const override { return getCurrent()->size(); }
    void clear() override;
    int32_t selectedIndex() const override { return getCurrent()->selectedIndex(); }
    void remove(int32_t index) override { getCurrent()->remove(index); }
    int32_t count() const override { return getCurrent()->count(); }
    void save(ko::TXmlNode& node) const override;
    void load(ko::TXmlNode& node) override;
    void setGeometry(TViewGeometry viewGeometry) override;
    void setEnabled(bool flag) override;
    TBase* clone() const override { return nullptr; }
    void save(ko::TStream& stream) const override;
    void load(ko::TStream& stream) override;

    void setEditMode(uint8_t mode) { multiShapes.setMode(mode); }
    void setCurrent(int32_t index);
    TShapes* getCurrent() const { return lists[size_t(currentList)]; }
    TShapes* getAt(int32_t index) const { return lists[size_t(index)]; }
    int listCount() const { return int(lists.size()); }
    // Appends to the current list without a change event.
    void add(TBaseShape* shape) { getCurrent()->append(shape); }
    void setStoredGeometry(const TViewGeometry& viewGeometry, double ps);
    void getStoredGeometry(TViewGeometry& viewGeometry, double& ps) const;
    // Replaces the multi-shape list by the shapes of one mask element of
    // "masks.xml", converted from its unit into image pixels.
    void loadMask(ko::TXmlNode& mask, TViewGeometry viewGeometry, double ps);

    TLineShapes lineShapes;
    TMultiShapes multiShapes;
    std::vector<TShapes*> lists;
    int32_t currentList = 0;
    TViewGeometry storedGeometry{-1, -1, -1.0f, -1.0f, 100};
    double pixelSize = -1.0;
};

// Registers the shape, list, editor and set classes with the factories.
void registerShapeClasses();

}  // namespace verdilux
