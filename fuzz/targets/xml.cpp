// XML: parse, write, parse the written text again and write it again; the
// two written texts must be equal (the writer's output is a fixed point).
#include <string>

#include "base/stream.h"
#include "base/xml/xml_tree.h"
#include "fuzz/fuzz_target.h"

namespace {

std::string written(const ko::TXmlTree& tree) {
    ko::TMStream s;
    tree.write(s, 0);
    return s.toBytes();
}

}  // namespace

VX_FUZZ_TARGET(xml) {
    ko::TXmlTree tree;
    tree.loadFromString(std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = written(tree);
    ko::TXmlTree again;
    try {
        again.loadFromString(first);
    } catch (const Exception& e) {
        vxfuzz::fail("xml: the written text does not read back: " + e.Message);
    }
    if (written(again) != first) vxfuzz::fail("xml: the text written a second time differs");
}
