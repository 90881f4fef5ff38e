#include "experiment/sections/exp_signals.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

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
}  // namespace

bool readSignalMask(const std::string& name, const std::string& text, int32_t& mask, std::string& why) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // a zero byte inside the text ends the C string, not the mask
    if (text.empty() || end == text.c_str() || end != text.c_str() + text.size()) {
        why = "the mask '" + ko::quotedText(text) + "' of the signal \"" + name + "\" is not an integer";
        return false;
    }
    if (errno == ERANGE || v < INT32_MIN || v > int64_t(UINT32_MAX)) {
        why = "the mask '" + ko::quotedText(text) + "' of the signal \"" + name + "\" does not fit 32 bits";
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
            for (int i = 0; i < signals->count(); ++i) {
                ko::TXmlNode* s = (*signals)[i];
                const std::string name = s->attributes()["name"]->asString();
                int32_t mask = 0;
                std::string why;
                // a mask that cannot be read costs its signal, not the document
                if (readSignalMask(name, s->attributes()["mask"]->asString(), mask, why))
                    addSignal(name, mask);
                else
                    signalsChannel().error("TExpSignals::loadFrom -> %s: the signal is left out", why.c_str());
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
    ko::TXmlNode* signals = nullptr;
    ko::TXmlTree tree;
    if (!source.empty() && source != "default") {
        try {
            tree.loadFromFile(source);
            if (tree.indexOf("SIGNALS") >= 0) signals = tree["SIGNALS"];
        } catch (const Exception&) {
            signals = nullptr;
        }
    }
    if (!signals) {
        for (const auto& s : kBuiltIn) {
            names.push_back(s.name);
            masks.push_back(s.mask);
        }
        return;
    }
    for (int i = 0; i < signals->count(); ++i) {
        ko::TXmlNode* s = (*signals)[i];
        if (s->getName() != "SIGNAL") continue;
        const std::string name = s->attributes()["name"]->asString();
        int32_t mask = 0;
        std::string why;
        if (!readSignalMask(name, s->attributes()["mask"]->asString(), mask, why))
            throw Exception("Signal definitions " + source + ": " + why);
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
