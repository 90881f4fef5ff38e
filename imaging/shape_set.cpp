/*
 * Combines the line editor and the multi-shape editor into one set that shows one of them at a
 * time. Clearing, geometry and the enable switch go to both lists, while changes in either come
 * back through forwardChange() to the set's own handler. Storing writes the lists in the fixed
 * order of the lists vector, and loading relies on that order. Mask import bypasses the current
 * list and fills the multi-shape list, scaling lengths into pixels.
 */
#include "imaging/shape_set.h"

#include <cmath>

#include "base/exception.h"
#include "base/factory.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

namespace {

void forwardChange(void* data) { static_cast<TAnyShapes*>(data)->change(); }

// Truncates towards zero, 2.9 to 2 and -2.9 to -2. Converting a double outside the range of
// int32_t is undefined in C++, so NaN gives 0 and larger values stop at the limits.
int32_t cut(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

}  // namespace

TAnyShapes::TAnyShapes() {
    // The index in this vector is what setCurrent() takes and what the stored forms go by: 0 for
    // lines, 1 for the multi-shape list.
    lists = {&lineShapes, &multiShapes};
    for (TShapes* list : lists) {
        list->changeHandler = &forwardChange;
        // The lists hold the address of this set, so it must stay where it is while they can raise
        // changes.
        list->changeData = this;
    }
}

// Drops only the pointers; the two lists are members and are destroyed with the set.
TAnyShapes::~TAnyShapes() { lists.clear(); }

void TAnyShapes::clear() {
    for (TShapes* list : lists) list->clear();
}

void TAnyShapes::setGeometry(TViewGeometry viewGeometry) {
    geometry = viewGeometry;
    // The editors test and clamp the pointer against their own copy of the geometry, so both need
    // the new one, not just the current list.
    for (TShapes* list : lists) list->setGeometry(viewGeometry);
}

void TAnyShapes::setEnabled(bool flag) {
    enabled = flag;
    for (TShapes* list : lists) list->setEnabled(flag);
}

void TAnyShapes::setCurrent(int32_t index) {
    // An index out of range is ignored and the former list stays current.
    if (index >= 0 && index < listCount()) currentList = index;
}

void TAnyShapes::setStoredGeometry(const TViewGeometry& viewGeometry, double ps) {
    // Kept apart from the view geometry and not passed to the lists. Only the XML form stores it.
    storedGeometry = viewGeometry;
    pixelSize = ps;
}

void TAnyShapes::getStoredGeometry(TViewGeometry& viewGeometry, double& ps) const {
    viewGeometry = storedGeometry;
    ps = pixelSize;
}

void TAnyShapes::save(ko::TXmlNode& node) const {
    auto& attrs = node.attributes();
    attrs.add(new ko::TXmlAttr("width", int(storedGeometry.frameWidth)));
    attrs.add(new ko::TXmlAttr("height", int(storedGeometry.frameHeight)));
    attrs.add(new ko::TXmlAttr("xratio", double(storedGeometry.xRatio)));
    attrs.add(new ko::TXmlAttr("yratio", double(storedGeometry.yRatio)));
    attrs.add(new ko::TXmlAttr("ps", pixelSize));
    for (const TShapes* list : lists) {
        auto* child = new ko::TXmlNode(ko::TBase::shortClassName(list), "");
        node.add(child);
        list->save(*child);
    }
}

void TAnyShapes::load(ko::TXmlNode& node) {
    clear();
    // -1 marks a value the file does not have, so that nothing from an earlier selection stays
    // behind.
    storedGeometry.frameWidth = -1;
    storedGeometry.frameHeight = -1;
    storedGeometry.xRatio = -1.0f;
    storedGeometry.yRatio = -1.0f;
    pixelSize = -1.0;
    const auto& attrs = node.attributes();
    if (attrs.exists("width")) storedGeometry.frameWidth = attrs["width"]->asInt();
    if (attrs.exists("height")) storedGeometry.frameHeight = attrs["height"]->asInt();
    if (attrs.exists("xratio")) storedGeometry.xRatio = float(attrs["xratio"]->asDouble());
    if (attrs.exists("yratio")) storedGeometry.yRatio = float(attrs["yratio"]->asDouble());
    if (attrs.exists("ps")) pixelSize = attrs["ps"]->asDouble();
    // Children are matched by position and not by name: the first goes to the line list, the
    // second to the multi-shape list.
    for (int i = 0; i < 2; ++i) lists[size_t(i)]->load(*node[i]);
}

void TAnyShapes::save(ko::TStream& stream) const {
    stream << int32_t(lists.size());
    for (const TShapes* list : lists) list->save(stream);
}

void TAnyShapes::load(ko::TStream& stream) {
    clear();
    int32_t n = 0;
    stream >> n;
    // Fewer lists than two are accepted, and the rest then stay empty. The set is already cleared
    // when this check throws.
    if (n < 0 || n > listCount())
        throw ko::PersistException("TAnyShapes: %d shape lists stored, at most %d expected", n, listCount());
    for (int32_t i = 0; i < n; ++i) lists[size_t(i)]->load(stream);
}

void TAnyShapes::loadMask(ko::TXmlNode& mask, TViewGeometry g, double ps) {
    // A ratio or pixel size of 0 or less (or none at all) gives no scale.
    if (!(g.yRatio > 0) || !std::isfinite(g.yRatio) || !(ps > 0) || !std::isfinite(ps))
        throw Exception(types::format("Mask \"%s\": no valid scale (pixel size %g, y ratio %g)",
                                      mask.attributes().exists("name")
                                          ? mask.attributes()["name"]->asString().c_str()
                                          : "",
                                      ps, double(g.yRatio))
                            .c_str());
    // Comes after the scale check, so a mask refused there leaves the old shapes in place.
    multiShapes.clear();
    // Factor from the mask's unit to millimetres; a missing or unknown unit counts as millimetres.
    double U = 1;
    if (mask.attributes().exists("unit")) {
        const std::string unit = mask.attributes()["unit"]->asString();
        if (unit == "m")
            U = 1000;
        else if (unit == "cm")
            U = 10;
        else if (unit == "mm")
            U = 1;
        else if (unit == "um")
            U = 0.001;
    }
    const double yr = g.yRatio;
    // Columns per millimetre. Rows per millimetre are S / yr, so one square millimetre covers S *
    // S / yr = ps pixels. With ps 200 and yr 2, S is 20 and 3 mm become 60 columns but 30 rows.
    const double S = std::sqrt(ps * double(g.yRatio));
    // The origin applies to the elements that follow it in the mask; a later ORIGIN replaces it.
    double oX = 0.0;
    int32_t oY = 0;
    auto px = [&](double v) { return cut(v * S * U + 0.5); };
    auto py = [&](double v) { return cut(v * S * U / yr + 0.5); };
    auto num = [](ko::TXmlNode& n, const char* attr) { return n.attributes()[attr]->asDouble(); };
    auto nameOf = [](ko::TXmlNode& n) {
        return n.attributes().exists("name") ? n.attributes()["name"]->asString() : std::string();
    };
    auto appendNamed = [&](TBaseShape* shape, ko::TXmlNode& n) {
        shape->name = nameOf(n);
        multiShapes.append(shape);
    };
    for (int i = 0; i < mask.count(); ++i) {
        ko::TXmlNode& e = *mask[i];
        if (dynamic_cast<ko::TXmlComment*>(&e)) continue;
        const std::string& kind = e.getName();
        if (kind == "ORIGIN") {
            if (e.attributes().exists("center") && e.attributes()["center"]->asBool()) {
                oX = g.frameWidth / 2;
                oY = g.frameHeight / 2;
            } else {
                oX = e.attributes()["x"]->asInt();
                // The origin is given in pixels, so no unit or scale is applied. Only y is divided
                // by the ratio: 100 with yr 2 is row 50.
                oY = cut(e.attributes()["y"]->asInt() / yr);
            }
        } else if (kind == "CIRCLE") {
            const double x = num(e, "x"), y = num(e, "y"), rr = num(e, "r");
            const int32_t cx = px(x), cy = py(y), r = px(rr);
            ko::iptr<TCircleShape> c(new TCircleShape);
            // The circle is set by two opposite corners of its box. The radius is in columns, so
            // the rows need r / yr: with r 60 and yr 2 the box is 120 columns by 60 rows.
            c->setPoint(cut(cx + oX - r), cut(cy + oY - r / yr));
            c->setPoint(cut(cx + oX + r), cut(cy + oY + r / yr));
            appendNamed(c, e);
        } else if (kind == "RECTANGLE") {
            const double left = num(e, "left"), top = num(e, "top"), right = num(e, "right"), bottom = num(e, "bottom");
            const int32_t l = px(left), t = py(top), r = px(right), b = py(bottom);
            ko::iptr<TRectangleShape> rect(new TRectangleShape);
            rect->setPoint(cut(l + oX), t + oY);
            rect->setPoint(cut(r + oX), b + oY);
            appendNamed(rect, e);
        } else if (kind == "POLYGON") {
            ko::iptr<TPolygonShape> poly(new TPolygonShape);
            const std::string text = e.getText();
            size_t pos = 0;
            double X, Y;
            // Numbers are taken in pairs up to the first that cannot be read; a last X without its
            // Y adds no point.
            while (ko::parseNumber(text, pos, X, true) && ko::parseNumber(text, pos, Y, true))
                poly->setPoint(cut(px(X) + oX), py(Y) + oY);
            appendNamed(poly, e);
        } else if (kind == "SECTION") {
            const double x = num(e, "x"), y = num(e, "y"), rr = num(e, "r");
            // The angles are given in degrees; the last factor is 1/180, so 90 becomes about
            // 1.5708.
            const float a = float(float(num(e, "a")) * 3.141592653589793 * 0.005555555555555556);
            const float b = float(float(num(e, "b")) * 3.141592653589793 * 0.005555555555555556);
            const int32_t cx = px(x), cy = py(y), r = px(rr);
            ko::iptr<TPieShape> pie(new TPieShape(g));
            pie->setPoint(cut(cx + oX), cy + oY);
            // Rows grow downwards, so the sine is subtracted and angles run counterclockwise on
            // the screen. With a 90, r 60, yr 2 and the centre at row 100, the point is at row 70,
            // straight above the centre.
            pie->setPoint(cut(std::cos(a) * r + (0.5 + oX + cx)), cut((oY + 0.5 + cy) - std::sin(a) * r / yr));
            pie->setPoint(cut(std::cos(b) * r + (0.5 + oX + cx)), cut((oY + 0.5 + cy) - std::sin(b) * r / yr));
            appendNamed(pie, e);
        }
    }
    // Appending raises no event, so one change reports the whole mask, and it reaches the set
    // through forwardChange().
    multiShapes.change();
}

void registerShapeClasses() {
    // Stored shapes are created by these names, so registration has to come before loading, and a
    // changed name would make older files unreadable.
    ko::registerClass<TLineShape>("TLineShape");
    ko::registerClass<TRectangleShape>("TRectangleShape");
    ko::registerClass<TCircleShape>("TCircleShape");
    ko::registerClass<TPolygonShape>("TPolygonShape");
    ko::registerClass<TPieShape>("TPieShape");
    ko::registerClass<TShapeList>("TShapeList");
    ko::registerClass<TLineShapes>("TLineShapes");
    ko::registerClass<TMultiShapes>("TMultiShapes");
    ko::registerClass<TAnyShapes>("TAnyShapes");
}

}  // namespace verdilux
