/*
 * Stores, loads, copies and paints lists of shapes. Both load forms empty the list first and build
 * each shape from its stored class name, so the shape classes must be registered before. The
 * mouse-edited list adds the pointer to the shape being drawn, the picked index and the change
 * handler, which have to be reset whenever the shapes go.
 */
#include "imaging/shape_list.h"

#include "base/exception.h"
#include "base/factory.h"
#include "base/logger.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

namespace {
ko::Logger& shapesLog() {
    static ko::Logger log("TShapes");
    return log;
}
}  // namespace

void TShapeList::appendCreated(ko::TBase* object) {
    TBaseShape* shape;
    try {
        // The cast throws for an object of another class. It is deleted here, so the caller has
        // given it up even when the call fails.
        shape = ko::checkedCast<TBaseShape>(object);
    } catch (...) {
        delete object;
        throw;
    }
    append(shape);
}

void TShapeList::save(ko::TStream& stream) const {
    stream << int32_t(m_items.size());
    for (const TBaseShape* shape : m_items) ko::TStorable::saveObject(stream, *shape);
}

void TShapeList::load(ko::TStream& stream) {
    // The fallback has to read the count again, so the position in front of it is kept.
    const int32_t start = stream.position();
    auto readAll = [&](bool withNames) {
        // Also drops the shapes that a failed first pass has already appended.
        clear();
        int32_t n = 0;
        stream >> n;
        for (int32_t i = 0; i < n; ++i) {
            if (withNames) {
                appendCreated(ko::TStorable::createObject(stream));
                continue;
            }
            const std::string className = ko::TStorable::readClassName(stream);
            ko::TBase* object = ko::createObject(className);
            TBaseShape* shape;
            try {
                shape = ko::checkedCast<TBaseShape>(object);
                // Must be set before load(), which would otherwise look for a name that the older
                // form does not have.
                shape->skipNameOnLoad = true;
                shape->load(stream);
            } catch (...) {
                delete object;
                throw;
            }
            append(shape);
        }
    };
    try {
        readAll(true);
    } catch (...) {
        // Any failure of the first pass leads here, a truncated stream included; an error of the
        // second pass goes to the caller.
        stream.seek(start, 0);
        readAll(false);
    }
}

void TShapeList::assign(const ko::TPersist& source) {
    const TShapeList* other = ko::checkedCast<TShapeList>(static_cast<const ko::TBase*>(&source));
    // Clearing first would destroy the source when a list is assigned to itself. The cast above
    // also comes before clear(), so a source of the wrong class leaves the list as it was.
    if (other == this) return;
    clear();
    for (const TBaseShape* shape : other->m_items) appendCreated(shape->clone());
}

void TShapeList::save(ko::TXmlNode& node) const {
    for (const TBaseShape* shape : m_items) {
        auto* child = new ko::TXmlNode(ko::TBase::shortClassName(shape), "");
        node.add(child);
        shape->save(*child);
    }
}

void TShapeList::load(ko::TXmlNode& node) {
    clear();
    for (int i = 0; i < node.count(); ++i) {
        ko::TXmlNode* child = node[i];
        if (dynamic_cast<ko::TXmlComment*>(child)) continue;
        ko::TXmlDoc* doc = ko::TXmlDoc::create(*child);
        appendCreated(doc);
    }
}

TShapes::~TShapes() {
    TShapes::clear();
    selected = -1;
    changeHandler = nullptr;
    changeData = nullptr;
    current = nullptr;
}

void TShapes::clear() {
    ko::TList<TBaseShape>::clear();
    // Both would otherwise still refer to shapes that are gone.
    current = nullptr;
    selected = -1;
}

void TShapes::change() {
    if (!changeHandler) return;
    try {
        changeHandler(changeData);
    } catch (...) {
        shapesLog().error("change() -> exception");
    }
}

int paintShapes(ko::TCanvas& canvas, TShapes* list, const TViewGeometry& geometry) {
    // Count and shapes come through virtual calls, so a TAnyShapes paints only its current list.
    const int32_t n = list->size();
    for (int32_t i = 0; i < n; ++i) list->get(i)->paint(canvas, geometry);
    return n;
}

}  // namespace verdilux
