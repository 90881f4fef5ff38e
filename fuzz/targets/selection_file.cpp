// Selection files as the Pre-processing page reads them: the first byte
// chooses the binary ('T') or the XML ('<') form of the shape set. A form
// that is refused leaves the set it was read into as it was. What was read
// is saved in the XML form, read again and saved again; both written forms
// must be equal.
#include <string>

#include "app/preprocess/selection_io.h"
#include "base/stream.h"
#include "base/xml/xml_doc.h"
#include "fuzz/fuzz_target.h"
#include "imaging/shape.h"
#include "imaging/shape_set.h"

namespace {

std::string selectionXmlForm(const verdilux::TAnyShapes& shapes) {
    ko::TMStream out;
    ko::TXmlDoc::saveTo(shapes, out);
    return out.toBytes();
}

}  // namespace

VX_FUZZ_TARGET(selection_file) {
    static const bool made = [] {
        verdilux::registerShapeClasses();
        return true;
    }();
    (void)made;
    ko::TMStream in(data, int32_t(size), 0);
    // a set that holds shapes already, as the page's does
    verdilux::TAnyShapes shapes;
    shapes.setCurrent(1);
    auto* held = new verdilux::TRectangleShape;
    held->setPoint(3, 4);
    held->setEnd(20, 10);
    held->name = "held";
    shapes.add(held);
    shapes.setStoredGeometry(TViewGeometry{64, 48, 1.0f, 2.0f, 100}, 0.5);
    const std::string before = selectionXmlForm(shapes);
    char form = 0;
    try {
        form = verdilux::loadSelection(in, shapes);
    } catch (const Exception&) {
        if (selectionXmlForm(shapes) != before) vxfuzz::fail("a refused selection changed the shapes");
        throw;
    }
    if (form == 0) {
        if (selectionXmlForm(shapes) != before) vxfuzz::fail("a stream of neither form changed the shapes");
        return;
    }
    ko::TMStream first;
    ko::TXmlDoc::saveTo(shapes, first);
    verdilux::TAnyShapes again;
    first.seek(0, 0);
    if (verdilux::loadSelection(first, again) != '<') vxfuzz::fail("the XML form written does not start with '<'");
    ko::TMStream second;
    ko::TXmlDoc::saveTo(again, second);
    if (first.toBytes() != second.toBytes()) vxfuzz::fail("the XML form changed on a second round");
}
