/*
 * Keeps the packages named by a repository's index in memory and carries changes to them into the
 * storage. open() parses the index and reads each listed description, create() starts empty; add,
 * update and remove then change the map and save the index. While m_hold is set, payloads are
 * still copied at once but index and descriptions are only noted, and writeRecord writes them
 * afterwards, so the record follows the payloads it names.
 */
#include "packages/repository.h"

#include <cerrno>

#include "base/exception.h"
#include "base/file_failure.h"
#include "base/internet_stream.h"
#include "base/logger.h"
#include "base/visible_text.h"
#include "packages/files.h"

namespace packages {

namespace {

ko::Logger& repositoryChannel() {
    static ko::Logger logger("TRepository");
    return logger;
}

}  // namespace

TRepository::TRepository(TStorage& storage, std::string name, std::string build)
    : m_storage(storage), m_name(std::move(name)), m_build(std::move(build)) {}

void TRepository::open() {
    repositoryChannel().debug("Open repository: " + m_name + " at " + ko::quotedText(m_storage.shownBase(), 1024));
    // a transfer's failure says its own reason and URL; an answer that came
    // whole but is not an index is told as such, and why (readIndex)
    const std::string text = m_storage.readAll(indexPath());
    std::vector<std::string> listed;
    try {
        listed = readIndex(text);
    } catch (const Exception& e) {
        throw Exception("The package index at " + m_storage.location(indexPath()) + " is no index: " + e.Message);
    }
    loadIndex(listed);
    // Set last, so a failure above does not mark the repository as opened.
    m_opened = true;
}

void TRepository::create() {
    repositoryChannel().debug("Create repository: " + m_name + " at " + ko::quotedText(m_storage.shownBase(), 1024));
    loadIndex(std::vector<std::string>());
    saveIndex();
    m_opened = true;
}

namespace {

// The first element below the node (not the node itself) named "package"
// or "repository"; null when none is.
const ko::TXmlNode* misplaced(const ko::TXmlNode& node) {
    for (int i = 0; i < node.count(); ++i) {
        const ko::TXmlNode* child = node[i];
        if (child->getName() == "package" || child->getName() == "repository") return child;
        if (const ko::TXmlNode* deeper = misplaced(*child)) return deeper;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> TRepository::readIndex(const std::string& text) {
    ko::TXmlTree tree;
    readDocument(tree, text, "repository");
    const ko::TXmlNode& root = *tree["repository"];
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (int i = 0; i < root.count(); ++i) {
        const ko::TXmlNode& child = *root[i];
        const ko::TXmlNode* inside = misplaced(child);
        // Elements of other names are passed over (a later index may say
        // more), but not a package listed inside one, nor inside a package:
        // passed over, it would count as withdrawn.
        if (inside)
            throw Exception("it holds a '" + ko::quotedText(inside->getName()) + "' element inside its element '" +
                            ko::quotedText(child.getName()) + "', where the index does not read it");
        if (child.getName() == "repository") throw Exception("it holds a 'repository' element inside its root");
        if (child.getName() != "package") continue;
        // Each earlier package element has added one name or raised, so the number is the
        // element's place among the packages: after two names, the third is reported as 3.
        if (!child.attributes().exists("name"))
            throw Exception("its package element " + std::to_string(names.size() + 1) + " has no name");
        const std::string name = child.attributes()["name"]->asString();
        if (!usablePathPart(name))
            throw Exception("it lists the package name '" + ko::quotedText(name) +
                            "', which cannot be a file name (empty, '.', '..', or with '/', '\\', ':' or a control "
                            "byte)");
        // A repeated name would otherwise merge silently into one map entry in loadIndex.
        if (!seen.insert(name).second) throw Exception("it lists the package '" + ko::quotedText(name) + "' twice");
        names.push_back(name);
    }
    return names;
}

// Making a TPackage reads its description from the storage, so an unreadable one raises here with
// the map only partly filled. Clearing destroys the old packages and so ends references to them.
void TRepository::loadIndex(const std::vector<std::string>& listed) {
    m_packages.clear();
    for (const std::string& name : listed) {
        repositoryChannel().debug("read package: " + name);
        m_packages[name] = std::make_unique<TPackage>(m_storage, m_name, m_build, name);
    }
}

void TRepository::saveIndex() {
    // While writes are held only the need to save is noted; however many changes follow,
    // writeRecord writes one index.
    if (m_hold) {
        m_indexHeld = true;
        return;
    }
    ko::TXmlTree tree;
    auto* prolog = new ko::TXmlProlog;
    prolog->attributes().add(new ko::TXmlAttr("version", "1.0"));
    prolog->attributes().add(new ko::TXmlAttr("encoding", "utf-8"));
    tree.add(prolog);
    auto* root = new ko::TXmlNode("repository");
    root->attributes().add(new ko::TXmlAttr("name", m_name.c_str()));
    root->attributes().add(new ko::TXmlAttr("build", m_build.c_str()));
    tree.add(root);
    // Only names are listed; versions, hashes and sizes live in the descriptions, so an update
    // leaves this text the same.
    for (const auto& [name, package] : m_packages) {
        auto* p = new ko::TXmlNode("package");
        p->attributes().add(new ko::TXmlAttr("name", name.c_str()));
        root->add(p);
    }
    ko::TMStream out;
    tree.write(out, 0);
    m_storage.writeText(indexPath(), out.toBytes());
}

TPackage& TRepository::getPackage(const std::string& name) {
    auto it = m_packages.find(name);
    if (it == m_packages.end()) throw Exception("Unknown package: " + name);
    return *it->second;
}

std::vector<std::string> TRepository::names() const {
    std::vector<std::string> out;
    for (const auto& entry : m_packages) out.push_back(entry.first);
    return out;
}

// An Exception from a callback is logged and goes no further, so it cannot break off a copy; the
// callbacks after it miss that one report.
void TRepository::report(int percent) {
    try {
        for (const TProgress& callback : m_progress) callback(*this, percent);
    } catch (const Exception& e) {
        repositoryChannel().error(e.Message);
    }
}

void TRepository::copyPayload(TPackage& source, TPackage& target) {
    ko::iptr<ko::TStream> in = source.openPayloadRead();
    ko::iptr<ko::TStream> out = target.openPayloadWrite();
    const double total = double(in->size());
    std::vector<char> buffer(65536);
    int64_t count = 0;
    for (;;) {
        const int32_t n = in->read(buffer.data(), int32_t(buffer.size()));
        if (n < 1) break;
        fileStep();
        if (out->write(buffer.data(), n) != n) ko::raiseCannotWrite("TRepository::copy", target.payloadPath(), errno);
        count += n;
        // With 65536 of 262144 bytes copied this reports 25. An empty payload leaves the loop
        // before the division by its size.
        report(int(double(count) * 100.0 / total));
    }
    // A write error may show only at the close, so its result is checked before the copy counts as
    // done.
    if (out->close() != 0) ko::raiseCannotWrite("TRepository::copy", target.payloadPath(), errno);
}

void TRepository::add(TPackage& other) {
    const std::string name = other.name();
    repositoryChannel().debug("Add package: " + name + " version: " + ko::quotedText(other.version()));
    try {
        auto package = std::make_unique<TPackage>(m_storage, m_name, m_build, name, other.descriptionText());
        if (m_hold)
            m_descriptionsHeld.insert(name);
        else
            package->writeDescription();
        // Map and index follow the payload, so a failed copy adds no entry for a package whose
        // payload is incomplete.
        copyPayload(other, *package);
        m_packages[name] = std::move(package);
        saveIndex();
    } catch (const Exception& e) {
        repositoryChannel().error(e.Message);
        throw Exception("Package: " + name + " add failed: " + e.Message);
    }
}

void TRepository::update(TPackage& other) {
    const std::string name = other.name();
    repositoryChannel().debug("Update package: " + name + " version: " + ko::quotedText(other.version()));
    if (!contains(name)) throw Exception("Package " + name + " is not in repository.");
    try {
        TPackage& mine = *m_packages[name];
        // The description changes before the copy because payloadPath is built from its last
        // version; copying first would write to the old version's file name.
        mine.addVersion(other, !m_hold);
        if (m_hold) m_descriptionsHeld.insert(name);
        copyPayload(other, mine);
        saveIndex();
    } catch (const Exception& e) {
        repositoryChannel().error(e.Message);
        throw Exception("Package: " + name + " update failed: " + e.Message);
    }
}

// Takes the package out of the map and the index; its description and payload files stay in the
// storage.
void TRepository::remove(TPackage& package) {
    // A copy, since `package` may be the map's own object, which the erase below destroys.
    const std::string name = package.name();
    repositoryChannel().debug("Remove package: " + name + " version: " + ko::quotedText(package.version()));
    if (!contains(name)) throw Exception("Package " + name + " is not in repository.");
    try {
        m_packages.erase(name);
        m_descriptionsHeld.erase(name);
        saveIndex();
    } catch (const Exception& e) {
        repositoryChannel().error(e.Message);
        throw Exception("Package: " + name + " remove failed: " + e.Message);
    }
}

void TRepository::writeRecord() {
    // Released first, or saveIndex below would only note the index again.
    m_hold = false;
    // A name can be held without being in the map, when add noted it and its payload copy then
    // failed; getPackage would raise for it.
    for (const std::string& name : m_descriptionsHeld)
        if (contains(name)) getPackage(name).writeDescription();
    m_descriptionsHeld.clear();
    // The index goes last, so it does not list a new package before its description is written.
    if (m_indexHeld) saveIndex();
    m_indexHeld = false;
}

// Calls back with 0 for a package only the other has, 2 where the hashes differ and 1 for one only
// this repository has. The hash alone decides: a new payload under the same version id counts as
// changed. This repository must be loaded beforehand.
void TRepository::compare(TRepository& other, const TCompare& callback) {
    if (!other.isOpened()) other.open();
    for (auto& [name, theirs] : other.m_packages) {
        auto mine = m_packages.find(name);
        if (mine == m_packages.end())
            callback(*this, 0, *theirs);
        else if (mine->second->hash() != theirs->hash())
            callback(*this, 2, *theirs);
    }
    // The iterator moves on before the callback runs, so the callback may remove the package it is
    // given without breaking the loop.
    for (auto it = m_packages.begin(); it != m_packages.end();) {
        auto here = it++;
        if (!other.contains(here->first)) callback(*this, 1, *here->second);
    }
}

}  // namespace packages
