/*
 * Loads and saves three small sections, keeping short values as attributes in the tree and longer
 * texts as members that the tree names. Each load begins with clear(), so nothing of the previous
 * document shows through. Setters compare first and raise the modified flag only on a real change;
 * loading does not raise it here.
 */
#include "experiment/sections/exp_info.h"

#include "base/logger.h"
#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

void TExpDescription::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* fs = fsdataNode(root);
    // A description is optional: a missing element, an empty file name or an absent member leaves
    // the text empty without raising.
    if (fs->indexOf("DESCRIPTION") < 0) return;
    const std::string file = (*(*fs)["DESCRIPTION"]).attributes()["file"]->asString();
    if (file.empty()) return;
    const std::string name = memberOf(file);
    if (storage && storage->exists(name)) m_text = readMember(storage, name);
}

void TExpDescription::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf("DESCRIPTION") < 0) {
        auto* node = new ko::TXmlNode("DESCRIPTION");
        node->attributes().add(new ko::TXmlAttr("file", ""));
        fs->add(node);
    }
    ko::TXmlNode* node = (*fs)["DESCRIPTION"];
    // Loading accepts whatever name the tree holds, but saving settles on this one, and the member
    // is written under the name derived from it.
    node->attributes()["file"]->setValue("description");
    writeMember(storage, memberOf(node->attributes()["file"]->asString()), m_text);
}

void TExpDescription::setText(const std::string& text) {
    if (text == m_text) return;
    m_text = text;
    setModified(true);
}

void TExpPixelPS::loadFrom(ko::TStorage*, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* camera = cameraNode(root);
    // Without the attribute the size stays at the -1 that clear() set.
    if (camera->attributes().exists("pixelPS")) m_pixelSize = camera->attributes()["pixelPS"]->asDouble();
}

void TExpPixelPS::saveTo(ko::TStorage*, ko::TXmlNode* root) {
    // Written even while no size was set.
    setAttr(cameraNode(root), "pixelPS", ko::formatGeneral(m_pixelSize));
}

void TExpPixelPS::setPixelSize(double value) {
    if (value == m_pixelSize) return;
    m_pixelSize = value;
    setModified(true);
}

void TExpProtocol::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* node = (*cameraNode(root))["PROTOCOL"];
    std::string name = node->attributes()["file"]->asString();
    // Unlike the description, the protocol is required: no name, no storage or no member raises,
    // and the section is then left cleared.
    if (name.empty()) ko::raiseError("Can not find protocol");
    name = memberOf(name);
    if (!storage || !storage->exists(name)) ko::raiseError("Can not find protocol");
    m_protocol.setSource(readMember(storage, name));
    // The source member alone is enough to open. The stored form beside it, "/protocol.dat" for
    // "/protocol", is optional and is loaded after the source is set.
    name += ".dat";
    if (storage->exists(name)) {
        ko::iptr<ko::TStream> s = storage->open(name, "r");
        m_protocol.load(*s);
    }
}

void TExpProtocol::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* node = (*cameraNode(root))["PROTOCOL"];
    node->attributes()["file"]->setValue("/protocol");
    const std::string name = memberOf(node->attributes()["file"]->asString());
    // The source is written before the check below, so it is kept even when the stored form is
    // skipped.
    writeMember(storage, name, m_protocol.getSource());
    // The stored protocol holds its text as a stored string, which cannot
    // hold a zero byte: such a text stays whole in its own member, and the
    // archive opens from it as one without the stored protocol does.
    if (m_protocol.getSource().find('\0') != std::string::npos) {
        ko::Logger("TExpProtocol").warn("saveTo -> the protocol text holds a zero byte: %s.dat is not written",
                                        name.c_str());
        return;
    }
    ko::iptr<ko::TStream> s = storage->open(name + ".dat", "w");
    m_protocol.save(*s);
    s->close();
}

void TExpProtocol::setProtocol(const TProtocolData& protocol) {
    if (protocol.getSource() == m_protocol.getSource()) return;
    m_protocol.assign(protocol);
    setModified(true);
}

double TExpProtocol::getVariable(const std::string& name) {
    double value = 0.0;
    if (!m_protocol.getVariable(name, value)) return 0.0;
    return value;
}

}  // namespace verdilux
