#include "base/xml/xml_tree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/logger.h"
#include "base/text.h"

namespace ko {

namespace {

int32_t clampToInt(long long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

bool isBlank(char c) { return uint8_t(c) <= 32; }

// Leading blanks, a sign, digits in the given base (0: from the prefix).
int32_t scanInt(const std::string& text, int base) {
    const char* p = text.c_str();
    while (*p && isBlank(*p)) ++p;
    errno = 0;
    const long long v = std::strtoll(p, nullptr, base);
    return clampToInt(v);
}

// Decimal number with '.' only and an optional exponent; hexadecimal,
// "inf" and "nan" forms are not numbers here.
double scanDouble(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    std::string num;
    if (i < n && (text[i] == '+' || text[i] == '-')) num += text[i++];
    bool digits = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') num += text[i++], digits = true;
    if (i < n && text[i] == '.') {
        num += text[i++];
        while (i < n && text[i] >= '0' && text[i] <= '9') num += text[i++], digits = true;
    }
    if (!digits) return 0.0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        std::string exp = "e";
        if (j < n && (text[j] == '+' || text[j] == '-')) exp += text[j++];
        bool expDigits = false;
        while (j < n && text[j] >= '0' && text[j] <= '9') exp += text[j++], expDigits = true;
        if (expDigits) num += exp;
    }
    return std::strtod(num.c_str(), nullptr);
}

}  // namespace

// ---- attribute --------------------------------------------------------------

TXmlAttr::TXmlAttr(const char* name, int value) : m_name(name), m_value(intToStr(int32_t(value))) {}
TXmlAttr::TXmlAttr(const char* name, unsigned value) : m_name(name), m_value(intToStr(int32_t(value))) {}
TXmlAttr::TXmlAttr(const char* name, long value) : m_name(name), m_value(intToStr(int32_t(value))) {}
TXmlAttr::TXmlAttr(const char* name, double value) : m_name(name), m_value(floatToStr(value)) {}

void TXmlAttr::assign(const TPersist& source) {
    const TXmlAttr* a = checkedCast<TXmlAttr>(static_cast<const TBase*>(&source));
    m_name = a->m_name;
    m_value = a->m_value;
}

int TXmlAttr::asInt() const { return scanInt(m_value, 0); }
double TXmlAttr::asDouble() const { return scanDouble(m_value); }
bool TXmlAttr::asBool() const { return strToBool(m_value); }

// ---- attribute list ---------------------------------------------------------

void TXmlAttrList::assign(const TPersist& source) {
    const TXmlAttrList* list = checkedCast<TXmlAttrList>(static_cast<const TBase*>(&source));
    if (list == this) return;
    std::vector<TXmlAttr*> copies;
    try {
        for (const TXmlAttr* a : list->m_attrs) copies.push_back(dynamic_cast<TXmlAttr*>(a->clone()));
    } catch (...) {
        for (TXmlAttr* a : copies) delete a;
        throw;
    }
    clear();
    m_attrs = std::move(copies);
}

TBase* TXmlAttrList::clone() const {
    auto* list = new TXmlAttrList;
    list->assign(*this);
    return list;
}

int TXmlAttrList::add(TXmlAttr* attr) {
    if (indexOf(attr->getName()) != -1) {
        const std::string name = attr->getName();
        delete attr;
        raiseError("TXmlAttrList::add attr: %s exist", name.c_str());
    }
    m_attrs.push_back(attr);
    return int(m_attrs.size()) - 1;
}

int TXmlAttrList::indexOf(const std::string& name) const {
    for (size_t i = 0; i < m_attrs.size(); ++i)
        if (m_attrs[i]->getName() == name) return int(i);
    return -1;
}

TXmlAttr* TXmlAttrList::operator[](const std::string& name) const {
    const int i = indexOf(name);
    if (i == -1) raiseError("TXmlAttrList::operator[] attr: %s not exist", name.c_str());
    return m_attrs[size_t(i)];
}

TXmlAttr* TXmlAttrList::operator[](int index) const {
    if (index < 0 || index >= count()) raiseError("TNodeAttrList::operator[] index out of range");
    return m_attrs[size_t(index)];
}

void TXmlAttrList::clear() {
    for (TXmlAttr* a : m_attrs) delete a;
    m_attrs.clear();
}

// ---- node -------------------------------------------------------------------

void TXmlNode::assign(const TPersist& source) {
    const TXmlNode* node = checkedCast<TXmlNode>(static_cast<const TBase*>(&source));
    if (node == this) return;
    // Copy first: the source may lie inside this node's own subtree.
    std::unique_ptr<TXmlNode> copy(dynamic_cast<TXmlNode*>(node->clone()));
    clear();
    m_name = copy->m_name;
    m_text = copy->m_text;
    m_attrs.assign(copy->m_attrs);
    for (TXmlNode* child : copy->m_children) {
        child->m_parent = this;
        m_children.push_back(child);
    }
    copy->m_children.clear();
}

TBase* TXmlNode::clone() const {
    auto copy = std::make_unique<TXmlNode>(m_name, m_text);
    copy->m_attrs.assign(m_attrs);
    for (const TXmlNode* child : m_children) {
        std::unique_ptr<TBase> c(child->clone());
        TXmlNode* n = checkedCast<TXmlNode>(c.get());
        copy->add(n);
        c.release();
    }
    return copy.release();
}

int TXmlNode::add(TXmlNode* child) {
    m_children.push_back(child);
    child->m_parent = this;
    return int(m_children.size()) - 1;
}

int TXmlNode::indexOf(const std::string& name) const {
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i]->m_name == name) return int(i);
    return -1;
}

TXmlNode* TXmlNode::operator[](const std::string& name) const {
    const int i = indexOf(name);
    if (i == -1) raiseError("TXMLNode::operator[] node: %s not exist", name.c_str());
    return m_children[size_t(i)];
}

TXmlNode* TXmlNode::operator[](int index) const {
    if (index < 0 || index >= count()) raiseError("TXMLNode::operator[] index out of range");
    return m_children[size_t(index)];
}

void TXmlNode::remove(int index) {
    if (index < 0 || index >= count()) raiseError("TXMLNode::remove index out of range");
    TXmlNode* child = m_children[size_t(index)];
    m_children.erase(m_children.begin() + index);
    delete child;
}

void TXmlNode::remove(const std::string& name) {
    const int i = indexOf(name);
    if (i == -1) raiseError("TXMLNode::remove node: %s not exist", name.c_str());
    remove(i);
}

void TXmlNode::removeFromParent() {
    if (!m_parent) raiseError("TXMLNode::remove node: %s  parent is NULL", m_name.c_str());
    auto& siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i] == this) {
            siblings.erase(siblings.begin() + std::ptrdiff_t(i));
            delete this;
            return;
        }
    }
}

void TXmlNode::clear() {
    for (TXmlNode* child : m_children) delete child;
    m_children.clear();
    m_attrs.clear();
}

int TXmlNode::getTextAsInt() const { return scanInt(m_text, 10); }

TXmlProlog::TXmlProlog(const TXmlNode& other) : TXmlNode(other) { m_attrs.assign(other.attributes()); }

TXmlComment::TXmlComment(const TXmlNode& other) : TXmlNode(other) { m_attrs.assign(other.attributes()); }

// ---- tree as the reader's sink ----------------------------------------------

void TXmlTree::load(TStream& stream) {
    clear();
    m_current = this;
    TXmlReader reader;
    reader.setSink(this);
    reader.parse(stream);
    m_current = this;
}

void TXmlTree::loadFromString(const std::string& text) {
    clear();
    m_current = this;
    TXmlReader reader;
    reader.setSink(this);
    reader.parse(text.data(), text.size());
    m_current = this;
}

void TXmlTree::loadFromFile(const std::string& path) { loadFromString(fileToString(path)); }

void TXmlTree::startTag(const std::string& name) {
    auto* node = new TXmlNode(name, "");
    m_current->add(node);
    m_current = node;
}

void TXmlTree::endTag(const std::string&) {
    // The text token of an element with children ends with the line feed and
    // indentation before its end tag; without trimming it, the text would
    // grow on every load and save.
    if (m_current->count() > 0) {
        std::string t = m_current->getText();
        size_t n = t.size();
        while (n > 0 && isBlank(t[n - 1])) --n;
        if (n != t.size()) m_current->setText(t.substr(0, n));
    }
    if (m_current->getParent()) m_current = m_current->getParent();
}

void TXmlTree::prologStart() {
    auto* node = new TXmlProlog;
    m_current->add(node);
    m_current = node;
}

void TXmlTree::prologEnd() {
    if (m_current->getParent()) m_current = m_current->getParent();
}

void TXmlTree::comment(const std::string& body) {
    auto* node = new TXmlComment;
    node->setText(body);
    m_current->add(node);
}

void TXmlTree::text(const std::string& text) { m_current->setText(text); }

void TXmlTree::attribute(const std::string& name, const std::string& value) {
    m_current->attributes().add(new TXmlAttr(name, value));
}

}  // namespace ko
