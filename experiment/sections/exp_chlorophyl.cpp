/*
 * Moves the calibration matrix between memory and the experiment's storage: the camera node's PAR
 * element names the member that holds it. Loading reads that member and hands the matrix to
 * setMatrix, which begins with clear, so the light settings are read from the element only
 * afterwards. Saving writes the member while a matrix is held and otherwise removes the element.
 * The ensure functions find or add elements under the node fsdataNode returns.
 */
#include "experiment/sections/exp_chlorophyl.h"

#include <memory>

#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

namespace {
ko::TXmlNode* ensureNode(ko::TXmlNode* root, const char* name, bool withFile = true) {
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf(name) < 0) {
        auto* node = new ko::TXmlNode(name);
        if (withFile) node->attributes().add(new ko::TXmlAttr("file", ""));
        // The new element is complete, with its "file" attribute if wanted, before it joins the
        // tree, so the lookup below serves old and new elements alike.
        fs->add(node);
    }
    return (*fs)[name];
}
}  // namespace

ko::TXmlNode* ensureChlorophylNode(ko::TXmlNode* root) { return ensureNode(root, "CHLOROPHYL"); }
ko::TXmlNode* ensureBadPixelsNode(ko::TXmlNode* root) { return ensureNode(root, "BADPIXELS"); }
ko::TXmlNode* ensureCalibrationNode(ko::TXmlNode* root) { return ensureNode(root, "CALIBRATION", false); }

void TExpChlorophyl::clear() {
    if (m_matrix) {
        // Only dropping a held matrix marks the section modified; clearing an empty section resets
        // the light settings without that mark.
        m_matrix = nullptr;
        setModified(true);
        computed = false;
    }
    lightName = "Act1";
    koefA = koefB = 0.0;
}

void TExpChlorophyl::setMatrix(ko::iptr<ko::TFloatMatrix> m) {
    // clear also puts lightName back to "Act1" and both coefficients to 0, so a caller that wants
    // other values must set them after this call.
    clear();
    m_matrix = m;
    setModified(true);
    computed = true;
}

void TExpChlorophyl::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* camera = cameraNode(root);
    if (camera->indexOf("PAR") < 0) return;
    ko::TXmlNode* par = (*camera)["PAR"];
    const std::string name = par->attributes()["file"]->asString();
    {
        if (!storage) throw Exception("TExpChlorophyl::loadFrom -> no storage");
        ko::iptr<ko::TStream> s = storage->open(name, "r");
        std::unique_ptr<ko::TBase> object(ko::TStream::createObject(*s));
        // The cast comes before the release: if it throws on an object of another type, the
        // unique_ptr still frees that object.
        ko::TFloatMatrix* m = ko::checkedCast<ko::TFloatMatrix>(object.get());
        object.release();
        setMatrix(m);
    }
    enabled = par->attributes()["enabled"]->asBool();
    // Attributes that are absent leave the defaults that clear set.
    if (par->attributes().exists("lightName")) lightName = par->attributes()["lightName"]->asString();
    if (par->attributes().exists("koefA")) koefA = par->attributes()["koefA"]->asDouble();
    if (par->attributes().exists("koefB")) koefB = par->attributes()["koefB"]->asDouble();
    compute();
}

void TExpChlorophyl::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* camera = cameraNode(root);
    const int at = camera->indexOf("PAR");
    if (m_matrix) {
        if (at < 0) {
            auto* par = new ko::TXmlNode("PAR");
            par->attributes().add(new ko::TXmlAttr("file", types::format("/camera%d/chlorophyl.mtx", 0)));
            par->attributes().add(new ko::TXmlAttr("enabled", ko::boolToStr(enabled)));
            par->attributes().add(new ko::TXmlAttr("lightName", lightName));
            par->attributes().add(new ko::TXmlAttr("koefA", ko::floatToStr(koefA)));
            par->attributes().add(new ko::TXmlAttr("koefB", ko::floatToStr(koefB)));
            camera->add(par);
        }
        ko::TXmlNode* par = (*camera)["PAR"];
        ko::iptr<ko::TStream> s = storage->open(par->attributes()["file"]->asString(), "w");
        ko::TStream::saveObject(*s, *m_matrix);
        s->close();
        par->attributes()["enabled"]->setValue(ko::boolToStr(enabled));
    } else if (at >= 0) {
        // Without a matrix the element goes too, since loadFrom would otherwise try to open the
        // member it names.
        camera->remove(at);
    }
}

}  // namespace verdilux
