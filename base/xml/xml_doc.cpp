/*
 * Turns an object into a whole XML document and back, with the short class name as the link:
 * saving names the element after it and loading looks the element up by it. Both ways of saving
 * build the text in memory before any output starts.
 */
#include "base/xml/xml_doc.h"

#include <memory>

#include "base/factory.h"
#include "base/storage/safe_file.h"

namespace ko {

namespace {

std::string documentText(const TXmlDoc& object) {
    TXmlTree tree;
    auto* prolog = new TXmlProlog;
    tree.add(prolog);
    prolog->attributes().add(new TXmlAttr("version", "1.0"));
    prolog->attributes().add(new TXmlAttr("encoding", "utf-8"));
    // Held by unique_ptr because the object's save may throw; release hands the node to the tree
    // afterwards.
    auto node = std::make_unique<TXmlNode>(TBase::shortClassName(&object), "");
    object.save(*node);
    tree.add(node.release());
    return tree.toString();
}

}  // namespace

void TXmlDoc::saveTo(const TXmlDoc& object, TStream& stream) {
    const std::string text = documentText(object);
    if (stream.write(text.data(), int32_t(text.size())) != int32_t(text.size()))
        throw PersistException("TXmlDoc::saveTo -> %s: short write", TBase::shortClassName(&object).c_str());
}

void TXmlDoc::saveTo(const TXmlDoc& object, const std::string& path) {
    const std::string text = documentText(object);
    TSafeFile file(path);
    file.write(text.data(), text.size());
    file.commit();
}

void TXmlDoc::loadFrom(TXmlDoc& object, TStream& stream) {
    TXmlTree tree;
    tree.load(stream);
    object.load(*tree[TBase::shortClassName(&object)]);
}

TXmlDoc* TXmlDoc::create(TXmlNode& node) {
    TBase* made = createObject(node.getName());
    // A singleton belongs to its factory and is never deleted here.
    const bool owned = !dynamic_cast<TSingletonFactory*>(TFactories::instance()->find(node.getName()));
    // The cast stands inside the try as well, so an owned object is deleted whether the cast or
    // its load throws; a singleton stays, with whatever load had changed.
    try {
        TXmlDoc* doc = checkedCast<TXmlDoc>(made);
        doc->load(node);
        return doc;
    } catch (...) {
        if (owned) delete made;
        throw;
    }
}

}  // namespace ko
