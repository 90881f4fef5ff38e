/*
 * Keeps one integer in step with the PARAMS element: loading falls back to 0 where the element or
 * a usable number is missing, and saving rewrites the element from the value held.
 */
#include "experiment/sections/exp_params.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "base/xml/xml_tree.h"

namespace verdilux {

void TExpParams::setHeight(int32_t height) {
    m_height = height;
    setModified(true);
}

void TExpParams::loadFrom(ko::TStorage*, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf("PARAMS") < 0) return;
    ko::TXmlNode* params = (*fs)["PARAMS"];
    // a value read is no change of the document
    if (params->indexOf("HEIGHT") < 0) return;
    const std::string text = (*params)["HEIGHT"]->getText();
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Text after the digits is ignored, so "12 mm" gives 12; "mm" or 3000000000 leaves the 0 that
    // clear() set.
    if (end != text.c_str() && v >= INT32_MIN && v <= INT32_MAX) m_height = int32_t(v);
}

void TExpParams::saveTo(ko::TStorage*, ko::TXmlNode* root) {
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf("PARAMS") < 0) fs->add(new ko::TXmlNode("PARAMS"));
    ko::TXmlNode* params = (*fs)["PARAMS"];
    params->clear();
    params->add(new ko::TXmlNode("HEIGHT", ko::intToStr(m_height)));
}

}  // namespace verdilux
