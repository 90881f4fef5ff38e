/*
 * Turns the NUMERIX section of an XML tree into "var=term" commands, with each command's settings
 * at the same index of parallel vectors. read walks the items in document order, expands the texts
 * of repeat items through formatRepeat, and lets addFormula append the results. The caller's name
 * list is shared state: tests look names up in it and formulas add to it, so an earlier formula
 * can satisfy a later test. A std::exception during the walk empties the command vectors and is
 * logged, not passed on.
 */
#include "numerix/num_cmd.h"

#include <algorithm>
#include <cstdio>

#include "base/logger.h"
#include "base/xml/xml_tree.h"

namespace ko {

namespace {

Logger g_log("TNumCmd");

constexpr int32_t kMaxRepeat = 1000;  // the counter runs 1 .. 999
constexpr size_t kMaxFormatted = 4095;

}  // namespace

// Swaps single characters, so the length stays, but different texts can end in one name, as both
// brackets become Z: "A-B (1)" gives "AMB_Z1Z".
std::string toNumerixName(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        switch (c) {
            case '/': c = 'L'; break;
            case '-': c = 'M'; break;
            case '+': c = 'P'; break;
            case '(':
            case ')': c = 'Z'; break;
            case '*': c = 'K'; break;
            case ' ': c = '_'; break;
            default: break;
        }
    }
    return out;
}

// Every conversion prints the same counter, and "%%" gives a plain percent sign without counting
// towards maxConversions. With counter 7, "I%03d" becomes "I007": the 0 is taken as a flag, the 3
// as the width.
std::string formatRepeat(const std::string& format, int32_t counter, int32_t maxConversions) {
    std::string out;
    int32_t conversions = 0;
    const size_t n = format.size();
    for (size_t i = 0; i < n; ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        const size_t start = i++;
        if (i < n && format[i] == '%') {
            out += '%';
            continue;
        }
        // Flags, width and precision, then "d" or "i". The directive handed
        // to snprintf is made only of characters checked here.
        std::string spec = "%";
        while (i < n && std::string("-+ 0#").find(format[i]) != std::string::npos) spec += format[i++];
        auto digits = [&](const char* what) {
            const size_t from = i;
            while (i < n && format[i] >= '0' && format[i] <= '9') ++i;
            // The length test comes first, so std::stoi sees at most four digits and cannot
            // overflow. No digits at all is accepted, as width and precision are optional.
            if (i - from > 4 || (i > from && std::stoi(format.substr(from, i - from)) > int(kMaxFormatted)))
                throw Exception("format '" + format + "': " + what + " too large");
            spec += format.substr(from, i - from);
        };
        digits("width");
        if (i < n && format[i] == '.') {
            spec += format[i++];
            digits("precision");
        }
        if (i >= n) throw Exception("format '" + format + "': unfinished conversion '" + format.substr(start) + "'");
        if (format[i] != 'd' && format[i] != 'i')
            throw Exception("format '" + format + "': conversion '" + format.substr(start, i - start + 1) +
                            "' is not an integer conversion");
        if (++conversions > maxConversions)
            throw Exception("format '" + format + "': more than " + std::to_string(maxConversions) + " conversions");
        spec += 'd';
        // Width and precision are at most 4095 each, so one conversion yields at most 4096
        // characters, sign included, and fits.
        char buf[kMaxFormatted * 2 + 32];
        std::snprintf(buf, sizeof buf, spec.c_str(), counter);
        out += buf;
        if (out.size() > kMaxFormatted) break;
    }
    if (out.size() > kMaxFormatted)
        throw Exception("format '" + format.substr(0, 64) + "...': result longer than " +
                        std::to_string(kMaxFormatted) + " characters");
    return out;
}

void TNumCmd::clear() {
    commands.clear();
    accuracy.clear();
    visible.clear();
    exported.clear();
    group.clear();
    frameBased.clear();
}

// The attributes are read before the first push_back, so one that raises leaves the six vectors
// equally long. The command keeps var as written, while names receives its toNumerixName spelling.
void TNumCmd::addFormula(std::vector<std::string>& names, const TXmlNode& formula, const std::string& var,
                         const std::string& term) {
    const TXmlAttrList& attrs = formula.attributes();
    std::string command = var + "=" + term;
    const bool frame = isFrameCommand(command);
    const int32_t acc = attrs.exists("accuracy") ? attrs["accuracy"]->asInt() : 3;
    const bool vis = attrs.exists("visible") ? attrs["visible"]->asBool() : true;
    const bool exp = attrs.exists("export") ? attrs["export"]->asBool() : false;
    const int32_t grp = attrs.exists("group") ? attrs["group"]->asInt() : -1;
    commands.push_back(std::move(command));
    accuracy.push_back(acc);
    visible.push_back(vis);
    exported.push_back(exp);
    group.push_back(grp);
    frameBased.push_back(frame);
    names.push_back(toNumerixName(var));
}

void TNumCmd::read(std::vector<std::string>& names, const TXmlNode& root) {
    clear();
    const int top = root.indexOf("NUMERIX");
    if (top < 0) return;
    int item = -1;
    std::string itemName;
    try {
        const TXmlNode& numerix = *root[top];
        for (item = 0; item < numerix.count(); ++item) {
            const TXmlNode& entry = *numerix[item];
            if (dynamic_cast<const TXmlComment*>(&entry)) continue;
            itemName = entry.getName();
            const std::string type = entry.attributes()["type"]->asString();
            const bool repeat = type == "repeat";
            if (!repeat && type != "none") continue;

            auto text = [&](const TXmlNode& node, const char* attr, int32_t k, int32_t maxConversions) {
                const std::string value = node.attributes()[attr]->asString();
                // Outside repeat items a percent sign is ordinary text.
                if (!repeat) return value;
                try {
                    return formatRepeat(value, k, maxConversions);
                } catch (const Exception& e) {
                    throw Exception(node.getName() + " " + attr + ": " + e.Message);
                }
            };
            // Compares the text as written, so a test for a formula's variable must use its
            // toNumerixName spelling.
            auto known = [&](const std::string& name) {
                return std::find(names.begin(), names.end(), name) != names.end();
            };
            // One pass over the children; false when a test failed.
            auto pass = [&](int32_t k) {
                // Children act in document order: formulas before a failed test stay, those after
                // it are skipped.
                for (int c = 0; c < entry.count(); ++c) {
                    const TXmlNode& child = *entry[c];
                    if (dynamic_cast<const TXmlComment*>(&child)) continue;
                    const std::string& name = child.getName();
                    if (name == "EXIST") {
                        if (!known(text(child, "name", k, 1))) return false;
                    } else if (name == "NOEXIST") {
                        if (known(text(child, "name", k, 1))) return false;
                    } else if (name == "FORMULA") {
                        const std::string var = text(child, "var", k, 16);
                        const std::string term = text(child, "term", k, 16);
                        addFormula(names, child, var, term);
                    }
                }
                return true;
            };
            if (!repeat) {
                pass(0);
                continue;
            }
            // A failed test ends the whole repeat, not just one pass. With EXIST on "I%d" as first
            // child and only I1 and I2 in names, passes 1 and 2 add their formulas and pass 3
            // stops the loop. An item without tests runs all 999 passes.
            for (int32_t k = 1; k < kMaxRepeat; ++k)
                if (!pass(k)) break;
        }
    } catch (const std::exception& e) {
        // The whole document counts as defining nothing; the line before the
        // usual one tells which item failed and why.
        clear();
        // The position counts from 1 and includes comment nodes; 0 means the failure came before
        // the first item.
        g_log.error("item %d <%s>: %s", item + 1, itemName.c_str(), e.what());
        g_log.error("create can not create numerix command");
    }
}

}  // namespace ko
