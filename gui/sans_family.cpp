#include "gui/sans_family.h"

#include <cstdio>

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFontInfo>

namespace ko {

namespace {

std::string xmlText(const std::string& text) {
    std::string out;
    for (const char c : text) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    return out;
}

}  // namespace

bool preferSansFamily(const std::string& family, std::string& error) {
    // The machine's own configuration first: it adds "sans-serif" to every
    // request that is not serif or monospace (a Windows family, or none),
    // after which the chosen family goes before all others, as a desktop's
    // preference would put it.
    FcConfig* config = FcInitLoadConfig();
    if (!config) {
        error = "fontconfig's configuration cannot be loaded";
        return false;
    }
    const std::string rule =
        "<?xml version=\"1.0\"?><fontconfig><match target=\"pattern\">"
        "<test qual=\"any\" name=\"family\"><string>sans-serif</string></test>"
        "<edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>" +
        xmlText(family) + "</string></edit></match></fontconfig>";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue)) {
        FcConfigDestroy(config);
        error = "fontconfig refuses the rule for " + family;
        return false;
    }
    const bool set = FcConfigSetCurrent(config);
    // the current configuration holds its own reference
    FcConfigDestroy(config);
    if (!set) error = "fontconfig cannot load the fonts";
    return set;
}

std::string sansFamilyProblem(const std::string& family) {
    // fontconfig passes over a family it does not have to the next one
    // (a family two foundries make is named with its foundry: "Nimbus Sans [urw]")
    const QString shown = QFontInfo(QApplication::font()).family();
    if (shown.section(QStringLiteral(" ["), 0, 0) == QString::fromStdString(family)) return {};
    return "the font family " + family + " is not installed (scripts/setup installs it): the forms show " +
           shown.toStdString();
}

TShotOptions shotOptions(int argc, char** argv) {
    TShotOptions o;
    for (; o.first < argc; ++o.first) {
        const std::string option = argv[o.first];
        if (option == "--check")
            o.check = true;
        else if (option == "--family" && o.first + 1 < argc)
            o.family = argv[++o.first];
        else
            break;
    }
    std::string error;
    if (!o.family.empty() && !preferSansFamily(o.family, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        o.usable = false;
    }
    return o;
}

bool shotFamilyShown(const TShotOptions& options) {
    if (options.family.empty()) return true;
    const std::string problem = sansFamilyProblem(options.family);
    if (problem.empty()) return true;
    std::fprintf(stderr, "%s\n", problem.c_str());
    return false;
}

}  // namespace ko
