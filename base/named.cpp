/*
 * Links named nodes into a tree and resolves dotted paths through it. setParent keeps both
 * directions in step: it records the parent and has that parent list the child. A path lookup
 * descends map by map, while an index lookup first turns the position into a name.
 */
#include "base/named.h"

#include <algorithm>

#include "base/factory.h"

namespace ko {

void TNamed::add(TNamed* child) {
    const std::string& name = child->getName();
    // A second child of the same name takes over the map entry but adds no list entry, so count()
    // stays one per name and indexes keep first-insertion order.
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end()) m_names.push_back(name);
    m_children[name] = child;
}

void TNamed::remove(TNamed* child) {
    // Both containers are searched by the child's present name, so it must not be renamed while
    // attached.
    const std::string name = child->getName();
    m_children.erase(name);
    auto it = std::find(m_names.begin(), m_names.end(), name);
    if (it != m_names.end()) m_names.erase(it);
}

void TNamed::setParent(TNamed* parent) {
    if (parent) {
        if (m_parent) return;  // never moved to a second parent
        m_parent = parent;
        parent->add(this);
    } else if (m_parent) {
        m_parent->remove(this);
        m_parent = nullptr;
    }
}

std::string TNamed::getPath() const {
    std::string path;
    if (m_parent) {
        path = m_parent->getPath();
        if (!path.empty()) path += '.';
    }
    return path + m_name;
}

// From the root, "cfg.mode" looks up "cfg", then "mode" in that child; an empty path yields this
// node itself.
TNamed* TNamed::find(const std::string& path) const {
    const TNamed* node = this;
    std::string rest = path;
    while (!rest.empty()) {
        const size_t dot = rest.find('.');
        std::string head;
        if (dot == std::string::npos) {
            head = rest;
            rest.clear();
        } else {
            head = rest.substr(0, dot);
            // A leading '.' names the child with the empty name, and no more.
            rest = dot == 0 ? std::string() : rest.substr(dot + 1);
        }
        auto it = node->m_children.find(head);
        if (it == node->m_children.end()) return nullptr;
        node = it->second;
    }
    return const_cast<TNamed*>(node);
}

TNamed* TNamed::operator[](const std::string& path) const {
    TNamed* node = find(path);
    if (!node) throw PersistException("TNamed::operator[] Invalid object name '%s'.", path.c_str());
    return node;
}

TNamed* TNamed::operator[](int index) const {
    if (index < 0 || index >= count())
        throw PersistException("TNamed::operator[] Invalid index %d.", index);
    return (*this)[m_names[static_cast<size_t>(index)]];
}

TSignal::~TSignal() {
    for (auto& entry : m_objects)
        if (entry.second) entry.second->release();
    m_objects.clear();
}

void registerSignal() { registerSingleton<TSignal>("TSignal"); }

}  // namespace ko
