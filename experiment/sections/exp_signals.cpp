#include "experiment/sections/exp_signals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/file_failure.h"
#include "base/logger.h"
#include "base/text.h"
#include "base/visible_text.h"
#include "base/xml/xml_tree.h"
#include "config/folders.h"
#include "experiment/sections/exp_events.h"

namespace verdilux {

namespace {
const struct {
    const char* name;
    int32_t mask;
} kBuiltIn[] = {
    {"Measuring", 0x10000},   {"Measuring Flash", 0x1},     {"Actinic Light", 0x2}, {"Actinic Light2", 0x4},
    {"Super Light", 0x8},     {"Mechanical Shutter", 0x100}, {"Substraction", 0x40000}, {"Average", 0x220000},
};
ko::Logger& signalsChannel() {
    static ko::Logger log("TExpData");
    return log;
}

// Most bytes of a definitions file: thousands of signals, far more than any
// camera has event bits to name.
constexpr off_t kMaxDefinitionsFile = 1 << 20;

// A name the file gives (an element's, an attribute's, a signal's) inside
// a message: control bytes as "\xNN", bounded.
std::string shown(const std::string& name) { return ko::quotedText(name); }

// What the definitions refuse, in the words of the refusal: the file and why.
[[noreturn]] void refuseDefinitions(const std::string& source, const std::string& why) {
    throw Exception("Signal definitions " + ko::visibleText(source) + ": " + why);
}

// The bytes of the definitions file; false where no file of that name is
// there (the built-in table is taken then). Anything else that stands
// there and cannot be read is refused with why: a link to nothing, a
// folder, a device or pipe (whose open or read would wait), a file beyond
// the bound, one the system does not let the program read.
bool readDefinitionsBytes(const std::string& source, std::string& bytes) {
    struct stat entry = {};
    if (::lstat(source.c_str(), &entry) != 0) {
        if (errno == ENOENT) return false;
        refuseDefinitions(source, std::strerror(errno));
    }
    struct stat target = {};
    if (S_ISLNK(entry.st_mode) && ::stat(source.c_str(), &target) != 0 && errno == ENOENT) {
        char to[4096];
        const ssize_t n = ::readlink(source.c_str(), to, sizeof to);
        refuseDefinitions(source, "it is a link to '" + shown(n > 0 ? std::string(to, size_t(n)) : std::string()) +
                                      "', which does not exist");
    }
    const std::string why = ko::readRegularFile(source, kMaxDefinitionsFile, "it is larger than 1 MiB", bytes);
    if (!why.empty()) refuseDefinitions(source, why);
    return true;
}

// The XML reader's failure as the definitions file's reason.
std::string xmlFailure(const std::string& message) {
    static const struct {
        const char* reader;
        const char* said;
    } known[] = {
        {"TagStack not empty", "the text ends before the document is complete"},
        {"stream is empty", "the text ends before the document is complete"},
        {"comment without its end", "a comment has no end ('-->')"},
        {"expect '-->'", "a comment has no end ('-->')"},
        {"parseDoctype", "it holds a document type declaration ('<!DOCTYPE'), which is not read"},
        {"parseCdata", "it holds a CDATA section ('<![CDATA['), which is not read"},
        {"name is empty", "a tag has no name"},
        {"expect '>' or '/>'", "a tag does not end with '>' or '/>'"},
        {"expect '?>'", "the XML declaration does not end with '?>'"},
        {"expect '='", "an attribute has no '=' before its value"},
        {"expect ''", "an attribute's value is not in quotes"},
    };
    for (const auto& k : known)
        if (message.find(k.reader) != std::string::npos) return k.said;
    // "TXmlReader::parseEndTag -> A without start tag", "... -> A != B"
    static const std::string endTag = "parseEndTag -> ";
    if (const size_t at = message.find(endTag); at != std::string::npos) {
        const std::string rest = message.substr(at + endTag.size());
        static const std::string unopened = " without start tag";
        const size_t named = rest.size() - std::min(rest.size(), unopened.size());
        if (named > 0 && rest.compare(named, unopened.size(), unopened) == 0)
            return "the end tag </" + shown(rest.substr(0, named)) + "> has no start tag";
        if (const size_t ne = rest.find(" != "); ne != std::string::npos)
            return "the element <" + shown(rest.substr(0, ne)) + "> ends with </" + shown(rest.substr(ne + 4)) + ">";
    }
    return "it is no XML document: " + ko::visibleText(ko::shownText(message));
}

// A tree that notes an attribute given twice in one element, which the
// reader would keep the first of with no more than a line in its log.
class TDefinitionsTree : public ko::TXmlTree {
public:
    std::string twice;  // the first such attribute, in words

    void startTag(const std::string& name) override {
        m_element = "<" + shown(name) + ">";
        m_names.clear();
        TXmlTree::startTag(name);
    }
    void prologStart() override {
        m_element = "the XML declaration";
        m_names.clear();
        TXmlTree::prologStart();
    }
    void attribute(const std::string& name, const std::string& value) override {
        note(name);
        TXmlTree::attribute(name, value);
    }
    void attribute(std::string&& name, std::string&& value) override {
        note(name);
        TXmlTree::attribute(std::move(name), std::move(value));
    }

private:
    void note(const std::string& name) {
        if (!m_names.insert(name).second && twice.empty())
            twice = m_element + " has the attribute '" + shown(name) + "' twice";
    }
    std::string m_element;
    std::set<std::string> m_names;
};

bool isMarkupOnly(const ko::TXmlNode* node) {
    return dynamic_cast<const ko::TXmlProlog*>(node) || dynamic_cast<const ko::TXmlComment*>(node);
}

// Why the SIGNAL element (the index-th of SIGNALS, from 0) cannot give a
// signal: no name (or an empty one), no mask, a mask readSignalMask
// refuses, or a name an earlier element gave; empty where it can, with
// its name and mask.
std::string signalProblem(const ko::TXmlNode* s, int index, const std::set<std::string>& earlier, std::string& name,
                          int32_t& mask) {
    const ko::TXmlAttrList& attrs = s->attributes();
    const std::string which = "the SIGNAL element " + std::to_string(index + 1);
    if (!attrs.exists("name")) return which + " has no name";
    name = attrs["name"]->asString();
    if (name.empty()) return which + " has an empty name";
    if (!attrs.exists("mask")) return "the signal \"" + shown(name) + "\" has no mask";
    if (earlier.count(name)) return "the signal \"" + shown(name) + "\" is defined twice";
    std::string why;
    if (!readSignalMask(name, attrs["mask"]->asString(), mask, why)) return why;
    return {};
}
}  // namespace

bool readSignalMask(const std::string& name, const std::string& text, int32_t& mask, std::string& why) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // a zero byte inside the text ends the C string, not the mask
    if (text.empty() || end == text.c_str() || end != text.c_str() + text.size()) {
        why = "the mask '" + ko::quotedText(text) + "' of the signal \"" + ko::quotedText(name) +
              "\" is not an integer";
        return false;
    }
    if (errno == ERANGE || v < INT32_MIN || v > int64_t(UINT32_MAX)) {
        why = "the mask '" + ko::quotedText(text) + "' of the signal \"" + ko::quotedText(name) +
              "\" does not fit 32 bits";
        return false;
    }
    mask = int32_t(uint32_t(v));
    return true;
}

void TExpSignals::clear() {
    m_names.clear();
    m_masks.clear();
    m_curves.clear();
    m_times.clear();
}

void TExpSignals::addSignal(const std::string& name, int32_t mask) {
    m_names.push_back(name);
    m_masks.push_back(mask);
}

void TExpSignals::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    if (storage) {
        clear();
    } else {
        m_curves.clear();
        m_times.clear();
    }
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf("SIGNALS") < 0) {
        if (m_names.empty() && !storage && m_prepared) {
            // a measurement's end: the definitions read when it was prepared
            m_names = m_runNames;
            m_masks = m_runMasks;
        } else if (m_names.empty()) {
            loadDefinitions(folders().getSignalsFile());
        }
    } else {
        ko::TXmlNode* signals = (*fs)["SIGNALS"];
        if (signals->count() > 0) {
            clear();
            std::set<std::string> names;
            for (int i = 0; i < signals->count(); ++i) {
                std::string name;
                int32_t mask = 0;
                // a signal that cannot be read costs itself, not the document
                const std::string why = signalProblem((*signals)[i], i, names, name, mask);
                if (!why.empty()) {
                    signalsChannel().error("TExpSignals::loadFrom -> %s: the signal is left out", why.c_str());
                    continue;
                }
                names.insert(name);
                addSignal(name, mask);
            }
        }
    }
    const int32_t m = m_events ? m_events->count() : 0;
    m_times.items().reserve(size_t(2 * m));
    for (int32_t i = 0; i < m; ++i) {
        m_times.add(m_events->getTime(i));
        m_times.add(m_events->getTime(i));
    }
    for (size_t j = 0; j < m_masks.size(); ++j) {
        auto curve = std::make_unique<ko::TFloatVector>();
        curve->items().reserve(size_t(2 * m));
        float s = 0.0f;
        for (int32_t i = 0; i < m; ++i) {
            curve->add(s);
            s = (m_events->getValue(i) & m_masks[j]) != 0 ? 1.0f : 0.0f;
            curve->add(s);
        }
        m_curves.push_back(std::move(curve));
    }
}

void TExpSignals::saveTo(ko::TStorage*, ko::TXmlNode* root) {
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf("SIGNALS") < 0) fs->add(new ko::TXmlNode("SIGNALS"));
    ko::TXmlNode* signals = (*fs)["SIGNALS"];
    signals->clear();
    for (size_t j = 0; j < m_names.size(); ++j) {
        auto* s = new ko::TXmlNode("SIGNAL");
        s->attributes().add(new ko::TXmlAttr("name", m_names[j]));
        s->attributes().add(new ko::TXmlAttr("mask", ko::intToStr(m_masks[j])));
        signals->add(s);
    }
}

void TExpSignals::readDefinitions(const std::string& source, std::vector<std::string>& names,
                                  std::vector<int32_t>& masks) {
    names.clear();
    masks.clear();
    std::string bytes;
    if (source.empty() || source == "default" || !readDefinitionsBytes(source, bytes)) {
        for (const auto& s : kBuiltIn) {
            names.push_back(s.name);
            masks.push_back(s.mask);
        }
        return;
    }
    const auto refuse = [&](const std::string& why) { refuseDefinitions(source, why); };
    // a UTF-8 byte-order mark before the text is read as nothing
    bytes.erase(0, ko::byteOrderMarkLength(bytes));
    if (bytes.empty()) refuse("it is empty");
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) refuse("it holds nothing but blanks");
    // the reader would end the text there
    if (const size_t zero = bytes.find('\0'); zero != std::string::npos)
        refuse("it is no text: its byte " + std::to_string(zero + 1) + " is a zero byte");
    // nor any other control byte but tabs and line ends (random or damaged
    // bytes nearly always hold some)
    if (const size_t at = ko::firstControlByte(bytes); at != std::string::npos)
        refuse(types::format("it is no text: its byte %zu is the control byte 0x%02X", at + 1,
                             unsigned(static_cast<unsigned char>(bytes[at]))));
    if (bytes.find('<') == std::string::npos) refuse("it holds no <SIGNALS> element, only text");
    TDefinitionsTree tree;
    try {
        tree.loadFromString(bytes);
    } catch (const Exception& e) {
        refuse(xmlFailure(e.Message));
    }
    if (!tree.twice.empty()) refuse(tree.twice);
    // one SIGNALS element, nothing but the declaration and comments beside it
    if (!tree.getText().empty()) refuse("it holds the text '" + shown(tree.getText()) + "' outside its elements");
    ko::TXmlNode* signals = nullptr;
    for (int i = 0; i < tree.count(); ++i) {
        ko::TXmlNode* node = tree[i];
        if (isMarkupOnly(node)) continue;
        if (signals) refuse("it holds an element <" + shown(node->getName()) + "> after its root element <SIGNALS>");
        if (node->getName() != "SIGNALS")
            refuse("its root element is <" + shown(node->getName()) + ">, not <SIGNALS>");
        signals = node;
    }
    if (!signals) refuse("it holds no <SIGNALS> element");
    if (signals->attributes().count() > 0)
        refuse("<SIGNALS> has an attribute '" + shown(signals->attributes()[0]->getName()) + "', which is not read");
    if (!signals->getText().empty())
        refuse("<SIGNALS> holds the text '" + shown(signals->getText()) + "', which is no signal");
    std::set<std::string> earlier;
    for (int i = 0; i < signals->count(); ++i) {
        ko::TXmlNode* s = (*signals)[i];
        if (isMarkupOnly(s)) continue;
        if (s->getName() != "SIGNAL")
            refuse("<SIGNALS> holds an element <" + shown(s->getName()) + ">, where only <SIGNAL> elements stand");
        std::string name;
        int32_t mask = 0;
        if (const std::string why = signalProblem(s, int(names.size()), earlier, name, mask); !why.empty()) refuse(why);
        // a signal is a name and a mask: anything more it holds would be lost
        const ko::TXmlAttrList& attrs = s->attributes();
        for (int a = 0; a < attrs.count(); ++a)
            if (attrs[a]->getName() != "name" && attrs[a]->getName() != "mask")
                refuse("the signal \"" + shown(name) + "\" has an attribute '" + shown(attrs[a]->getName()) +
                       "', which is not read (a signal has a name and a mask)");
        for (int c = 0; c < s->count(); ++c)
            if (!isMarkupOnly((*s)[c]))
                refuse("the signal \"" + shown(name) + "\" holds an element <" + shown((*s)[c]->getName()) +
                       ">, which is not read");
        if (!s->getText().empty())
            refuse("the signal \"" + shown(name) + "\" holds the text '" + shown(s->getText()) + "', which is not read");
        earlier.insert(name);
        names.push_back(name);
        masks.push_back(mask);
    }
}

void TExpSignals::loadDefinitions(const std::string& source) {
    clear();
    std::vector<std::string> names;
    std::vector<int32_t> masks;
    readDefinitions(source, names, masks);
    for (size_t j = 0; j < names.size(); ++j) addSignal(names[j], masks[j]);
}

void TExpSignals::prepareMeasurement(const std::string& source) {
    // read whole first: a file that cannot be used leaves the last ones
    std::vector<std::string> names;
    std::vector<int32_t> masks;
    readDefinitions(source, names, masks);
    m_runNames.swap(names);
    m_runMasks.swap(masks);
    m_prepared = true;
}

}  // namespace verdilux
