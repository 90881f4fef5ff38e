#include "base/xml/xml_tree.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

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

bool isXmlBlank(char c) { return uint8_t(c) <= 32; }

// Leading blanks, a sign, digits in the given base (0: from the prefix).
int32_t scanInt(const std::string& text, int base) {
    const char* p = text.c_str();
    while (*p && isXmlBlank(*p)) ++p;
    errno = 0;
    const long long v = std::strtoll(p, nullptr, base);
    return clampToInt(v);
}

// Decimal number with '.' only and an optional exponent; hexadecimal,
// "inf" and "nan" forms are not numbers here.
double scanDouble(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isXmlBlank(text[i])) ++i;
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

// The XML storage: nodes, attributes, their pointer arrays and longer texts
// in blocks of 8 to 256 bytes, carved from slabs of 2 MiB aligned to their
// size and marked for huge pages (a document of a few megabytes makes
// hundreds of thousands of them, and touching fresh heap pages one fault at
// a time was most of a load). Blocks come in sizes of multiples of 8 bytes,
// each size with its own list of free blocks; one slab at a time serves all
// sizes, so a small document touches one slab. Each thread keeps its own
// lists; a block freed on another thread joins that thread's list, and a
// thread that ends leaves its free blocks and the rest of its slab to the
// next thread that needs some. Slabs stay for reuse. Sanitizer builds use
// the heap, so the sanitizers see every node.
constexpr bool kPooled = !VX_SANITIZED;

constexpr size_t kSlab = size_t(2) << 20;
constexpr size_t kGrain = 8;
constexpr size_t kSizes = 32;  // blocks of 8 .. 256 bytes
constexpr size_t kLargestBlock = kGrain * kSizes;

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

// A list of free blocks that also knows its last block, so that a whole
// list joins another at once.
struct TFreeList {
    TFreeBlock* head = nullptr;
    TFreeBlock* tail = nullptr;

    void push(TFreeBlock* b) {
        if (!head) tail = b;
        b->next = head;
        head = b;
    }
    TFreeBlock* pop() {
        TFreeBlock* b = head;
        head = b->next;
        if (!head) tail = nullptr;
        return b;
    }
    void moveTo(TFreeList& other) {
        if (!head) return;
        tail->next = other.head;
        if (!other.head) other.tail = tail;
        other.head = head;
        head = tail = nullptr;
    }
};

// The unused rest of a slab, kept in its own first bytes.
struct TSlabRest {
    TSlabRest* next;
    size_t size;
};

// Blocks and slab rests that threads left when they ended, for the next
// thread that needs some.
struct TSpareBlocks {
    std::mutex lock;
    TFreeList free[kSizes];
    TSlabRest* rests = nullptr;
};
TSpareBlocks g_spares;

size_t sizeIndex(size_t size) { return (size - 1) / kGrain; }

// A thread's free lists and the part of its slab not yet carved; when the
// thread ends, they go to the spares (a few list joins, whatever their
// length), so threads that come and go do not leave memory behind.
struct TThreadPools {
    TFreeList free[kSizes];
    char* next = nullptr;
    size_t left = 0;

    ~TThreadPools() {
        std::lock_guard<std::mutex> hold(g_spares.lock);
        for (size_t i = 0; i < kSizes; ++i) free[i].moveTo(g_spares.free[i]);
        if (left >= sizeof(TSlabRest)) {
            auto* rest = reinterpret_cast<TSlabRest*>(next);
            rest->next = g_spares.rests;
            rest->size = left;
            g_spares.rests = rest;
        }
        next = nullptr;
        left = 0;
    }
};

thread_local TThreadPools t_pools;

// A block of the size's class from a new slab part: the spares' free
// blocks of that size, else a slab rest another thread left, else a new
// slab.
[[gnu::noinline]] void* takeFresh(TThreadPools& pools, size_t index, size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(g_spares.lock);
        g_spares.free[index].moveTo(pools.free[index]);
        if (!pools.free[index].head && g_spares.rests) {
            TSlabRest* rest = g_spares.rests;
            g_spares.rests = rest->next;
            pools.next = reinterpret_cast<char*>(rest);
            pools.left = rest->size;
        }
    }
    if (pools.free[index].head) return pools.free[index].pop();
    if (pools.left < bytes) {
        pools.next = newSlab();
        pools.left = kSlab;
    }
    void* p = pools.next;
    pools.next += bytes;
    pools.left -= bytes;
    return p;
}

// A block of 1 .. kLargestBlock bytes.
inline void* takeBlock(size_t size) {
    TThreadPools& pools = t_pools;
    const size_t index = sizeIndex(size);
    TFreeList& list = pools.free[index];
    if (list.head) return list.pop();
    const size_t bytes = (index + 1) * kGrain;
    if (pools.left < bytes) return takeFresh(pools, index, bytes);
    void* p = pools.next;
    pools.next += bytes;
    pools.left -= bytes;
    return p;
}

inline void giveBlock(void* p, size_t size) { t_pools.free[sizeIndex(size)].push(static_cast<TFreeBlock*>(p)); }

// Storage of `size` bytes (not zero): a pooled block when it is small
// enough, else from the heap. `release` takes the same size back.
inline void* takeBytes(size_t size) { return kPooled && size <= kLargestBlock ? takeBlock(size) : ::operator new(size); }

inline void giveBytes(void* p, size_t size) {
    if (kPooled && size <= kLargestBlock)
        giveBlock(p, size);
    else
        ::operator delete(p);
}

// The shared names: each text once, for the life of the program. Names
// longer than kSharedNameLength, and any beyond kSharedNames different ones,
// are not shared, so that documents full of different names cannot make
// the table grow without end. Each thread remembers the names it used last
// in a small table of its own and asks the shared table only for others.
constexpr size_t kSharedNameLength = 64;
constexpr size_t kSharedNames = 16384;

// A few loads and multiplications whatever the length: every element and
// attribute read asks for its name, and a byte at a time was a large part
// of a load. The last bytes are read as two overlapping words.
uint64_t nameHash(std::string_view name) {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    const auto mix = [](uint64_t h, uint64_t w) {
        h = (h ^ w) * kMul;
        return h ^ (h >> 32);
    };
    const char* p = name.data();
    size_t n = name.size();
    uint64_t h = uint64_t(n) * kMul;
    for (; n > 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h, w);
    }
    uint64_t w = 0;
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        w = a | uint64_t(b) << 32;
    } else if (n > 0) {
        w = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
    }
    return mix(h, w);
}

struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return size_t(nameHash(name)); }
};

struct TSharedNames {
    std::mutex lock;
    std::unordered_set<std::string, TNameHash, std::equal_to<>> names;
};

TSharedNames& sharedNames() {
    static auto* names = new TSharedNames;  // never freed: names point into it to the end
    return *names;
}

constexpr size_t kRecentNames = 256;
thread_local const std::string* t_recentNames[kRecentNames];

// The shared copy of the name, or null when it is not shared.
// Names are short: compared as a few words, without a call.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        uint64_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return a0 == b0 && a1 == b1;
    }
    if (n >= 4) {
        uint32_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return a0 == b0 && a1 == b1;
    }
    // 0 to 3 bytes: the first, middle and last are all of them
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

const std::string* sharedNameFromTable(std::string_view name, const std::string*& recent);

const std::string* sharedName(std::string_view name) {
    if (name.size() > kSharedNameLength) return nullptr;
    const uint64_t h = nameHash(name);
    const std::string*& recent = t_recentNames[(h >> 7) % kRecentNames];
    if (recent && recent->size() == name.size() && sameBytes(recent->data(), name.data(), name.size())) return recent;
    return sharedNameFromTable(name, recent);
}

// The table's copy of the name, remembered in `recent`; out of line, so
// that the common way above saves no registers for the lock.
[[gnu::noinline]] const std::string* sharedNameFromTable(std::string_view name, const std::string*& recent) {
    TSharedNames& shared = sharedNames();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto it = shared.names.find(name);
    if (it == shared.names.end()) {
        if (shared.names.size() >= kSharedNames) return nullptr;
        it = shared.names.emplace(name).first;
    }
    recent = &*it;
    return recent;
}

}  // namespace

// ---- storage parts ----------------------------------------------------------

namespace xmlstore {

uintptr_t TName::make(std::string_view name) {
    if (const std::string* shared = sharedName(name)) return reinterpret_cast<uintptr_t>(shared);
    return reinterpret_cast<uintptr_t>(new std::string(name)) | 1;
}

void TName::drop() {
    if (owned()) delete reinterpret_cast<std::string*>(m_p & ~uintptr_t(1));
}

TName& TName::operator=(const TName& other) {
    if (this != &other) {
        const uintptr_t p = other.owned() ? make(other.get()) : other.m_p;
        drop();
        m_p = p;
    }
    return *this;
}

void TName::set(std::string_view name) {
    const uintptr_t p = make(name);
    drop();
    m_p = p;
}

void TBytes::init(std::string_view text) {
    const size_t n = text.size();
    if (n <= kTag) {
        if (n) std::memcpy(m_raw, text.data(), n);
        m_raw[kTag] = char(n);
        return;
    }
    if (uint64_t(n) >> 56) throw std::length_error("TBytes: text too long");
    char* p = static_cast<char*>(takeBytes(n));
    std::memcpy(p, text.data(), n);
    std::memcpy(m_raw, &p, sizeof p);
    const uint64_t size = uint64_t(n);
    std::memcpy(m_raw + 8, &size, 7);
    m_raw[kTag] = char(kHeap);
}

void TBytes::drop() {
    if (!onHeap()) return;
    char* p;
    std::memcpy(&p, m_raw, sizeof p);
    giveBytes(p, heapSize());
    m_raw[kTag] = 0;
}

TBytes& TBytes::operator=(std::string_view text) {
    // The text may lie in this very string: copy before letting go.
    TBytes copy(text);
    drop();
    std::memcpy(m_raw, copy.m_raw, sizeof m_raw);
    copy.m_raw[kTag] = 0;
    return *this;
}

TBytes& TBytes::operator=(const TBytes& other) {
    if (this != &other) *this = other.view();
    return *this;
}

TPtrArray& TPtrArray::operator=(TPtrArray&& other) noexcept {
    if (this != &other) {
        release();
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

namespace {
// The count and capacity, then the pointers.
constexpr size_t blockBytes(size_t capacity) { return 2 * sizeof(uint32_t) + capacity * sizeof(void*); }
}  // namespace

void TPtrArray::grow(uint32_t first) {
    const size_t count = size();
    // One slot first unless told (most elements have one child or none),
    // then four, then twice as many each time.
    const size_t capacity = !count ? std::max<size_t>(first, 1) : count == 1 ? 4 : 2 * size_t(m_block->capacity);
    if (capacity > UINT32_MAX) throw std::length_error("TPtrArray: too many elements");
    auto* block = static_cast<TBlock*>(takeBytes(blockBytes(capacity)));
    block->count = uint32_t(count);
    block->capacity = uint32_t(capacity);
    if (count) std::memcpy(block->items, m_block->items, count * sizeof(void*));
    release();
    m_block = block;
}

void TPtrArray::erase(size_t i) {
    std::memmove(m_block->items + i, m_block->items + i + 1, (m_block->count - i - 1) * sizeof(void*));
    --m_block->count;
}

void TPtrArray::release() {
    if (!m_block) return;
    giveBytes(m_block, blockBytes(m_block->capacity));
    m_block = nullptr;
}

}  // namespace xmlstore

// The class's operators new and delete stay calls of their own: with one
// of them inlined where only the heap path is left (the sanitizer builds),
// a new-expression's ::operator new would meet the class's operator delete
// (or the class's operator new an ::operator delete), and the compiler
// would take the pair for a mismatched one.
[[gnu::noinline]] void* TXmlAttr::operator new(size_t size) {
    return kPooled && size == sizeof(TXmlAttr) ? takeBlock(size) : ::operator new(size);
}

[[gnu::noinline]] void TXmlAttr::operator delete(void* p, size_t size) {
    if (kPooled && size == sizeof(TXmlAttr))
        giveBlock(p, size);
    else
        ::operator delete(p);
}

[[gnu::noinline]] void* TXmlNode::operator new(size_t size) {
    return kPooled && size == sizeof(TXmlNode) ? takeBlock(size) : ::operator new(size);
}

[[gnu::noinline]] void TXmlNode::operator delete(void* p, size_t size) {
    if (kPooled && size == sizeof(TXmlNode))
        giveBlock(p, size);
    else
        ::operator delete(p);
}

// ---- attribute --------------------------------------------------------------

// A null name raises as a null std::string always did.
TXmlAttr::TXmlAttr(const char* name, int value) : m_name(std::string(name)), m_value(intToStr(int32_t(value))) {}
TXmlAttr::TXmlAttr(const char* name, unsigned value) : m_name(std::string(name)), m_value(intToStr(int32_t(value))) {}
TXmlAttr::TXmlAttr(const char* name, long value) : m_name(std::string(name)), m_value(intToStr(int32_t(value))) {}
TXmlAttr::TXmlAttr(const char* name, double value) : m_name(std::string(name)), m_value(floatToStr(value)) {}

void TXmlAttr::assign(const TPersist& source) {
    const TXmlAttr* a = checkedCast<TXmlAttr>(static_cast<const TBase*>(&source));
    m_name = a->m_name;
    m_value = a->m_value;
}

int TXmlAttr::asInt() const { return scanInt(m_value.str(), 0); }
double TXmlAttr::asDouble() const { return scanDouble(m_value.str()); }
bool TXmlAttr::asBool() const { return strToBool(m_value.str()); }

// ---- attribute list ---------------------------------------------------------

void TXmlAttrList::assign(const TPersist& source) {
    const TXmlAttrList* list = checkedCast<TXmlAttrList>(static_cast<const TBase*>(&source));
    if (list == this) return;
    xmlstore::TPtrArray copies;
    try {
        for (size_t i = 0; i < list->m_attrs.size(); ++i) {
            std::unique_ptr<TXmlAttr> copy(dynamic_cast<TXmlAttr*>(list->at(i)->clone()));
            copies.push_back(copy.get());
            copy.release();
        }
    } catch (...) {
        for (void* a : copies) delete static_cast<TXmlAttr*>(a);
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
    for (size_t i = 0; i < m_attrs.size(); ++i) {
        if (!at(i)->m_name.sameAs(attr->m_name)) continue;
        const std::string name = attr->getName();
        delete attr;
        raiseError("TXmlAttrList::add attr: %s exist", name.c_str());
    }
    try {
        m_attrs.push_back(attr, 4);  // attributes come a few to an element
    } catch (...) {
        delete attr;  // taken over, even when there is no room for it
        throw;
    }
    return int(m_attrs.size()) - 1;
}

int TXmlAttrList::indexOf(const std::string& name) const {
    for (size_t i = 0; i < m_attrs.size(); ++i)
        if (at(i)->getName() == name) return int(i);
    return -1;
}

TXmlAttr* TXmlAttrList::operator[](const std::string& name) const {
    const int i = indexOf(name);
    if (i == -1) raiseError("TXmlAttrList::operator[] attr: %s not exist", name.c_str());
    return at(size_t(i));
}

TXmlAttr* TXmlAttrList::operator[](int index) const {
    if (index < 0 || index >= count()) raiseError("TNodeAttrList::operator[] index out of range");
    return at(size_t(index));
}

void TXmlAttrList::clear() {
    for (void* a : m_attrs) delete static_cast<TXmlAttr*>(a);
    m_attrs.release();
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
    for (void* c : copy->m_children) static_cast<TXmlNode*>(c)->m_parent = this;
    m_children = std::move(copy->m_children);
}

TBase* TXmlNode::clone() const {
    std::unique_ptr<TXmlNode> copy(new TXmlNode(m_name));
    copy->m_text = m_text;
    copy->m_attrs.assign(m_attrs);
    for (void* c : m_children) {
        std::unique_ptr<TBase> cloned(static_cast<const TXmlNode*>(c)->clone());
        TXmlNode* n = checkedCast<TXmlNode>(cloned.get());
        copy->add(n);
        cloned.release();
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
        if (child(i)->getName() == name) return int(i);
    return -1;
}

TXmlNode* TXmlNode::operator[](const std::string& name) const {
    const int i = indexOf(name);
    if (i == -1) raiseError("TXMLNode::operator[] node: %s not exist", name.c_str());
    return child(size_t(i));
}

TXmlNode* TXmlNode::operator[](int index) const {
    if (index < 0 || index >= count()) raiseError("TXMLNode::operator[] index out of range");
    return child(size_t(index));
}

void TXmlNode::remove(int index) {
    if (index < 0 || index >= count()) raiseError("TXMLNode::remove index out of range");
    TXmlNode* c = child(size_t(index));
    m_children.erase(size_t(index));
    delete c;
}

void TXmlNode::remove(const std::string& name) {
    const int i = indexOf(name);
    if (i == -1) raiseError("TXMLNode::remove node: %s not exist", name.c_str());
    remove(i);
}

void TXmlNode::removeFromParent() {
    if (!m_parent) raiseError("TXMLNode::remove node: %s  parent is NULL", getName().c_str());
    xmlstore::TPtrArray& siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i] == this) {
            siblings.erase(i);
            delete this;
            return;
        }
    }
}

void TXmlNode::clear() {
    for (void* c : m_children) delete static_cast<TXmlNode*>(c);
    m_children.release();
    m_attrs.clear();
}

int TXmlNode::getTextAsInt() const { return scanInt(m_text.str(), 10); }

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
    // A regular file is read where the system maps it, without a copy; the
    // reader lets go of the pages it has read, so the file does not stay in
    // this process's memory beside the tree.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t size = size_t(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map != MAP_FAILED) {
            struct Unmap {
                void* p;
                size_t n;
                ~Unmap() { ::munmap(p, n); }
            } unmap{map, size};
            ::madvise(map, size, MADV_SEQUENTIAL);
            clear();
            m_current = this;
            TXmlReader reader;
            reader.setSink(this);
            reader.m_mapped = true;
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

void TXmlTree::addElement(std::string_view name) {
    auto* node = new TXmlNode(xmlstore::TName(name));
    try {
        m_current->add(node);
    } catch (...) {
        delete node;
        throw;
    }
    m_current = node;
}

void TXmlTree::closeElement() {
    // The text token of an element with children ends with the line feed and
    // indentation before its end tag; without trimming it, the text would
    // grow on every load and save.
    if (m_current->count() > 0) {
        const std::string_view t = m_current->m_text.view();
        size_t n = t.size();
        while (n > 0 && isXmlBlank(t[n - 1])) --n;
        if (n != t.size()) m_current->m_text = t.substr(0, n);
    }
    if (m_current->getParent()) m_current = m_current->getParent();
}

void TXmlTree::addText(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) {
        m_current->m_text = raw;
        return;
    }
    TXmlReader::decodeTo(raw, m_scratch);
    m_current->m_text = m_scratch;
}

void TXmlTree::addAttribute(std::string_view name, std::string_view raw) {
    std::string_view value = raw;
    if (raw.find('&') != std::string_view::npos) {
        TXmlReader::decodeTo(raw, m_scratch);
        value = m_scratch;
    }
    m_current->attributes().add(new TXmlAttr(xmlstore::TName(name), value));
}

void TXmlTree::startTag(const std::string& name) { addElement(name); }

void TXmlTree::endTag(const std::string&) { closeElement(); }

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

void TXmlTree::text(const std::string& text) { m_current->m_text = text; }

void TXmlTree::attribute(const std::string& name, const std::string& value) {
    m_current->attributes().add(new TXmlAttr(name, value));
}

void TXmlTree::text(std::string&& text) { m_current->m_text = text; }

void TXmlTree::attribute(std::string&& name, std::string&& value) {
    m_current->attributes().add(new TXmlAttr(name, value));
}

static_assert(sizeof(TXmlNode) <= 256 && sizeof(TXmlAttr) <= 256, "nodes and attributes come from pooled blocks");

}  // namespace ko
