// Objects stored as one XML document each: the declaration (version "1.0",
// encoding "utf-8") and one element named after the object's short class
// name, which the object fills in `save` and reads back in `load`. `create`
// rebuilds an object of the class an element names, so containers can store
// lists of objects of different classes as child elements.
#pragma once

#include <string>

#include "base/object.h"
#include "base/stream.h"
#include "base/xml/xml_tree.h"

namespace ko {

class TXmlDoc : public virtual TBase {
public:
    virtual void save(TXmlNode& node) const = 0;
    virtual void load(TXmlNode& node) = 0;
    ~TXmlDoc() override = default;

    // The whole document reaches the stream in one write; nothing is
    // written when the object's `save` fails.
    static void saveTo(const TXmlDoc& object, TStream& stream);
    // A new file written completely or not at all: a temporary file in the
    // same folder, renamed over the target once it is on disk.
    static void saveTo(const TXmlDoc& object, const std::string& path);
    // Reads from the stream's position to its end and hands the top-level
    // element named after the object's short class name to its `load`.
    static void loadFrom(TXmlDoc& object, TStream& stream);
    // An object of the class the element names, loaded from it; the caller
    // owns it.
    static TXmlDoc* create(TXmlNode& node);
};

}  // namespace ko
