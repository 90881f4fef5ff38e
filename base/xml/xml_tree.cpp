#include "base/xml/xml_tree.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/logger.h"
#include "base/sanitizer.h"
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

// The XML storage: nodes and attributes in blocks of their size, carved
// from slabs of 2 MiB aligned to their size and marked for huge pages (a
// document of a few megabytes makes hundreds of thousands of them, and
// touching fresh heap pages one fault at a time was most of a load). Each
// thread keeps its own list of free blocks; a block freed on another thread
// joins that thread's list, and a thread that ends leaves its free blocks to
// the next thread that needs some. Slabs stay for reuse. Sanitizer builds use the
// heap, so the sanitizers see every node.
constexpr bool kPooled = !VX_SANITIZED;

constexpr size_t kSlab = size_t(2) << 20;

char* newSlab() {
    // Twice the size, then the unaligned ends go back.
    void* m = ::mmap(nullptr, 2 * kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    char* p = static_cast<char*>(m);
    char* slab = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + kSlab - 1) & ~uintptr_t(kSlab - 1));
    if (slab > p) ::munmap(p, size_t(slab - p));
    if (slab + kSlab < p + 2 * kSlab) ::munmap(slab + kSlab, size_t(p + 2 * kSlab - (slab + kSlab)));
    ::madvise(slab, kSlab, MADV_HUGEPAGE);  // a hint: without it, small pages
    return slab;
}

struct TFreeBlock {
    TFreeBlock* next;
};

// Blocks a thread left when it ended, for the next thread that needs some.
struct TSpareBlocks {
    std::mutex lock;
    TFreeBlock* free[2] = {};
};
TSpareBlocks g_spares;

size_t blockSize(size_t size) { return (size + 15) & ~size_t(15); }

struct TBlockPool {
    TFreeBlock* free = nullptr;
    char* next = nullptr;
    size_t left = 0;
    size_t block = 0;  // the block size, once one was taken
};

// A thread's pools; when the thread ends, its free blocks and the rest of
// its slab go to the spares, so threads that come and go do not leave
// memory behind.
struct TThreadPools {
    TBlockPool pools[2];  // 0: nodes, 1: attributes
    ~TThreadPools() {
        for (int kind = 0; kind < 2; ++kind) {
            TBlockPool& pool = pools[kind];
            while (pool.block && pool.left >= pool.block) {
                auto* b = reinterpret_cast<TFreeBlock*>(pool.next);
                b->next = pool.free;
                pool.free = b;
                pool.next += pool.block;
                pool.left -= pool.block;
            }
            if (!pool.free) continue;
            TFreeBlock* last = pool.free;
            while (last->next) last = last->next;
            std::lock_guard<std::mutex> hold(g_spares.lock);
            last->next = g_spares.free[kind];
            g_spares.free[kind] = pool.free;
            pool.free = nullptr;
        }
    }
};

thread_local TThreadPools t_pools;

void* takeBlock(int kind, size_t size) {
    TBlockPool& pool = t_pools.pools[kind];
    size = blockSize(size);
    if (!pool.free && pool.left < size) {
        std::lock_guard<std::mutex> hold(g_spares.lock);
        pool.free = g_spares.free[kind];
        g_spares.free[kind] = nullptr;
    }
    if (TFreeBlock* b = pool.free) {
        pool.free = b->next;
        return b;
    }
    if (pool.left < size) {
        pool.next = newSlab();
        pool.left = kSlab;
        pool.block = size;
    }
    void* p = pool.next;
    pool.next += size;
    pool.left -= size;
    return p;
}

void giveBlock(int kind, void* p) {
    TBlockPool& pool = t_pools.pools[kind];
    auto* b = static_cast<TFreeBlock*>(p);
    b->next = pool.free;
    pool.free = b;
}

}  // namespace

// The class's operators new and delete stay calls of their own: with one
// of them inlined where only the heap path is left (the sanitizer builds),
// a new-expression's ::operator new would meet the class's operator delete
// (or the class's operator new an ::operator delete), and the compiler
// would take the pair for a mismatched one.
[[gnu::noinline]] void* TXmlAttr::operator new(size_t size) {
    return kPooled && size == sizeof(TXmlAttr) ? takeBlock(1, size) : ::operator new(size);
}

[[gnu::noinline]] void TXmlAttr::operator delete(void* p, size_t size) {
    if (kPooled && size == sizeof(TXmlAttr))
        giveBlock(1, p);
    else
        ::operator delete(p);
}

[[gnu::noinline]] void* TXmlNode::operator new(size_t size) {
    return kPooled && size == sizeof(TXmlNode) ? takeBlock(0, size) : ::operator new(size);
}

[[gnu::noinline]] void TXmlNode::operator delete(void* p, size_t size) {
    if (kPooled && size == sizeof(TXmlNode))
        giveBlock(0, p);
    else
        ::operator delete(p);
}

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
    // Room for a few at once: one allocation instead of one per growth.
    if (m_attrs.capacity() == 0) m_attrs.reserve(4);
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
    if (m_children.capacity() == 0) m_children.reserve(3);  // the heap's smallest block holds three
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

void TXmlTree::loadFromFile(const std::string& path) {
    // A regular file is read where the system maps it, without a copy.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t size = size_t(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (map != MAP_FAILED) {
            struct Unmap {
                void* p;
                size_t n;
                ~Unmap() { ::munmap(p, n); }
            } unmap{map, size};
            clear();
            m_current = this;
            TXmlReader reader;
            reader.setSink(this);
            reader.parse(static_cast<const char*>(map), size);
            m_current = this;
            return;
        }
    } else if (fd >= 0) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        if (folder) throw PersistException("TXmlTree::loadFromFile -> '%s' is a folder, not a document", path.c_str());
    }
    loadFromString(fileToString(path));
}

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

void TXmlTree::text(std::string&& text) { m_current->setText(std::move(text)); }

void TXmlTree::attribute(std::string&& name, std::string&& value) {
    m_current->attributes().add(new TXmlAttr(std::move(name), std::move(value)));
}

}  // namespace ko
