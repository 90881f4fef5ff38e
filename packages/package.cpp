/*
 * Turns the XML text of a package description into checked version data, and uses that to locate
 * and verify the zip payload beside it. Text read from a storage passes readDocument into a tree
 * that TPackageDescription owns; a VersionRef is only a position in that tree, so edits show
 * through it at once. The last version is the current one: TPackage takes hash, size, priority and
 * payload file name from it, so appending a version also changes which payload file the package
 * means.
 */
#include "packages/package.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <memory>
#include <string_view>

#include "base/exception.h"
#include "base/loaded_library.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/visible_text.h"
#include "packages/files.h"
#include "packages/zip_payload.h"

namespace packages {

namespace {

// libcrypto's digest, loaded when a package's file is first checked (see
// base/loaded_library.h): a program that installs nothing does not load it.
struct TDigest {
    decltype(&::EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&::EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) init = nullptr;
    decltype(&::EVP_DigestUpdate) update = nullptr;
    decltype(&::EVP_DigestFinal_ex) final = nullptr;
};

TDigest loadDigest() {
    // The handle is static because the function pointers are kept for the rest of the run and
    // would dangle once the library is unloaded.
    static const ko::TLoadedLibrary library("libcrypto.so.3");
    TDigest d;
    library.find("EVP_MD_CTX_new", d.ctxNew);
    library.find("EVP_MD_CTX_free", d.ctxFree);
    library.find("EVP_sha256", d.sha256);
    library.find("EVP_DigestInit_ex", d.init);
    library.find("EVP_DigestUpdate", d.update);
    library.find("EVP_DigestFinal_ex", d.final);
    return d;
}

// Throws Exception when the library cannot be loaded; a later call tries again.
const TDigest& digestLibrary() {
    static const TDigest functions = loadDigest();
    return functions;
}

ko::TXmlNode* newVersion(const VersionRef& other) {
    // every read that can raise comes before the element is made
    const std::string id = other.id(), hash = other.hash(), size = std::to_string(other.size());
    const ko::TXmlAttrList& attrs = other.node().attributes();
    const bool hasPriority = attrs.exists("priority");
    // The priority is copied as its text, not as the number priority() makes of it, so a word
    // unknown here survives and an absent attribute stays absent.
    const std::string priority = hasPriority ? attrs["priority"]->asString() : std::string();
    const std::string changelog = other.changelog(), news = other.news();
    auto v = std::make_unique<ko::TXmlNode>("version");
    v->attributes().add(new ko::TXmlAttr("id", id.c_str()));
    v->attributes().add(new ko::TXmlAttr("hash", hash.c_str()));
    v->attributes().add(new ko::TXmlAttr("size", size.c_str()));
    if (hasPriority) v->attributes().add(new ko::TXmlAttr("priority", priority.c_str()));
    v->add(new ko::TXmlNode("changelog", changelog));
    v->add(new ko::TXmlNode("news", news));
    return v.release();
}

// What the reader's refusal of a text means, in the system's words.
std::string xmlFault(const std::string& reader) {
    // These are substring matches on the reader's own message, and the first match wins. A message
    // that matches none is shown quoted by the last line.
    const auto says = [&](const char* words) { return reader.find(words) != std::string::npos; };
    if (says("TagStack not empty")) return "it ends before its elements are closed";
    if (says("stream is empty")) return "it ends inside a tag, or with text after its last tag";
    if (says("comment without its end")) return "a comment has no end";
    if (says("parseDoctype")) return "it holds a document type declaration, which is not read";
    if (says("parseCdata")) return "it holds a CDATA section, which is not read";
    if (says("nesting deeper")) return "its elements nest deeper than 1000 levels";
    if (says("without start tag")) return "an end tag has no start tag";
    if (says("parseEndTag")) return "an element is closed by the end tag of another";
    if (says("parseTag") || says("parseAttribute") || says("parseProlog")) return "a tag is malformed";
    return "the XML reader refuses it: " + ko::quotedText(reader);
}

bool isElement(const ko::TXmlNode* node) {
    return !dynamic_cast<const ko::TXmlProlog*>(node) && !dynamic_cast<const ko::TXmlComment*>(node);
}

}  // namespace

// The checks go from raw bytes inwards: control bytes, emptiness, syntax, then the top elements
// and stray text. Byte positions count from 1, so a zero byte at index 2 is reported as byte 3. A
// refusal after the parse leaves the refused document in the tree, which the caller must then not
// use.
void readDocument(ko::TXmlTree& tree, const std::string& text, const char* root) {
    // a control byte (a zero byte too) is in no XML text: random bytes, a
    // binary file, or a text whose end was lost to zero bytes
    if (const size_t at = ko::firstControlByte(text); at != std::string::npos)
        throw Exception(types::format("it is not XML: its byte %zu is the control byte 0x%02X", at + 1,
                                      unsigned(static_cast<unsigned char>(text[at]))));
    std::string_view body = text;
    body.remove_prefix(ko::byteOrderMarkLength(body));
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) throw Exception("it is empty");
    try {
        tree.loadFromString(std::string(body));
    } catch (const Exception& e) {
        throw Exception("it is not XML: " + xmlFault(e.Message));
    }
    std::vector<const ko::TXmlNode*> top;
    for (int i = 0; i < tree.count(); ++i)
        if (isElement(tree[i])) top.push_back(tree[i]);
    if (top.empty()) throw Exception("it is not XML: it holds no element");
    if (top.size() > 1)
        throw Exception("it holds " + std::to_string(top.size()) + " elements at its top, not one");
    if (top[0]->getName() != root)
        throw Exception("its root element is '" + ko::quotedText(top[0]->getName()) + "', not '" + root + "'");
    const std::string outside = tree.getText();
    if (outside.find_first_not_of(" \t\r\n") != std::string::npos)
        throw Exception("it holds text outside its root element");
}

// The index must be that of an existing child. Without versions last() gives 0 - 1 = -1, which is
// none; read() refuses such a text for that reason among others.
const ko::TXmlNode& VersionRef::node() const { return *description->package()[index]; }

std::string VersionRef::id() const { return (*node().attributes()["id"]).asString(); }
std::string VersionRef::hash() const { return (*node().attributes()["hash"]).asString(); }

// Accepts digits only; a sign, a blank or an empty text raises. The limit of 18 digits keeps the
// largest value, 999999999999999999, below the int64_t maximum of about 9.2e18, so the sum cannot
// overflow. "1024" builds up as 1, 10, 102, 1024.
int64_t VersionRef::size() const {
    const std::string text = node().attributes()["size"]->asString();
    const auto refuse = [&] { throw Exception("Package size '" + ko::quotedText(text) + "' is no decimal number"); };
    if (text.empty() || text.size() > 18) refuse();
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') refuse();
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string VersionRef::changelog() const { return node()["changelog"]->getText(); }
std::string VersionRef::news() const { return node()["news"]->getText(); }

// The installer compares this number with its minimum: with a minimum of 100, "optional" and
// "required" pass, and a version without either word (0) does not.
int VersionRef::priority() const {
    const ko::TXmlAttrList& attrs = node().attributes();
    if (!attrs.exists("priority")) return 0;
    const std::string p = attrs["priority"]->asString();
    return p == "required" ? 200 : p == "optional" ? 100 : 0;
}

// Starts as a document with an empty package element, so package() and count() work before
// anything is loaded. The prolog goes first because XML allows it only at the start.
TPackageDescription::TPackageDescription() {
    auto* prolog = new ko::TXmlProlog;
    prolog->attributes().add(new ko::TXmlAttr("version", "1.0"));
    prolog->attributes().add(new ko::TXmlAttr("encoding", "utf-8"));
    m_tree.add(prolog);
    m_tree.add(new ko::TXmlNode("package"));
}

// Parses without the checks of read(), so the text should already be a proper description, like
// the one TRepository::add takes from another package.
void TPackageDescription::load(const std::string& text) { m_tree.loadFromString(text); }

void TPackageDescription::read(const std::string& text) {
    readDocument(m_tree, text, "package");
    if (count() == 0) throw Exception("it lists no version");
    // Only the last version is checked, since the payload's name, hash and size come from it; an
    // older entry lacking an attribute does not stop the reading.
    const ko::TXmlAttrList& current = last().node().attributes();
    for (const char* item : {"id", "hash", "size"})
        if (!current.exists(item)) throw Exception(std::string("its current version (the last) has no '") + item + "'");
}

std::string TPackageDescription::text() const {
    ko::TMStream out;
    m_tree.write(out, 0);
    return out.toBytes();
}

ko::TXmlNode& TPackageDescription::package() const { return *m_tree["package"]; }

int TPackageDescription::count() const { return package().count(); }

void TPackageDescription::addVersion(const VersionRef& other) {
    const std::string id = other.id();
    const compare same(id);
    for (VersionRef v = first(); v.index < count(); ++v.index) {
        if (!same(v)) continue;
        // A known version is changed in place and keeps its position, priority, changelog and
        // news. Both values are read before either is set, so a malformed size raises with the
        // entry unaltered.
        const std::string hash = other.hash(), size = std::to_string(other.size());
        ko::TXmlNode& node = *package()[v.index];
        node.attributes()["hash"]->setValue(hash);
        node.attributes()["size"]->setValue(size);
        return;
    }
    package().add(newVersion(other));
}

bool usablePathPart(const std::string& part) {
    bool bad = part.empty() || part == "." || part == "..";
    // The character is unsigned so that UTF-8 bytes from 0x80 up are not taken for control bytes,
    // as negative values would be. "core-1.2" and "a..b" pass; ".." and "a/b" do not.
    for (unsigned char c : part) bad = bad || c == '\\' || c == '/' || c == ':' || c < ' ' || c == 0x7f;
    return !bad;
}

void checkPathPart(const std::string& what, const std::string& part) {
    if (!usablePathPart(part)) throw Exception("Unusable package " + what + ": '" + ko::quotedText(part) + "'");
}

// Keeps a reference to the storage, which must outlive the package. descriptionPath checks the
// name before anything is read.
TPackage::TPackage(TStorage& storage, const std::string& repository, const std::string& build,
                   const std::string& name)
    : m_storage(storage), m_repository(repository), m_build(build), m_name(name) {
    const std::string path = descriptionPath();
    // a transfer's failure says its own reason and URL; an answer that came
    // whole but is no description is told as such, and why
    const std::string text = m_storage.readAll(path);
    try {
        m_description.read(text);
    } catch (const Exception& e) {
        throw Exception("The description of package " + name + " at " + m_storage.location(path) +
                        " is no package description: " + e.Message);
    }
}

TPackage::TPackage(TStorage& storage, const std::string& repository, const std::string& build,
                   const std::string& name, const std::string& description)
    : m_storage(storage), m_repository(repository), m_build(build), m_name(name) {
    checkPathPart("name", name);
    m_description.load(description);
}

std::string TPackage::folder() const { return m_repository + "\\" + m_build; }

std::string TPackage::descriptionPath() const {
    checkPathPart("name", m_name);
    return folder() + "\\" + m_name + ".xml";
}

// The version comes out of the description's text, so it is checked like the name: a separator in
// it would lead to another folder. "core" at version "1.2" in folder "main\7" gives
// "main\7\core-1.2.zip".
std::string TPackage::payloadPath() const {
    checkPathPart("name", m_name);
    const std::string v = version();
    checkPathPart("version", v);
    return folder() + "\\" + m_name + "-" + v + ".zip";
}

std::string TPackage::descriptionLocation() const { return m_storage.location(descriptionPath()); }

std::string TPackage::payloadLocation() const { return m_storage.location(payloadPath()); }

void TPackage::writeDescription() { m_storage.writeText(descriptionPath(), descriptionText()); }

ko::iptr<ko::TStream> TPackage::openPayloadRead() { return m_storage.openRead(payloadPath()); }

ko::iptr<ko::TStream> TPackage::openPayloadWrite() { return m_storage.openWrite(payloadPath()); }

// Takes only the other's last version. With `write` false the stored file lags behind until
// writeDescription runs, which TRepository uses while it holds writes back.
void TPackage::addVersion(const TPackage& other, bool write) {
    m_description.addVersion(other.m_description.last());
    if (write) writeDescription();
}

std::string TPackage::payloadFile() const {
    std::string rel = payloadPath();
    for (char& c : rel)
        if (c == '\\') c = '/';
    return ko::joinPath(m_storage.base(), rel);
}

// Hash and size are this package's own; `source` only changes the place a message names. The size
// is compared before the digest, so a payload cut short is reported by its length and not as a
// mismatch.
void TPackage::verifyPayload(const TPackage* source) const {
    const TPackage& from = source ? *source : *this;
    std::string want = hash();
    bool hex = want.size() == 64;
    // Lower-cased because sha256File writes lower-case digits and the two are compared as text.
    // The casts matter: isxdigit and tolower are undefined for most negative values.
    for (char& c : want) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!hex)
        throw Exception("Package " + m_name + ": the hash '" + ko::quotedText(hash()) + "' is no SHA-256 (" +
                        from.descriptionLocation() + ")");
    const int64_t wantSize = size();
    int64_t got = 0;
    const std::string digest = sha256File(payloadFile(), &got);
    if (got != wantSize)
        throw Exception("Package " + m_name + ": the payload has " + std::to_string(got) + " bytes, the description says " +
                        std::to_string(wantSize) + " (" + from.payloadLocation() + ")");
    if (digest != want)
        throw Exception("Package " + m_name + ": the payload's SHA-256 does not match its description (" +
                        from.payloadLocation() + ")");
}

std::vector<std::string> TPackage::listFiles() const { return listZip(payloadFile()); }

// Unpacks the payload file without comparing it with the hash; verifyPayload is the step that does
// that. `progress` may be empty.
void TPackage::extract(const std::string& folder, const TProgress& progress) {
    extractZip(payloadFile(), folder, [&](int percent) {
        if (progress) progress(*this, percent);
    });
}

// The library is fetched before the file is opened, so a failed load leaves no descriptor open.
// `size` is written only on success.
std::string sha256File(const std::string& path, int64_t* size) {
    const TDigest& d = digestLibrary();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raiseErrno("sha256File -> Cannot open", path, errno);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(d.ctxNew(), d.ctxFree);
    if (!ctx || d.init(ctx.get(), d.sha256(), nullptr) != 1) {
        ::close(fd);
        throw Exception("sha256File -> no SHA-256");
    }
    std::vector<unsigned char> buffer(1 << 16);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close() may overwrite errno.
            const int e = errno;
            ::close(fd);
            raiseErrno("sha256File -> Cannot read", path, e);
        }
        d.update(ctx.get(), buffer.data(), size_t(n));
        total += n;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    d.final(ctx.get(), digest, &length);
    static const char* const hexDigits = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0xA7 becomes "a7". The 32 bytes of a SHA-256
    // thus make the 64 characters verifyPayload expects.
    for (unsigned i = 0; i < length; ++i) {
        out += hexDigits[digest[i] >> 4];
        out += hexDigits[digest[i] & 15];
    }
    if (size) *size = total;
    return out;
}

}  // namespace packages
