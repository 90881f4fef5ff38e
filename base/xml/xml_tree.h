// XML documents in memory: element nodes with ordered, uniquely named
// attributes, ordered children and one text; the declaration and comments as
// node kinds of their own; `ko::TXmlTree` as the document (a node named
// "root" whose children are the top-level nodes) that loads itself through
// the reader. Attribute values are text; typed constructors and readers
// convert numbers and flags. Every string is an 8-bit byte string: nothing
// here converts character sets. A node owns its children and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/object.h"
#include "base/stream.h"
#include "base/xml/xml_reader.h"

namespace ko {

class TXmlAttr : public TPersist {
public:
    TXmlAttr(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}
    TXmlAttr(const char* name, const char* value) : m_name(name), m_value(value ? value : "") {}
    TXmlAttr(const char* name, int value);
    TXmlAttr(const char* name, unsigned value);
    TXmlAttr(const char* name, long value);
    TXmlAttr(const char* name, double value);

    void assign(const TPersist& source) override;
    ~TXmlAttr() override = default;
    TBase* clone() const override { return new TXmlAttr(m_name, m_value); }

    const std::string& getName() const { return m_name; }
    void setValue(const std::string& value) { m_value = value; }
    std::string asString() const { return m_value; }
    AnsiString asAnsiString() const { return m_value; }
    // Base from the prefix: 0x hexadecimal, a leading 0 octal, else decimal.
    int asInt() const;
    double asDouble() const;
    // "true" or "yes" in any letter case; anything else is false.
    bool asBool() const;

    void write(TStream& stream) const;

    // Attributes come from the pooled blocks of the XML storage.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

private:
    std::string m_name;
    std::string m_value;
};

class TXmlAttrList : public TPersist {
public:
    TXmlAttrList() = default;
    TXmlAttrList(const TXmlAttrList&) = delete;
    TXmlAttrList& operator=(const TXmlAttrList&) = delete;
    ~TXmlAttrList() override { clear(); }

    void assign(const TPersist& source) override;
    TBase* clone() const override;

    // Takes the attribute over. A name already present raises and the
    // refused attribute is deleted (callers hand in `new` objects directly).
    int add(TXmlAttr* attr);
    int indexOf(const std::string& name) const;
    bool exists(const std::string& name) const { return indexOf(name) != -1; }
    TXmlAttr* operator[](const std::string& name) const;
    TXmlAttr* operator[](int index) const;
    int count() const { return int(m_attrs.size()); }
    void clear();
    void write(TStream& stream) const;

private:
    std::vector<TXmlAttr*> m_attrs;
};

class TXmlNode : public TPersist {
public:
    TXmlNode(std::string name, std::string text) : m_name(std::move(name)), m_text(std::move(text)) {}
    explicit TXmlNode(const char* name, const AnsiString& text = AnsiString()) : m_name(name ? name : ""), m_text(text) {}
    // Name and text only: no children, no attributes, no parent.
    TXmlNode(const TXmlNode& other) : TBase(), TPersist(), m_name(other.m_name), m_text(other.m_text) {}
    TXmlNode& operator=(const TXmlNode&) = delete;

    void assign(const TPersist& source) override;
    ~TXmlNode() override { clear(); }
    TBase* clone() const override;
    std::string toString() const override;
    virtual void write(TStream& stream, int indent) const;

    int add(TXmlNode* child);
    int count() const { return int(m_children.size()); }
    int indexOf(const std::string& name) const;
    TXmlNode* operator[](const std::string& name) const;
    TXmlNode* operator[](int index) const;
    void remove(int index);
    void remove(const std::string& name);
    // Removes and deletes this very node from its parent: the caller must
    // not use it afterwards.
    void removeFromParent();
    void clear();

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    std::string getText() const { return m_text; }
    AnsiString getTextAsAnsiString() const { return m_text; }
    int getTextAsInt() const;
    void setText(std::string text) { m_text = std::move(text); }
    TXmlNode* getParent() const { return m_parent; }
    TXmlAttrList& attributes() { return m_attrs; }
    const TXmlAttrList& attributes() const { return m_attrs; }

    // Nodes come from the pooled blocks of the XML storage.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

protected:
    void writeChildren(TStream& stream, int indent) const;

    TXmlNode* m_parent = nullptr;
    std::vector<TXmlNode*> m_children;
    TXmlAttrList m_attrs;
    std::string m_name;
    std::string m_text;
};

// The XML declaration; its attributes are the pseudo-attributes.
class TXmlProlog : public TXmlNode {
public:
    TXmlProlog() : TXmlNode("", "") {}
    TXmlProlog(const TXmlNode& other);
    TXmlProlog(const TXmlProlog& other) : TXmlProlog(static_cast<const TXmlNode&>(other)) {}
    ~TXmlProlog() override = default;
    TBase* clone() const override { return new TXmlProlog(*this); }
    void write(TStream& stream, int indent) const override;
};

// A comment; its text is the body.
class TXmlComment : public TXmlNode {
public:
    TXmlComment() : TXmlNode("", "") {}
    TXmlComment(const TXmlNode& other);
    TXmlComment(const TXmlComment& other) : TXmlComment(static_cast<const TXmlNode&>(other)) {}
    ~TXmlComment() override = default;
    TBase* clone() const override { return new TXmlComment(*this); }
    void write(TStream& stream, int indent) const override;
};

class TXmlTree : public TXmlNode, public TXmlEvent {
public:
    TXmlTree() : TXmlNode("root", "") {}
    ~TXmlTree() override = default;
    // Writes the top-level nodes only.
    void write(TStream& stream, int indent) const override;

    // Each load replaces the whole content. A failed load leaves what was
    // read up to the failure; callers discard such a tree.
    void load(TStream& stream);
    void loadFromString(const std::string& text);
    void loadFromFile(const std::string& path);

    void startTag(const std::string& name) override;
    void endTag(const std::string& name) override;
    void prologStart() override;
    void prologEnd() override;
    void comment(const std::string& body) override;
    void text(const std::string& text) override;
    void attribute(const std::string& name, const std::string& value) override;
    void text(std::string&& text) override;
    void attribute(std::string&& name, std::string&& value) override;

private:
    TXmlNode* m_current = this;
};

}  // namespace ko
