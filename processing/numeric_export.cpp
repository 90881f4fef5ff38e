#include "processing/numeric_export.h"

#include "base/exception.h"
#include "experiment/exp_data.h"
#include "processing/archive_export.h"

namespace verdilux {

namespace {

void writeAll(ko::TStream& stream, const std::string& bytes) {
    if (!bytes.empty() && stream.write(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        ko::raiseError("numeric export -> write failed");
}

// The document's work closures as the exporters' progress.
TExportProgress progressOf(TExpData& doc) {
    TExportProgress p;
    p.begin = [&doc](int32_t kind, const std::string& text) { doc.work.startWork(uint8_t(kind), text); };
    p.step = [&doc](int32_t percent) { doc.work.stepWork(percent); };
    p.end = [&doc](int32_t kind, int32_t status) { doc.work.endWork(uint8_t(kind), status); };
    return p;
}

TExportFrames framesOf(TExpData& doc) {
    TExportFrames f;
    f.count = [&doc] { return doc.Frames.count(); };
    f.getFrame = [&doc](int32_t i, ko::TFrameData& frame) { doc.Frames.getFrame(i, frame); };
    return f;
}

TExportPictures picturesOf(TExpData& doc) {
    TExportPictures p;
    p.count = [&doc] { return doc.Pictures.count(); };
    p.getName = [&doc](int32_t k) { return doc.Pictures.getName(k); };
    p.getMatrix = [&doc](int32_t k, ko::TFloatMatrix& m) { return doc.Pictures.getMatrix(k, m); };
    p.copyLabelMap = [&doc](ko::TIntMatrix& labels) { doc.Areas.copyLabelMap(labels); };
    return p;
}

}  // namespace

TNumericTable numericTableOf(TExpData& doc, const std::vector<int32_t>& pictures, const std::vector<bool>* visible) {
    TNumericTable table;
    const int32_t n = doc.Areas.count();
    for (int32_t i = 0; i < n; ++i) {
        table.areaNames.push_back(doc.Areas.getName(i));
        table.areaPixels.push_back(doc.Areas.getPixelCount(i));
    }
    table.pixelSize = float(doc.PixelPS.getPixelSize());
    for (int32_t k : pictures) {
        TNumericPicture p;
        p.name = doc.Pictures.getName(k);
        p.accuracy = doc.Pictures.getAccuracy(k);
        for (int32_t i = 0; i < n; ++i) {
            const ko::TAreaResult r = doc.Pictures.getAreaResult(k, i);
            p.results.push_back(TNumericResult{r.mean, r.stdDev, r.average});
        }
        table.pictures.push_back(std::move(p));
    }
    table.visible = visible;
    return table;
}

std::string TFramesNumericExport::text(int32_t layout, bool withDeviation) const {
    return framesNumericTable(numericTableOf(m_doc, pictures, chartParams), layout, withDeviation);
}

void TFramesNumericExport::saveTo(ko::TStream& stream) const { writeAll(stream, text(kLayoutByColumn, false)); }

std::string TAvgNumericExport::text(int32_t layout) const {
    return avgNumericTable(numericTableOf(m_doc, pictures, chartParams), layout);
}

void TAvgNumericExport::saveTo(ko::TStream& stream) const { writeAll(stream, text(kLayoutByColumn)); }

void installExperimentExports() {
    TExpExporters e;
    e.framesNumeric = [](TExpData& doc, const std::vector<int32_t>& pictures) {
        return TFramesNumericExport(doc, pictures).text(kLayoutByColumn, false);
    };
    e.avgNumeric = [](TExpData& doc, const std::vector<int32_t>& pictures) {
        return TAvgNumericExport(doc, pictures).text(kLayoutByColumn);
    };
    e.framesPng = [](TExpData& doc, ko::TStorage& storage) {
        exportFramesPng(storage, framesOf(doc), progressOf(doc));
    };
    e.framesJpg = [](TExpData& doc, ko::TStorage& storage, const ko::TPalette& palette) {
        exportFramesJpg(storage, framesOf(doc), progressOf(doc), palette);
    };
    e.analysedJpg = [](TExpData& doc, const TAnalyseRanges& ranges, ko::TStorage& storage,
                       const ko::TPalette& palette) {
        TAnalyseExport map;
        for (const auto& [name, range] : ranges) map.setRange(name, range.min, range.max);
        exportAnalysedJpg(map, storage, picturesOf(doc), progressOf(doc), palette);
    };
    setExpExporters(std::move(e));
}

}  // namespace verdilux
