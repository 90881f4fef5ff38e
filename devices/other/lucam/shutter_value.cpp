/*
 * Fills the shutter table from XML: loadFile finds the TABLE element and hands it to load, which
 * rebuilds the rows in file order.
 */
#include "devices/other/lucam/shutter_value.h"

#include <cstdlib>

#include "base/xml/xml_tree.h"

namespace verdilux {

void TShutterValue::load(ko::TXmlNode& node) {
    rows.clear();
    if (node.getName() != "TABLE") return;
    for (int i = 0; i < node.count() && int(rows.size()) < MAX_ROWS; ++i) {
        ko::TXmlNode* mode = node[i];
        if (!mode || mode->getName() != "MODE") continue;
        std::vector<float> values;
        for (int j = 0; j < mode->count() && int(values.size()) < MAX_VALUES; ++j) {
            ko::TXmlNode* value = (*mode)[j];
            if (!value || value->getName() != "VALUE") continue;
            const std::string text = value->getText();
            float v = std::strtof(text.c_str(), nullptr);
            // strtof stops at the unit, so "20us" gives 20, which the 'u' scales to 0.02 ms.
            if (text.find('u') != std::string::npos) v *= 0.001f;
            values.push_back(v);
        }
        // A MODE without values still adds an empty row, so later rows keep their index.
        rows.push_back(std::move(values));
    }
}

void TShutterValue::loadFile(const std::string& path) {
    ko::TXmlTree tree;
    tree.loadFromFile(path);
    const int index = tree.indexOf("TABLE");
    if (index < 0) return;
    load(*tree[index]);
}

}  // namespace verdilux
