/*
 * Helpers shared by the experiment's sections: a scope that reports long work, shortcuts to tree
 * nodes, and reads and writes of whole archive members.
 */
#include "experiment/exp_base.h"

#include "base/storage/storage.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

TWorkScope::TWorkScope(const TWorkClosures* work, uint8_t kind, const std::string& text) : m_work(work), m_kind(kind) {
    // If startWork throws, the scope was never constructed, so its destructor does not run and no
    // end is sent.
    if (m_work && m_work->startWork) m_work->startWork(kind, text);
}

TWorkScope::~TWorkScope() {
    try {
        end(0);
    } catch (...) {
        // the end of work that failed: nothing more to tell
    }
}

void TWorkScope::end(int32_t value) {
    if (!m_open) return;
    // Cleared before the call, so that a throwing endWork is not called again by the destructor.
    m_open = false;
    if (m_work && m_work->endWork) m_work->endWork(m_kind, value);
}

ko::TXmlNode* fsdataNode(ko::TXmlNode* root) { return (*root)["FSDATA"]; }

ko::TXmlNode* cameraNode(ko::TXmlNode* root) { return (*(*fsdataNode(root))["CAMERAS"])[0]; }

std::string memberOf(const std::string& file) {
    if (!file.empty() && file[0] == '/') return file;
    // "data.xml" becomes "/data.xml", and an empty name becomes "/".
    return "/" + file;
}

std::string readMember(ko::TStorage* storage, const std::string& name) {
    ko::iptr<ko::TStream> s = storage->open(name, "r");
    std::string bytes(size_t(s->size()), '\0');
    // A short read raises, as the rest of the string would still be zero bytes.
    if (!bytes.empty() && s->read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        throw Exception("readMember -> " + name + ": member ends early");
    return bytes;
}

void writeMember(ko::TStorage* storage, const std::string& name, const std::string& bytes) {
    storage->writeMember(name, bytes);
}

void setAttr(ko::TXmlNode* node, const std::string& name, const std::string& value) {
    ko::TXmlAttrList& attrs = node->attributes();
    if (attrs.exists(name))
        attrs[name]->setValue(value);
    else
        attrs.add(new ko::TXmlAttr(name, value));
}

}  // namespace verdilux
