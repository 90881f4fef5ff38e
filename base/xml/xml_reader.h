// The system's own small XML reader. It cuts the input into markup and text
// tokens and reports start tags, end tags, attributes, the declaration,
// comments and texts to a `ko::TXmlEvent` sink (`ko::TXmlTree` builds a tree
// from them). It reads what the writer produces and a little more (single
// quotes, blanks around '=', any blanks between tags); document type
// declarations and CDATA sections are refused. The five predefined entities
// and character references to single bytes are decoded in texts and values;
// any other '&' stays as it is, since older files hold it raw. Elements
// nest at most 1000 levels deep.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/object.h"
#include "base/stream.h"

namespace ko {

class TXmlTree;

class TXmlEvent : public virtual TBase {
public:
    virtual void startTag(const std::string&) {}
    virtual void endTag(const std::string&) {}
    virtual void prologStart() {}
    virtual void prologEnd() {}
    virtual void comment(const std::string&) {}
    virtual void text(const std::string&) {}
    virtual void attribute(const std::string&, const std::string&) {}
    // The reader hands its text and attribute tokens over: a sink that keeps
    // them takes them instead of copying (by default the calls above).
    virtual void text(std::string&& text) { this->text(static_cast<const std::string&>(text)); }
    virtual void attribute(std::string&& name, std::string&& value) {
        attribute(static_cast<const std::string&>(name), static_cast<const std::string&>(value));
    }
    ~TXmlEvent() override = default;
};

class TXmlReader : public virtual TBase {
public:
    TXmlReader() = default;
    TBase* clone() const override { return new TXmlReader; }
    ~TXmlReader() override = default;

    void setSink(TXmlEvent* sink) { m_sink = sink; }
    // Reads from the stream's current position to its end (or a zero byte).
    void parse(TStream& stream);
    // The same over bytes held by the caller.
    void parse(const char* bytes, size_t count);

    // Entity decoding as the reader applies it to texts and values.
    static std::string decode(const std::string& text);

private:
    friend class TXmlTree;

    std::string_view readToken();
    void parseTag(std::string_view token);
    void parseEndTag(std::string_view token);
    void parseProlog(std::string_view token);
    void parseComment(std::string_view token);
    void parseText(std::string_view token);
    void parseAttribute(std::string_view token, size_t& pos);

    std::string_view nameToken(std::string_view token, size_t& pos) const;
    std::string_view closeToken(std::string_view token, size_t& pos) const;
    std::string_view signToken(std::string_view token, size_t& pos);
    std::string_view valueToken(std::string_view token, size_t& pos) const;

    void reportStart(std::string_view name, const char* what);
    void reportEnd(std::string_view name, const char* what);
    void dropRead();

    // Appends the text with its entities decoded to `out`, emptied first.
    static void decodeTo(std::string_view text, std::string& out);

    std::vector<std::string> m_tags;
    TXmlEvent* m_sink = nullptr;
    TXmlTree* m_tree = nullptr;  // the sink, while it is a plain tree: built directly
    char m_quote = 0;
    bool m_mapped = false;  // the bytes are a file mapping of the caller's that may let go of read pages
    size_t m_dropped = 0;
    const char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
};

}  // namespace ko
