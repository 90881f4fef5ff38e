// The configuration readers. The first byte picks one (its value modulo 4),
// the rest is the file's text:
//   0  the settings store's INI text: parsed, written, parsed and written
//      again; both written texts must be equal; the Pre-processing page's
//      background settings in it are read and applied;
//   1  the fish-eye constants file "def-fish.ini", then every resolution it
//      names looked up (the settings store lies in the scratch folder);
//   2  a name-and-value file ("verdilux.config", "verdilux.session"): read,
//      written and read back equal, then built into the configuration tree,
//      alone and as a session over installed defaults; what that tree
//      writes must build a tree of the same kinds and values without the
//      installed defaults;
//   3  a stage's position file ("XY.ini", "axio.ini", "zeiss.ini"): read,
//      its list written into the same text and read back equal.
#include <cstdlib>
#include <string>

#include "app/preprocess/background.h"
#include "config/config_tree.h"
#include "config/fish_const.h"
#include "config/positions_file.h"
#include "config/properties.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "fuzz/fuzz_target.h"
#include "imaging/histogram.h"

namespace {

// The Pre-processing page's background settings, read from the store's
// texts and applied to a histogram with a dark peak, as the page applies them.
void backgroundSettings(const verdilux::TIniData& ini) {
    const verdilux::TIniData::Section* section = ini.find("Preprocesing");
    if (!section) return;
    std::string factor = "3.0", minimum = "500";
    for (const auto& [name, value] : *section) {
        if (name == "BackgKoef") factor = value;
        if (name == "BackgMin") minimum = value;
    }
    const verdilux::TBackgroundSettings settings = verdilux::parseBackgroundSettings(factor, minimum);
    ko::TFloatMatrix range(2, 1);
    range.elements()[0] = 0;
    range.elements()[1] = 1000;
    ko::THistogram h;
    h.compute(range, 1000);
    for (int32_t b = 0; b < 1000; ++b) h.at(b) = b <= 40 ? 100 + 50 * b : b <= 120 ? 2100 - 25 * (b - 40) : 0;
    (void)verdilux::backgroundThreshold(h, settings);
}

void settingsText(const std::string& text) {
    for (bool trim : {false, true}) {
        verdilux::TIniData ini;
        ini.parse(text, trim);
        const std::string first = ini.format();
        verdilux::TIniData again;
        again.parse(first, trim);
        if (again.format() != first) vxfuzz::fail("settings: INI text written a second time differs");
        backgroundSettings(ini);
    }
}

void fishConstants(const uint8_t* data, size_t size) {
    static const bool once = [] {
        ::setenv("XDG_CONFIG_HOME", vxfuzz::scratchDir().c_str(), 1);
        return true;
    }();
    (void)once;
    const std::string path = vxfuzz::writeScratch("def-fish.ini", data, size);
    verdilux::FishConst::loadFrom(path);
    double barrel, k1, k2;
    for (const std::string& section : verdilux::TIniFile(path).ReadSections())
        verdilux::FishConst::get(section, barrel, k1, k2);
    verdilux::FishConst::clear();
}

void nameValueFile(const std::string& text) {
    verdilux::TProperties properties;
    properties.load(text);
    const std::string first = properties.save();
    verdilux::TProperties again;
    try {
        again.load(first);
    } catch (const Exception& e) {
        vxfuzz::fail("settings: a written name-and-value file does not read back: " + e.Message);
    }
    if (again.entries() != properties.entries()) vxfuzz::fail("settings: name-and-value entries change when written");
    cfg::TConfigVar tree;
    for (const auto& [name, value] : properties) tree.generate(&tree, name, value);
    // the same as a session over installed defaults of each type
    cfg::TConfigVar over;
    over.properties.load("analyse.mode=0\noptions.measuring-mode=0\noptions.force=false\n"
                         "lucam.exposure-delay=0.0\nolympus.port=COM1\n");
    over.mergeSession(properties, "verdilux.session");
    over.generateAll();
    // what the exit would write reads back as the same kind and value once
    // the installed defaults are gone
    cfg::TConfigVar later;
    for (const auto& [name, value] : over.properties) later.properties[name] = value;
    try {
        later.generateAll();
    } catch (const Exception& e) {
        vxfuzz::fail("settings: a written name-and-value file does not build again: " + e.Message);
    }
    for (const auto& [name, value] : over.properties) {
        ko::TDynVar* was = ko::getVar(&over, name);
        ko::TDynVar* now = ko::getVar(&later, name);
        bool same = false;
        if (auto* i = dynamic_cast<ko::TIntVar*>(was)) {
            auto* j = dynamic_cast<ko::TIntVar*>(now);
            same = j && j->getValue() == i->getValue();
        } else if (auto* f = dynamic_cast<ko::TFloatVar*>(was)) {
            auto* g = dynamic_cast<ko::TFloatVar*>(now);
            same = g && g->getValue() == f->getValue();
        } else if (auto* b = dynamic_cast<ko::TBoolVar*>(was)) {
            auto* c = dynamic_cast<ko::TBoolVar*>(now);
            same = c && c->getValue() == b->getValue();
        } else if (auto* t = dynamic_cast<ko::TStringVar*>(was)) {
            auto* u = dynamic_cast<ko::TStringVar*>(now);
            same = u && u->getValue() == t->getValue();
        }
        if (!same) vxfuzz::fail("settings: the written entry " + name + "=" + value + " reads back otherwise");
    }
}

// A name read from inside quotes may start with a blank, which the written
// value loses; after one writing the list must stay as it is.
void positionFile(const std::string& text) {
    const verdilux::TPositionList read = verdilux::parsePositions(text);
    const std::string first = verdilux::replacePositions(text, read);
    const verdilux::TPositionList list = verdilux::parsePositions(first);
    if (list.size() != read.size()) vxfuzz::fail("settings: a written position list loses entries");
    const std::string written = verdilux::replacePositions(first, list);
    if (verdilux::parsePositions(written) != list) vxfuzz::fail("settings: a written position list reads back otherwise");
    if (verdilux::replacePositions(written, list) != written) vxfuzz::fail("settings: a position file written twice differs");
}

}  // namespace

VX_FUZZ_TARGET(settings) {
    if (size == 0) return;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: settingsText(text); break;
        case 1: fishConstants(data + 1, size - 1); break;
        case 2: nameValueFile(text); break;
        default: positionFile(text); break;
    }
}
