// A package: a named, versioned set of program files, stored as a
// description ("<name>.xml": every published version with its payload's
// SHA-256 "hash", "size", change log and news) and a payload, the zip
// archive "<name>-<version>.zip" of the current version, side by side in
// the folder "<repository>\<build>" of a storage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/xml/xml_tree.h"
#include "packages/storage.h"

namespace packages {

class TPackageDescription;

// One version element of a description, by position; each read looks the
// element up anew.
struct VersionRef {
    const TPackageDescription* description = nullptr;
    int index = 0;

    const ko::TXmlNode& node() const;
    std::string id() const;
    std::string hash() const;
    int64_t size() const;
    std::string changelog() const;
    std::string news() const;
    // "required" 200, "optional" 100, anything else or none 0.
    int priority() const;
};

// Whether a version's "id" is the given text.
struct compare {
    std::string version;
    explicit compare(std::string v) : version(std::move(v)) {}
    bool operator()(const VersionRef& ref) const { return ref.id() == version; }
};

// Reads the text into the tree as one XML document whose only element at
// its top is `root` (a leading UTF-8 byte-order mark is read as nothing),
// and raises, in the system's words, what keeps it from being one: "it is
// empty", "it is not XML: <what>" (a control byte, a tag cut short, an
// element not closed, ...), "its root element is 'x', not '<root>'", "it
// holds N elements at its top, not one", "it holds text outside its root
// element". The reader of an index and of a description put it after
// their "... is no index: " and "... is no package description: ".
void readDocument(ko::TXmlTree& tree, const std::string& text, const char* root);

class TPackageDescription {
public:
    TPackageDescription();
    // Replaces the document by the parse of the text.
    void load(const std::string& text);
    // Replaces the document by the description the text holds, as
    // readDocument reads it, with at least one version, the current one
    // (the last) with its "id", "hash" and "size"; raises the system's
    // words for what is missing ("it lists no version", "its current
    // version has no 'hash'").
    void read(const std::string& text);
    std::string text() const;

    VersionRef first() const { return {this, 0}; }
    VersionRef last() const { return {this, count() - 1}; }
    VersionRef end() const { return {this, count()}; }
    int count() const;

    // Brings this description up to date with another's version: a version
    // of the same "id" takes its "hash" and "size"; a new one is appended
    // with its "id", "hash", "size", "priority" (when it has one),
    // "changelog" and "news".
    void addVersion(const VersionRef& other);

    // The "package" element.
    ko::TXmlNode& package() const;

private:
    mutable ko::TXmlTree m_tree;
};

// Whether the text can stand as one path part: not empty, not "." or "..",
// no '\\', '/' or ':' and no control character.
bool usablePathPart(const std::string& part);
// Raises "Unusable package <what>: '<part>'" (the part visible, see
// ko::quotedText) unless usablePathPart.
void checkPathPart(const std::string& what, const std::string& part);

class TPackage {
public:
    using TProgress = std::function<void(TPackage& package, int percent)>;

    // Reads the description from the storage.
    TPackage(TStorage& storage, const std::string& repository, const std::string& build, const std::string& name);
    // Takes the description text given.
    TPackage(TStorage& storage, const std::string& repository, const std::string& build, const std::string& name,
             const std::string& description);

    const std::string& name() const { return m_name; }
    std::string version() const { return m_description.last().id(); }
    std::string hash() const { return m_description.last().hash(); }
    int64_t size() const { return m_description.last().size(); }
    int priority() const { return m_description.last().priority(); }
    std::string descriptionText() const { return m_description.text(); }
    const TPackageDescription& description() const { return m_description; }

    std::string folder() const;           // "<repository>\<build>"
    std::string descriptionPath() const;  // folder + "\<name>.xml"
    std::string payloadPath() const;      // folder + "\<name>-<version>.zip"
    // Where the description and the payload are, as a message names them
    // (the file, or the URL without a user name or password).
    std::string descriptionLocation() const;
    std::string payloadLocation() const;

    void writeDescription();
    ko::iptr<ko::TStream> openPayloadRead();
    ko::iptr<ko::TStream> openPayloadWrite();
    // Takes the other's current version into the description, and writes
    // the description unless `write` is false.
    void addVersion(const TPackage& other, bool write = true);

    // The payload as a file (local storages only).
    std::string payloadFile() const;
    // Raises unless the payload file has the current version's size and
    // SHA-256 (a "hash" of 64 hexadecimal digits), naming the package and
    // where the payload came from: `source`, the package it was copied
    // from (its payload's location; its description's for a hash that is
    // no SHA-256), or this one where none is given.
    void verifyPayload(const TPackage* source = nullptr) const;
    // The item names of the payload in archive order, each checked.
    std::vector<std::string> listFiles() const;
    // Unpacks every item below the folder, reporting i * 100 / count before
    // item i.
    void extract(const std::string& folder, const TProgress& progress);

private:
    TStorage& m_storage;
    std::string m_repository, m_build, m_name;
    TPackageDescription m_description;
};

// The SHA-256 of a file's bytes in lower-case hexadecimal, with its size.
std::string sha256File(const std::string& path, int64_t* size = nullptr);

}  // namespace packages
