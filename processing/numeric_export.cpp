/*
 * Connects an experiment document to the exporters through records of callbacks. Each lambda holds
 * the document by reference and queries it when called, so a record shows the document's state at
 * that moment and must not be used after the document is gone. installExperimentExports puts the
 * writers into one TExpExporters record, and each writer builds the records it needs from the
 * document it is given.
 */
#include "processing/numeric_export.h"

#include "base/exception.h"
#include "experiment/exp_data.h"
#include "processing/archive_export.h"

namespace verdilux {

namespace {

// The document's work closures as the exporters' progress.
TExportProgress progressOf(TExpData& doc) {
    TExportProgress p;
    // The exporters pass the kind as a 32-bit number while the document's work closures take a
    // byte, so only kinds from 0 to 255 arrive unchanged, here and in end.
    p.begin = [&doc](int32_t kind, const std::string& text) { doc.work.startWork(uint8_t(kind), text); };
    p.step = [&doc](int32_t percent) { doc.work.stepWork(percent); };
    p.end = [&doc](int32_t kind, int32_t status) { doc.work.endWork(uint8_t(kind), status); };
    return p;
}

TExportFrames framesOf(TExpData& doc) {
    TExportFrames f;
    f.count = [&doc] { return doc.Frames.count(); };
    f.getFrame = [&doc](int32_t i, ko::TFrameData& frame) { doc.Frames.getFrame(i, frame); };
    // the frame store serves readers on any thread (a file's frames by
    // position, without a shared file pointer)
    f.concurrent = true;
    return f;
}

TExportPictures picturesOf(TExpData& doc) {
    TExportPictures p;
    p.count = [&doc] { return doc.Pictures.count(); };
    p.getName = [&doc](int32_t k) { return doc.Pictures.getName(k); };
    p.getMatrix = [&doc](int32_t k, ko::TFloatMatrix& m) { return doc.Pictures.getMatrix(k, m); };
    // The label map comes from the document's areas, unlike the other callbacks here, which read
    // its pictures.
    p.copyLabelMap = [&doc](ko::TIntMatrix& labels) { doc.Areas.copyLabelMap(labels); };
    return p;
}

}  // namespace

TExportAreas exportAreasOf(TExpData& doc) {
    TExportAreas a;
    a.count = [&doc] { return doc.Areas.count(); };
    a.getName = [&doc](int32_t i) { return doc.Areas.getName(i); };
    a.getPixelCount = [&doc](int32_t i) { return doc.Areas.getPixelCount(i); };
    return a;
}

TExportThermo exportThermoOf(TExpData& doc) {
    TExportThermo t;
    t.count = [&doc] { return doc.Thermo.count(); };
    // The thermometer is queried by a plain count of microseconds, so the time object is converted
    // here.
    t.valueAt = [&doc](ko::TIME time) { return doc.Thermo.valueAt(time.microseconds()); };
    return t;
}

TExportResults exportResultsOf(TExpData& doc) {
    TExportResults r;
    r.count = [&doc] { return doc.Pictures.count(); };
    r.getName = [&doc](int32_t k) { return doc.Pictures.getName(k); };
    r.getAccuracy = [&doc](int32_t k) { return doc.Pictures.getAccuracy(k); };
    r.getAreaResult = [&doc](int32_t k, int32_t i) {
        // k selects the picture and i the area. One query supplies all three figures, so they
        // belong to the same result.
        const ko::TAreaResult a = doc.Pictures.getAreaResult(k, i);
        return TNumericResult{a.mean, a.stdDev, a.average};
    };
    r.pixelSize = [&doc] { return doc.PixelPS.getPixelSize(); };
    return r;
}

namespace {

// The numeric table member a saved experiment keeps for the pictures.
template <class Export>
std::string numericMember(TExpData& doc, const std::vector<int32_t>& pictures) {
    // Named locals, so both records outlive the temporary Export below, whatever way it holds
    // them.
    const TExportAreas areas = exportAreasOf(doc);
    const TExportResults results = exportResultsOf(doc);
    ko::TMStream bytes;
    Export(pictures, nullptr, areas, results).saveTo(bytes);
    return bytes.toBytes();
}

}  // namespace

void installExperimentExports() {
    TExpExporters e;
    // Both tables share one template and differ only in the export class that lays them out.
    e.framesNumeric = numericMember<TFramesNumericExport>;
    e.avgNumeric = numericMember<TAvgNumericExport>;
    e.framesPng = [](TExpData& doc, ko::TStorage& storage) {
        // The records are temporaries that last until this call returns.
        exportFramesPng(storage, framesOf(doc), progressOf(doc));
    };
    e.framesJpg = [](TExpData& doc, ko::TStorage& storage, const ko::TPalette& palette) {
        exportFramesJpg(storage, framesOf(doc), progressOf(doc), palette);
    };
    e.analysedJpg = [](TExpData& doc, const TAnalyseRanges& ranges, ko::TStorage& storage,
                       const ko::TPalette& palette) {
        // A new map for each export, so ranges set for an earlier document cannot carry over.
        TAnalyseExport map;
        for (const auto& [name, range] : ranges) map.setRange(name, range.min, range.max);
        exportAnalysedJpg(map, storage, picturesOf(doc), progressOf(doc), palette);
    };
    // Handed over by move once the writers above are assigned; e is not used afterwards.
    setExpExporters(std::move(e));
}

}  // namespace verdilux
