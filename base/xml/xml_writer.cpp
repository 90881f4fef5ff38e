// The one text form of every XML file the system writes: two blanks of
// indentation per level, a line feed after each tag line, attributes in
// double quotes, empty elements closed with "/>". Markup characters in texts
// and values are written as entities so that any name an operator types
// reads back; text without them is written byte for byte.
#include <cstring>
#include <string_view>

#include "base/xml/xml_tree.h"

namespace ko {

namespace {

void appendEscaped(std::string& out, std::string_view text, bool quote) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = quote ? "&quot;" : nullptr; break;
            default: break;
        }
        if (!entity) continue;
        out.append(text.substr(start, i - start));
        out += entity;
        start = i + 1;
    }
    out.append(text.substr(start));
}

void put(TStream& stream, const std::string& text) {
    if (!text.empty()) stream.write(text.data(), int32_t(text.size()));
}

void appendAttributes(std::string& out, const TXmlAttrList& list) {
    for (int i = 0; i < list.count(); ++i) {
        const TXmlAttr* a = list[i];
        out += ' ';
        out += a->getName();
        out += "=\"";
        appendEscaped(out, a->asString(), true);
        out += '"';
    }
}

}  // namespace

void TXmlAttr::write(TStream& stream) const {
    std::string out = " " + getName() + "=\"";
    appendEscaped(out, m_value.view(), true);
    out += '"';
    put(stream, out);
}

void TXmlAttrList::write(TStream& stream) const {
    std::string out;
    appendAttributes(out, *this);
    put(stream, out);
}

void TXmlNode::write(TStream& stream, int indent) const {
    const std::string pad(size_t(indent > 0 ? indent : 0), ' ');
    std::string line = pad + "<" + getName();
    appendAttributes(line, m_attrs);
    if (m_text.empty() && m_children.empty()) {
        line += "/>\n";
        put(stream, line);
        return;
    }
    line += '>';
    if (m_children.empty()) {
        appendEscaped(line, m_text.view(), false);
        line += "</" + getName() + ">\n";
        put(stream, line);
        return;
    }
    line += '\n';
    put(stream, line);
    writeChildren(stream, indent + 2);
    line.clear();
    if (!m_text.empty()) {
        line = pad + "  ";
        appendEscaped(line, m_text.view(), false);
        line += '\n';
    }
    line += pad + "</" + getName() + ">\n";
    put(stream, line);
}

void TXmlNode::writeChildren(TStream& stream, int indent) const {
    for (void* c : m_children) static_cast<const TXmlNode*>(c)->write(stream, indent);
}

void TXmlProlog::write(TStream& stream, int indent) const {
    std::string line(size_t(indent > 0 ? indent : 0), ' ');
    line += "<?xml";
    appendAttributes(line, m_attrs);
    line += "?>\n";
    put(stream, line);
}

void TXmlComment::write(TStream& stream, int indent) const {
    std::string line(size_t(indent > 0 ? indent : 0), ' ');
    line += "<!--";
    line += m_text.view();
    line += "-->\n";
    put(stream, line);
}

void TXmlTree::write(TStream& stream, int indent) const { writeChildren(stream, indent); }

std::string TXmlNode::toString() const {
    TMStream m;
    write(m, 0);
    return m.toBytes();
}

}  // namespace ko
