// Lists of shapes: the storable list with its stream and XML forms, and the
// list edited with the mouse on the image view (view geometry, the shape
// being drawn, the picked shape, an enable switch and one change handler).
#pragma once

#include <cstdint>

#include "base/list.h"
#include "base/object.h"
#include "base/stream.h"
#include "base/xml/xml_doc.h"
#include "imaging/handle_mouse.h"
#include "imaging/shape.h"
#include "imaging/view_geometry.h"

namespace verdilux {

class TShapeList : public ko::TList<TBaseShape>, public ko::TStorable, public ko::TPersist, public ko::TXmlDoc {
public:
    using ko::TStorable::load;
    using ko::TStorable::save;
    using ko::TXmlDoc::load;
    using ko::TXmlDoc::save;

    TShapeList() = default;
    ~TShapeList() override = default;

    // The count, then every shape as a stored object (class name, name,
    // fields). Loading falls back once to the older form without names.
    void save(ko::TStream& stream) const override;
    void load(ko::TStream& stream) override;
    void assign(const ko::TPersist& source) override;
    // One child element per shape, named after its class.
    void save(ko::TXmlNode& node) const override;
    void load(ko::TXmlNode& node) override;

protected:
    // Takes the new object over: appended, or deleted when it is no shape.
    void appendCreated(ko::TBase* object);
};

class TShapes : public ko::THandleMouse, public TShapeList {
public:
    using THandler = void (*)(void* data);
    using TShapeList::load;
    using TShapeList::save;

    TShapes() = default;
    ~TShapes() override;

    virtual TBaseShape* get(int32_t index) const { return m_items[size_t(index)]; }
    virtual int32_t size() const { return count(); }
    virtual void clear();
    virtual int32_t selectedIndex() const { return selected; }
    // No range check; current and selected are left as they are.
    virtual void remove(int32_t index) { ko::TList<TBaseShape>::remove(index); }
    // Calls the change handler; its failures are logged, never passed on.
    virtual void change();
    virtual int32_t count() const { return ko::TList<TBaseShape>::count(); }
    virtual void setGeometry(TViewGeometry viewGeometry) { geometry = viewGeometry; }
    virtual void setEnabled(bool flag) { enabled = flag; }

    TViewGeometry geometry;
    THandler changeHandler = nullptr;
    // Never stored, so it holds a whole pointer.
    void* changeData = nullptr;
    TBaseShape* current = nullptr;
    int32_t selected = -1;
    bool enabled = false;
};

// Paints every shape of the list in order; returns their number.
int paintShapes(ko::TCanvas& canvas, TShapes* list, const TViewGeometry& geometry);

}  // namespace verdilux
