// Selection files as the Pre-processing page reads them: the first byte
// chooses the binary ('T') or the XML ('<') form of the shape set. What was
// read is saved in the XML form, read again and saved again; both written
// forms must be equal.
#include <string>

#include "app/preprocess/selection_io.h"
#include "base/stream.h"
#include "base/xml/xml_doc.h"
#include "fuzz/fuzz_target.h"
#include "imaging/shape_set.h"

VX_FUZZ_TARGET(selection_file) {
    static const bool made = [] {
        verdilux::registerShapeClasses();
        return true;
    }();
    (void)made;
    ko::TMStream in(data, int32_t(size), 0);
    verdilux::TAnyShapes shapes;
    if (verdilux::loadSelection(in, shapes) == 0) return;
    ko::TMStream first;
    ko::TXmlDoc::saveTo(shapes, first);
    verdilux::TAnyShapes again;
    first.seek(0, 0);
    if (verdilux::loadSelection(first, again) != '<') vxfuzz::fail("the XML form written does not start with '<'");
    ko::TMStream second;
    ko::TXmlDoc::saveTo(again, second);
    if (first.toBytes() != second.toBytes()) vxfuzz::fail("the XML form changed on a second round");
}
