/*
 * Builds a whole document tree in memory, turns it into one string and writes that to a file. For
 * n frames the tree holds 3 + 2n nodes: prolog, root, camera, and a FRAME with its EVENT for each
 * frame.
 */
#pragma once
// A "/data.xml"-like document for the XML benchmarks: FRAME entries with
// four attributes (one needing escapes) and an EVENT child each.
#include <string>

#include "base/stream.h"
#include "base/xml/xml_tree.h"

namespace vxbench {

inline void writeXmlDocument(const std::string& path, int frames) {
    ko::TXmlTree tree;
    auto* prolog = new ko::TXmlProlog;
    prolog->attributes().add(new ko::TXmlAttr("version", "1.0"));
    prolog->attributes().add(new ko::TXmlAttr("encoding", "utf-8"));
    tree.add(prolog);
    auto* root = new ko::TXmlNode("FSDATA", "");
    tree.add(root);
    auto* camera = new ko::TXmlNode("CAMERA0", "");
    root->add(camera);
    for (int i = 0; i < frames; ++i) {
        auto* f = new ko::TXmlNode("FRAME", "");
        f->attributes().add(new ko::TXmlAttr("index", i));
        f->attributes().add(new ko::TXmlAttr("time", i * 0.04));
        f->attributes().add(new ko::TXmlAttr("shutter", 120));
        // The ampersand, quotes and angle brackets make the writer escape and the reader unescape
        // in each frame.
        f->attributes().add(new ko::TXmlAttr("name", "frame & \"light\" <" + std::to_string(i) + ">"));
        f->add(new ko::TXmlNode("EVENT", "saturation pulse"));
        camera->add(f);
    }
    ko::TFStream out(path, "w");
    const std::string text = tree.toString();
    // The length is passed as int32_t, so the text must stay below 2 GiB.
    out.write(text.data(), int32_t(text.size()));
}

}  // namespace vxbench
