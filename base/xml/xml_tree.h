// XML documents in memory: element nodes with ordered, uniquely named
// attributes, ordered children and one text; the declaration and comments as
// node kinds of their own; `ko::TXmlTree` as the document (a node named
// "root" whose children are the top-level nodes) that loads itself through
// the reader. Attribute values are text; typed constructors and readers
// convert numbers and flags. Every string is an 8-bit byte string: nothing
// here converts character sets. A node owns its children and attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/object.h"
#include "base/stream.h"
#include "base/xml/xml_reader.h"

namespace ko {

class TXmlNode;
class TXmlAttr;

// The compact storage behind nodes and attributes. A document of a few
// megabytes makes hundreds of thousands of nodes and attributes, so each
// keeps its parts in as few bytes as the interface allows.
namespace xmlstore {

// A name: a pointer to one shared copy of the text for every node and
// attribute of that name (element and attribute names repeat throughout a
// document). The shared copies live as long as the program; a name too long
// for sharing, or one beyond the bound on shared names, gets a copy of its
// own.
class TName {
public:
    TName() : TName(std::string_view()) {}
    explicit TName(std::string_view name) : m_p(make(name)) {}
    TName(const TName& other) : m_p(other.owned() ? make(other.get()) : other.m_p) {}
    TName& operator=(const TName& other);
    ~TName() { drop(); }

    const std::string& get() const { return *reinterpret_cast<const std::string*>(m_p & ~uintptr_t(1)); }
    void set(std::string_view name);
    // Shared names of the same text are one copy.
    bool sameAs(const TName& other) const {
        return m_p == other.m_p || ((owned() || other.owned()) && get() == other.get());
    }

private:
    static uintptr_t make(std::string_view name);
    bool owned() const { return m_p & 1; }
    void drop();

    uintptr_t m_p;  // the text; the lowest bit set when it is this name's own
};

// A byte string of 16 bytes: up to 15 bytes in place, longer ones in a
// block of their own (from the pooled blocks of the XML storage) that the
// first 8 bytes point to, with the length in the next 7.
class TBytes {
public:
    TBytes() { m_raw[kTag] = 0; }
    explicit TBytes(std::string_view text) { init(text); }
    TBytes(const TBytes& other) { init(other.view()); }
    TBytes& operator=(const TBytes& other);
    TBytes& operator=(std::string_view text);
    ~TBytes() { drop(); }

    std::string_view view() const {
        if (!onHeap()) return std::string_view(m_raw, size_t(uint8_t(m_raw[kTag])));
        const char* p;
        std::memcpy(&p, m_raw, sizeof p);
        return std::string_view(p, heapSize());
    }
    bool empty() const { return m_raw[kTag] == 0; }
    std::string str() const { return std::string(view()); }

private:
    static constexpr size_t kTag = 15;              // length in place, or kHeap
    static constexpr uint8_t kHeap = 0xff;
    bool onHeap() const { return uint8_t(m_raw[kTag]) == kHeap; }
    size_t heapSize() const {
        uint64_t n = 0;
        std::memcpy(&n, m_raw + 8, 7);  // little-endian, 56 bits
        return size_t(n);
    }
    void init(std::string_view text);
    void drop();

    alignas(8) char m_raw[16];
};

// An owning array of pointers in one block: the count and capacity, then
// the pointers; nothing at all while empty. The elements are not deleted
// here: the owner does that.
class TPtrArray {
public:
    TPtrArray() = default;
    TPtrArray(const TPtrArray&) = delete;
    TPtrArray& operator=(const TPtrArray&) = delete;
    TPtrArray(TPtrArray&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    TPtrArray& operator=(TPtrArray&& other) noexcept;
    ~TPtrArray() { release(); }

    size_t size() const { return m_block ? m_block->count : 0; }
    bool empty() const { return size() == 0; }
    void* operator[](size_t i) const { return m_block->items[i]; }
    void* const* begin() const { return m_block ? m_block->items : nullptr; }
    void* const* end() const { return m_block ? m_block->items + m_block->count : nullptr; }
    // `first`: the places of the first block, for lists that mostly hold
    // a few items (an element's attributes).
    void push_back(void* p, uint32_t first = 1) {
        if (!m_block || m_block->count == m_block->capacity) grow(first);
        m_block->items[m_block->count++] = p;
    }
    void erase(size_t i);
    // Forgets the pointers and frees the block.
    void release();

private:
    struct TBlock {
        uint32_t count;
        uint32_t capacity;
        void* items[1];
    };
    void grow(uint32_t first);

    TBlock* m_block = nullptr;
};

}  // namespace xmlstore

class TXmlAttr : public TPersist {
public:
    TXmlAttr(std::string name, std::string value) : m_name(name), m_value(value) {}
    TXmlAttr(const char* name, const char* value) : m_name(name), m_value(value ? value : "") {}
    TXmlAttr(const char* name, int value);
    TXmlAttr(const char* name, unsigned value);
    TXmlAttr(const char* name, long value);
    TXmlAttr(const char* name, double value);

    void assign(const TPersist& source) override;
    ~TXmlAttr() override = default;
    TXmlAttr(const TXmlAttr& other) : TBase(), TPersist(), m_name(other.m_name), m_value(other.m_value) {}
    TXmlAttr& operator=(const TXmlAttr&) = default;
    TBase* clone() const override { return new TXmlAttr(*this); }

    const std::string& getName() const { return m_name.get(); }
    void setValue(const std::string& value) { m_value = value; }
    std::string asString() const { return m_value.str(); }
    AnsiString asAnsiString() const { return m_value.str(); }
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
    friend class TXmlAttrList;
    friend class TXmlTree;
    TXmlAttr(const xmlstore::TName& name, std::string_view value) : m_name(name), m_value(value) {}
    std::string_view value() const { return m_value.view(); }

    xmlstore::TName m_name;
    xmlstore::TBytes m_value;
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
    TXmlAttr* at(size_t i) const { return static_cast<TXmlAttr*>(m_attrs[i]); }

    xmlstore::TPtrArray m_attrs;
};

class TXmlNode : public TPersist {
public:
    TXmlNode(std::string name, std::string text) : m_name(name), m_text(text) {}
    explicit TXmlNode(const char* name, const AnsiString& text = AnsiString())
        : m_name(name ? std::string_view(name) : std::string_view()), m_text(text) {}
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

    const std::string& getName() const { return m_name.get(); }
    void setName(const std::string& name) { m_name.set(name); }
    std::string getText() const { return m_text.str(); }
    AnsiString getTextAsAnsiString() const { return m_text.str(); }
    int getTextAsInt() const;
    void setText(std::string text) { m_text = text; }
    TXmlNode* getParent() const { return m_parent; }
    TXmlAttrList& attributes() { return m_attrs; }
    const TXmlAttrList& attributes() const { return m_attrs; }

    // Nodes come from the pooled blocks of the XML storage.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

protected:
    void writeChildren(TStream& stream, int indent) const;
    TXmlNode* child(size_t i) const { return static_cast<TXmlNode*>(m_children[i]); }

    TXmlNode* m_parent = nullptr;
    xmlstore::TPtrArray m_children;
    TXmlAttrList m_attrs;
    xmlstore::TName m_name;
    xmlstore::TBytes m_text;

private:
    friend class TXmlTree;
    explicit TXmlNode(const xmlstore::TName& name) : m_name(name) {}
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
    // The reader builds a tree through these, from the bytes it reads,
    // without the copies the event calls above take.
    friend class TXmlReader;
    void addElement(std::string_view name);
    void closeElement();
    void addText(std::string_view raw);  // entities not yet decoded
    void addAttribute(std::string_view name, std::string_view raw);

    TXmlNode* m_current = this;
    std::string m_scratch;  // decoded texts and values on their way in
};

}  // namespace ko
