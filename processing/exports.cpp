/*
 * Turns what the callback records deliver into plain table structs, has them formatted into one
 * complete byte string, and hands that string to a file or an open stream. Each `execute` first
 * asks the installed question object and returns without writing when there is none or the answer
 * is Cancel; the stream writers ask nothing. The numeric exports share asking and gathering in
 * their base class and differ in the formatter that their `table` override picks.
 */
#include "processing/exports.h"

#include <atomic>
#include <filesystem>

#include "base/exception.h"
#include "base/frame_data.h"
#include "base/text.h"

namespace verdilux {

namespace {
// Atomic, so one thread may install the object while another reads the pointer; this covers the
// pointer alone, not the lifetime of the object behind it.
std::atomic<TExportAsk*> g_ask{nullptr};

void writeBytes(ko::TStream& stream, const std::string& bytes) {
    if (bytes.empty()) return;
    // The stream counts in 32 bits, so a longer string is refused before the cast could turn its
    // size negative. A short count also raises, though the stream may hold part of the table by
    // then.
    if (bytes.size() > 0x7FFFFFFF || stream.write(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        throw Exception("export -> the table could not be written whole");
}
}  // namespace

void setExportAsk(TExportAsk* ask) { g_ask.store(ask); }
TExportAsk* getExportAsk() { return g_ask.load(); }

// ---- kinetics ----

TKineticExport::TKineticExport(std::vector<const ko::TFloatVector*> kinetics, const TVisibleFlags& chartParams,
                               const ko::TTimeVector& times, const TExportAreas& areas, const TExportThermo& thermo)
    : kinetics(std::move(kinetics)), chartParams(chartParams), times(times), areas(areas), thermo(thermo) {}

std::string TKineticExport::table() {
    TKineticTable t;
    t.times = times.items();
    // Calling an empty std::function raises, so the callback is tested first. Without samples
    // `valueAt` is not called and the temperatures stay empty.
    t.withThermo = thermo.count && thermo.count() > 0;
    if (t.withThermo) {
        t.temperatures.reserve(t.times.size());
        for (const ko::TIME& time : t.times) t.temperatures.push_back(thermo.valueAt(time));
    }
    const int32_t named = areas.count ? areas.count() : 0;
    for (size_t i = 0; i < kinetics.size(); ++i) {
        // Missing names are not padded: 3 kinetics with 2 named areas give 2 names, and the length
        // check in `kineticTable` gets to see the short list.
        if (int32_t(i) < named) t.areaNames.push_back(areas.getName(int32_t(i)));
        // A null kinetic becomes an empty vector instead of being skipped, which keeps area i at
        // index i for names and flags.
        t.kinetics.push_back(kinetics[i] ? kinetics[i]->items() : std::vector<float>());
    }
    t.visible = chartParams;
    return kineticTable(t, allData);
}

void TKineticExport::write(ko::TStream& stream) { writeBytes(stream, table()); }

void TKineticExport::execute() {
    TExportAsk* ask = getExportAsk();
    bool all = false;
    std::string path;
    if (!ask || !ask->askKinetics(all, path) || path.empty()) return;
    // Stored only after the questions are answered, so a Cancel leaves the choice that `write`
    // uses unchanged.
    allData = all;
    saveExportFile(path, table());
}

// ---- numeric ----

TNumericTable TNumericExport::gather(const std::vector<int32_t>& pictureList, const TVisibleFlags* visible) const {
    TNumericTable t;
    const int32_t n = areas.count ? areas.count() : 0;
    for (int32_t i = 0; i < n; ++i) {
        t.areaNames.push_back(areas.getName(i));
        t.areaPixels.push_back(areas.getPixelCount(i));
    }
    t.pixelSize = results.pixelSize ? float(results.pixelSize()) : 0.0f;
    // Only the pointer is kept, so the flags must outlive the returned table.
    t.visible = visible;
    for (int32_t p : pictureList) {
        TNumericPicture picture;
        picture.name = results.getName(p);
        picture.accuracy = results.getAccuracy(p);
        // Hidden areas are gathered too, so result i still lines up with name i; the flags travel
        // along for the formatter.
        for (int32_t i = 0; i < n; ++i) picture.results.push_back(results.getAreaResult(p, i));
        t.pictures.push_back(std::move(picture));
    }
    return t;
}

void TNumericExport::execute() {
    TExportAsk* ask = getExportAsk();
    TNumericChoice choice;
    if (!ask || !ask->askNumeric(choice)) return;
    std::vector<int32_t> list;
    // This choice affects the picture list only; the same area flags are passed on in both cases.
    if (choice.allData) {
        const int32_t n = results.count ? results.count() : 0;
        for (int32_t p = 0; p < n; ++p) list.push_back(p);
    } else {
        list = pictures;
    }
    std::string path;
    if (!ask->chooseTextFile(path)) return;
    saveExportFile(path, table(choice.layout, list, chartParams, choice.withDeviation));
}

void TNumericExport::saveTo(ko::TStream& stream) {
    writeBytes(stream, table(kLayoutByColumn, pictures, chartParams, false));
}

std::string TFramesNumericExport::table(int32_t layout, const std::vector<int32_t>& pictureList,
                                        const TVisibleFlags* visible, bool withDeviation) const {
    return framesNumericTable(gather(pictureList, visible), layout, withDeviation);
}

void TFramesNumericExport::write(ko::TStream& stream, int32_t layout, const std::vector<int32_t>& pictureList,
                                 const TVisibleFlags* visible, bool withDeviation) {
    writeBytes(stream, table(layout, pictureList, visible, withDeviation));
}

std::string TAvgNumericExport::table(int32_t layout, const std::vector<int32_t>& pictureList,
                                     const TVisibleFlags* visible, bool) const {
    return avgNumericTable(gather(pictureList, visible), layout);
}

void TAvgNumericExport::write(ko::TStream& stream, int32_t layout, const std::vector<int32_t>& pictureList,
                              const TVisibleFlags* visible) {
    writeBytes(stream, table(layout, pictureList, visible, false));
}

// ---- histogram and image ----

void THistogramExport::execute() {
    TExportAsk* ask = getExportAsk();
    std::string path;
    if (!ask || !ask->chooseTextFile(path)) return;
    const ko::THistogram empty;
    saveExportFile(path, histogramTable(histogram ? *histogram : empty));
}

TFrameExport::TFrameExport(const ko::TPersist* source) {
    if (source) matrix.assign(*source);
}

void TFrameExport::execute() {
    TExportAsk* ask = getExportAsk();
    std::string path;
    if (!ask || !ask->chooseFimgFile(path)) return;
    std::error_code ec;
    // With an error code `exists` does not throw: a path that cannot be examined counts as absent
    // and goes on to the write.
    if (std::filesystem::exists(path, ec) &&
        !ask->askYesNo(types::format("%s \nalready exists.\nDo you want to replace it?", path.c_str())))
        return;
    saveExportFile(path, fimgBytes(matrix));
}

}  // namespace verdilux
