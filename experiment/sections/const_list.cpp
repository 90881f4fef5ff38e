/*
 * Holds named constants and converts them to and from XML, with each float matrix in a storage
 * member of its own. Saving walks the values twice: collect gathers the matrices' names,
 * memberNames turns these into unique member paths, and writeValue takes one path per matrix
 * through a running index. Both walks must therefore visit the matrices in the same order. Loading
 * needs none of the naming rules, because readValue finds each path in the element's file
 * attribute.
 */
#include "experiment/sections/const_list.h"

#include <set>

#include "base/matrix.h"
#include "base/range_error.h"
#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"
#include "numerix/fmtx_numerix.h"
#include "numerix/map_var.h"

namespace verdilux {

namespace {

// Longest member name below "/result/" that the archive takes without fuss.
constexpr size_t kMaxMemberName = 80;

bool digitsBetween(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Members of "/result/" that other sections write.
bool reserved(const std::string& n) {
    if (n == "numerix.nmx") return true;
    // At least one digit must stand between head and tail: "area12.mtx" matches with its digits at
    // 4 and 5, while "area.mtx" stays free for a constant.
    auto numbered = [&n](const std::string& head, const std::string& tail) {
        return n.size() > head.size() + tail.size() && n.compare(0, head.size(), head) == 0 &&
               n.compare(n.size() - tail.size(), tail.size(), tail) == 0 &&
               digitsBetween(n, head.size(), n.size() - tail.size());
    };
    // The areas and averaged kinetics sections write these numbered members; a constant under the
    // same name would share their file.
    return numbered("area", ".mtx") || numbered("avgkin", ".vct");
}

bool unsafeByte(unsigned char c) { return c < 0x20 || c == 0x7f || c == '/' || c == '\\'; }

// A name that is a file name of its own inside "/result/".
bool plain(const std::string& n) {
    if (n.empty() || n == "." || n == ".." || n.size() > kMaxMemberName || reserved(n)) return false;
    for (unsigned char c : n)
        if (unsafeByte(c)) return false;
    return true;
}

// Gives a usable name but not a unique one: memberNames still has to check the result. For example
// "../a" first becomes ".._a" and then "_._a", and an empty name becomes "const".
std::string safeForm(const std::string& n) {
    std::string s = n.substr(0, kMaxMemberName);
    for (char& c : s)
        if (unsafeByte((unsigned char)c)) c = '_';
    if (s.empty()) s = "const";
    if (s[0] == '.') s[0] = '_';
    return s;
}

// The float matrices of a list in write order, with the names they would
// like as members.
struct TMatrixSlot {
    std::string name;
    ko::TFloatMtxVar* value;
};

// Goes depth first and names a matrix inside a series by its time text alone, so two series can
// yield the same name; memberNames tells them apart. Other value types are passed over.
void collect(const std::string& name, ko::TNumerixVar* value, std::vector<TMatrixSlot>& out) {
    if (auto* m = dynamic_cast<ko::TFloatMtxVar*>(value)) {
        out.push_back({name, m});
    } else if (auto* series = dynamic_cast<ko::TMapVar*>(value)) {
        for (const auto& entry : series->entries()) collect(entry.first.toString(), entry.second, out);
    }
}

ko::TXmlNode* element(const char* tag, std::initializer_list<std::pair<const char*, std::string>> attrs) {
    auto* e = new ko::TXmlNode(tag);
    for (const auto& a : attrs) e->attributes().add(new ko::TXmlAttr(a.first, a.second));
    return e;
}

void writeValue(ko::TStorage* storage, ko::TXmlNode* parent, const std::string& name, ko::TNumerixVar* value,
                const std::vector<std::string>& members, size_t& next) {
    if (auto* d = dynamic_cast<ko::TDoubleVar*>(value)) {
        parent->add(element("DOUBLE", {{"value", ko::floatToStr(d->value)}, {"name", name}}));
    } else if (auto* m = dynamic_cast<ko::TFloatMtxVar*>(value)) {
        // The index moves once per matrix, as in collect; at raises if this walk meets more
        // matrices than there are names.
        const std::string& file = members.at(next++);
        parent->add(element("FLOATMTX", {{"file", file}, {"name", name}}));
        ko::iptr<ko::TStream> s = storage->open(file, "w");
        ko::TFloatMatrix* matrix = m->getMatrix();
        // A variable without a matrix still writes an empty one, since loading opens the member
        // that the element names.
        if (matrix)
            matrix->save(*s);
        else
            ko::TFloatMatrix().save(*s);
        s->close();
    } else if (auto* series = dynamic_cast<ko::TMapVar*>(value)) {
        ko::TXmlNode* array = element("ARRAY", {{"name", name}});
        parent->add(array);
        for (const auto& entry : series->entries())
            writeValue(storage, array, entry.first.toString(), entry.second, members, next);
    }
}

ko::iptr<ko::TNumerixVar> readValue(ko::TStorage* storage, ko::TXmlNode* e);

ko::iptr<ko::TNumerixVar> readSeries(ko::TStorage* storage, ko::TXmlNode* a) {
    ko::iptr<ko::TMapVar> series(new ko::TMapVar);
    for (int i = 0; i < a->count(); ++i) {
        ko::TXmlNode* e = (*a)[i];
        ko::iptr<ko::TNumerixVar> v = readValue(storage, e);
        if (!v) continue;
        series->add(ko::TIME::fromText(e->attributes()["name"]->asString()), v.get());
    }
    // Wraps the same object in a pointer to its base type; the reference count lives in the
    // object, so it outlasts the local pointer.
    return ko::iptr<ko::TNumerixVar>(series.get());
}

// The value of one element by its tag; null for another tag.
ko::iptr<ko::TNumerixVar> readValue(ko::TStorage* storage, ko::TXmlNode* e) {
    const std::string& tag = e->getName();
    if (tag == "DOUBLE") return ko::iptr<ko::TNumerixVar>(new ko::TDoubleVar(e->attributes()["value"]->asDouble()));
    if (tag == "FLOATMTX") {
        // Owned here until it is loaded, so a failing open or load frees it; release then hands it
        // to the variable.
        auto matrix = std::make_unique<ko::TFloatMatrix>();
        const std::string file = e->attributes()["file"]->asString();
        // Storage is needed only for matrices: a list of plain numbers loads without one.
        if (!storage) throw Exception("TConstList::loadFrom -> no storage for " + file);
        ko::iptr<ko::TStream> s = storage->open(file, "r");
        matrix->load(*s);
        return ko::iptr<ko::TNumerixVar>(new ko::TFloatMtxVar(matrix.release()));
    }
    if (tag == "ARRAY") return readSeries(storage, e);
    return nullptr;
}

}  // namespace

TConstList::~TConstList() { clear(); }

void TConstList::clear() { m_entries.clear(); }

std::string TConstList::getName(int32_t i) const {
    if (i < 0 || i >= count()) throw ERangeError("Index out of range");
    return std::next(m_entries.begin(), i)->first;
}

ko::TNumerixVar* TConstList::get(int32_t i) const {
    if (i < 0 || i >= count()) throw ERangeError("Index out of range");
    return std::next(m_entries.begin(), i)->second.get();
}

void TConstList::set(const std::string& name, ko::TNumerixVar* value) {
    // Takes a reference first, which also gives a newly made value its owner before the map can
    // raise.
    ko::iptr<ko::TNumerixVar> hold(value);
    m_entries[name] = hold;
}

void TConstList::addDouble(const std::string& name, double value) { set(name, new ko::TDoubleVar(value)); }

void TConstList::addArray(const std::string& name, const std::vector<double>& values) {
    ko::iptr<ko::TMapVar> series(new ko::TMapVar);
    // Times start at 1 and the vector at 0: {5.0, 7.0} becomes 5.0 at time 1 and 7.0 at time 2. An
    // empty vector still sets an empty series.
    for (size_t k = 1; k <= values.size(); ++k) {
        ko::iptr<ko::TNumerixVar> v(new ko::TDoubleVar(values[k - 1]));
        series->add(ko::TIME(int64_t(k)), v.get());
    }
    set(name, series.get());
}

void TConstList::loadFrom(ko::TStorage* storage, ko::TXmlNode* element) {
    clear();
    if (element->indexOf("CONST") < 0) return;
    ko::TXmlNode* list = (*element)["CONST"];
    for (int i = 0; i < list->count(); ++i) {
        ko::TXmlNode* c = (*list)[i];
        ko::iptr<ko::TNumerixVar> v = readValue(storage, c);
        if (v) set(c->attributes()["name"]->asString(), v.get());
    }
}

// For "a/b", "a_b", "a_b" the first pass gives the second entry its own name. The second pass
// turns "a/b" into "a_b", finds that used and takes "a_b~1"; the repeated "a_b" then gets "a_b~2".
std::vector<std::string> TConstList::memberNames(const std::vector<std::string>& names) {
    std::vector<std::string> out(names.size());
    std::set<std::string> used;
    // plain names first: they never change, whatever else the list holds
    for (size_t i = 0; i < names.size(); ++i)
        if (plain(names[i]) && used.insert(names[i]).second) out[i] = "/result/" + names[i];
    for (size_t i = 0; i < names.size(); ++i) {
        if (!out[i].empty()) continue;
        const std::string base = safeForm(names[i]);
        std::string candidate = base;
        // The suffix also gets away from reserved names, as "area0.mtx~1" no longer ends in
        // ".mtx".
        for (int k = 1; reserved(candidate) || used.count(candidate); ++k) candidate = base + "~" + ko::intToStr(k);
        used.insert(candidate);
        out[i] = "/result/" + candidate;
    }
    return out;
}

void TConstList::saveTo(ko::TStorage* storage, ko::TXmlNode* element) const {
    auto* list = new ko::TXmlNode("CONST");
    element->add(list);
    std::vector<TMatrixSlot> slots;
    for (const auto& entry : m_entries) collect(entry.first, entry.second.get(), slots);
    std::vector<std::string> wanted;
    wanted.reserve(slots.size());
    for (const TMatrixSlot& s : slots) wanted.push_back(s.name);
    const std::vector<std::string> members = memberNames(wanted);
    size_t next = 0;
    for (const auto& entry : m_entries) writeValue(storage, list, entry.first, entry.second.get(), members, next);
}

}  // namespace verdilux
