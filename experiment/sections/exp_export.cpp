/*
 * Writes export members into the storage when an experiment is saved: two text tables each time,
 * then PNG, JPEG and analysed images as the configuration asks. The real writers are functions
 * installed through setExpExporters; without them the tables fall back to plainTable and the image
 * steps only log a message. The installed set is shared by the program and guarded by a lock. A
 * standard exception during the export ends in the log, not in the caller.
 */
#include "experiment/sections/exp_export.h"

#include <algorithm>
#include <cfloat>
#include <mutex>

#include "base/logger.h"
#include "base/platform.h"
#include "base/storage/storage.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "experiment/exp_data.h"
#include "imaging/palette.h"

namespace verdilux {

namespace {

ko::Logger& exportChannel() {
    static ko::Logger log("TExpExport");
    return log;
}

std::mutex g_lock;
TExpExporters g_exporters;

TExpExporters exporters() {
    std::lock_guard<std::mutex> hold(g_lock);
    // Returns a copy, so the lock is released before an exporter runs: a long export does not
    // block setExpExporters, and a set installed meanwhile counts from the next save.
    return g_exporters;
}

// The stand-in table: a line of picture names, then per area its name and
// each picture's mean in it.
std::string plainTable(TExpData& doc, const std::vector<int32_t>& pictures) {
    // Pictures A and B with one area X give "Area", A, B on the first line and X with its two
    // means on the second, parted by tabs. Without areas only the first line remains.
    std::string text = "Area";
    for (int32_t k : pictures) text += "\t" + doc.Pictures.getName(k);
    text += "\n";
    for (int32_t j = 0; j < doc.Areas.count(); ++j) {
        text += doc.Areas.getName(j);
        for (int32_t k : pictures) text += "\t" + ko::formatGeneral(doc.Pictures.getAreaResult(k, j).mean, 7);
        text += "\n";
    }
    return text;
}

}  // namespace

void setExpExporters(TExpExporters e) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_exporters = std::move(e);
}

// Gives the first palette whose name matches exactly, or null when there is none. The pointer is
// the list's own entry, so the caller must not delete it.
ko::TPalette* TExpExport::findPalette(const std::string& name) {
    ko::TPaletteList* list = GetPalettes();
    for (int32_t i = 0; i < list->count(); ++i)
        if (list->get(i)->getName() == name) return list->get(i);
    return nullptr;
}

TAnalyseRanges TExpExport::readRanges(const std::string& path) {
    TAnalyseRanges ranges;
    if (!ko::fileExists(path)) return ranges;
    TIniFile ini(path);
    // the file is text a person may edit: a bound beyond the floats is held
    // at their largest
    auto bound = [&](const std::string& section, const char* name) {
        // The clamp is done in double, before the conversion, because converting a double beyond
        // the float range is undefined in C++: 1e300 becomes FLT_MAX. A bound missing from its
        // section reads as 0.
        return float(std::clamp(ini.ReadFloat(section, name, 0), -double(FLT_MAX), double(FLT_MAX)));
    };
    for (const std::string& section : ini.ReadSections())
        ranges[section] = ko::TRange{bound(section, "min"), bound(section, "max")};
    return ranges;
}

// Members written before a failure stay in the storage, and the steps after it are skipped.
void TExpExport::saveTo(ko::TStorage* storage, ko::TXmlNode*) {
    try {
        writeExports(storage);
    } catch (const std::exception& e) {
        exportChannel().error("%s", e.what());
    }
}

void TExpExport::writeExports(ko::TStorage* storage) {
    // Holds picture indices, not positions among the visible ones: with pictures 0 to 2 and 1
    // hidden, the exporters get 0 and 2.
    std::vector<int32_t> visible;
    for (int32_t k = 0; k < m_pictures->count(); ++k)
        if (m_pictures->isVisible(k)) visible.push_back(k);
    const TExpExporters e = exporters();
    TExpData& doc = *m_document;
    writeMember(storage, kFramesMember, e.framesNumeric ? e.framesNumeric(doc, visible) : plainTable(doc, visible));
    writeMember(storage, kAvgMember, e.avgNumeric ? e.avgNumeric(doc, visible) : plainTable(doc, visible));

    // This step comes before the palette lookup because it needs none, so a missing palette does
    // not stop the PNG images.
    if (ko::getBoolValue("cfg.experiment.export-raw-png")) {
        if (e.framesPng)
            e.framesPng(doc, *storage);
        else
            exportChannel().info("saveTo -> no frame exporter installed: no PNG images");
    }
    const bool jpg = ko::getBoolValue("cfg.experiment.export-raw-jpg");
    const bool analysed = ko::getBoolValue("cfg.experiment.export-analysed");
    if (!jpg && !analysed) return;
    const ko::TPalette* palette = findPalette(kPaletteName);
    if (!palette) {
        // The warning comes once per object, however often the experiment is saved; the return
        // still skips both JPEG steps each time.
        if (!m_toldMissingPalette)
            exportChannel().warn("saveTo -> no palette \"%s\": the JPEG images the settings ask for are not written",
                           kPaletteName);
        m_toldMissingPalette = true;
        return;
    }
    if (jpg) {
        if (e.framesJpg)
            e.framesJpg(doc, *storage, *palette);
        else
            exportChannel().info("saveTo -> no frame exporter installed: no JPEG images");
    }
    if (analysed) {
        const std::string path = joinPath(folders().getConfigDir(), "ranges.ini");
        // Without the ranges file the analysed images are skipped silently. readRanges would
        // return an empty map here, and the exporter would run with no ranges.
        if (!ko::fileExists(path)) return;
        const TAnalyseRanges ranges = readRanges(path);
        if (e.analysedJpg)
            e.analysedJpg(doc, ranges, *storage, *palette);
        else
            exportChannel().info("saveTo -> no picture exporter installed: no analysed images");
    }
}

}  // namespace verdilux
