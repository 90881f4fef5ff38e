#pragma once
// The export commands of the analysis: each is built for one menu command
// from the data the analysis shows, asks the operator through the export
// dialogs (`TExportAsk`, installed by the GUI) and writes one file:
//   TKineticExport       the areas' averaged kinetics ("Export kinetics")
//   TFramesNumericExport each picture's mean (± deviation) in each area
//   TAvgNumericExport    each picture's value from each area's kinetic
//   THistogramExport     the histogram the analysis shows
//   TFrameExport         one image as a "*.fimg" float-matrix file
// The tables are the bytes of export_tables.h. A file is written whole or
// not at all; a failure raises out of `execute`, a Cancel writes nothing.
//
// The exports read the experiment through small callback records that the
// experiment's sections bind (areas, thermometer, result pictures), so they
// work on any data handed in. The chart parameters' Visible flags come as a
// list of flags, area i at index i.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/object.h"
#include "base/stream.h"
#include "base/vector.h"
#include "imaging/histogram.h"
#include "processing/export_tables.h"

namespace verdilux {

// The areas of interest: their count, names and sizes in pixels.
struct TExportAreas {
    std::function<int32_t()> count;
    std::function<std::string(int32_t area)> getName;
    std::function<int32_t(int32_t area)> getPixelCount;
};

// The thermometer: its sample count and its value at a time (interpolated).
struct TExportThermo {
    std::function<int32_t()> count;
    std::function<double(ko::TIME time)> valueAt;
};

// The result pictures of the analysis, indexed over all picture lists.
struct TExportResults {
    std::function<int32_t()> count;
    std::function<std::string(int32_t picture)> getName;
    std::function<int32_t(int32_t picture)> getAccuracy;  // decimals of its values
    std::function<TNumericResult(int32_t picture, int32_t area)> getAreaResult;
    std::function<double()> pixelSize;  // mm per pixel; 0 or less: unknown
};

// The chart parameters' Visible flags; null: every area.
using TVisibleFlags = std::vector<bool>;

// The choices of the numeric export form.
struct TNumericChoice {
    bool allData = true;         // "All Data" (else "Visible Data Only")
    int32_t layout = 0;          // 0 "by Column", 1 "by Row"
    bool withDeviation = false;  // "Standard Deviation"
};

// What the exports ask. The GUI installs the Qt forms; without them every
// question is answered Cancel.
class TExportAsk {
public:
    virtual ~TExportAsk() = default;
    // "Export kinetics": false on Cancel; an empty file name when the file
    // dialog was cancelled.
    virtual bool askKinetics(bool& allData, std::string& fileName) = 0;
    // "Export Numeric": false on Cancel.
    virtual bool askNumeric(TNumericChoice& choice) = 0;
    // A "*.TXT" file to write; false on Cancel.
    virtual bool chooseTextFile(std::string& path) = 0;
    // A "*.fimg" file to write; false on Cancel.
    virtual bool chooseFimgFile(std::string& path) = 0;
    // A warning with Yes and No; true for Yes.
    virtual bool askYesNo(const std::string& text) = 0;
};

// The installed questions (null: none); the caller keeps the object alive.
void setExportAsk(TExportAsk* ask);
TExportAsk* getExportAsk();

class TExport : public virtual ko::TBase {
public:
    ~TExport() override = default;
    // Asks, then writes. Raises on failure; Cancel writes nothing.
    virtual void execute() = 0;
};

class TKineticExport : public TExport {
public:
    // kinetics[i]: area i's averaged kinetic, one value per time point.
    TKineticExport(std::vector<const ko::TFloatVector*> kinetics, const TVisibleFlags& chartParams,
                   const ko::TTimeVector& times, const TExportAreas& areas, const TExportThermo& thermo);
    void execute() override;
    // The table for the current `allData`; raises before writing anything
    // when a list is shorter than the table needs.
    void write(ko::TStream& stream);
    std::string table();

    bool allData = false;

private:
    std::vector<const ko::TFloatVector*> kinetics;
    const TVisibleFlags& chartParams;
    const ko::TTimeVector& times;
    const TExportAreas& areas;
    const TExportThermo& thermo;
};

// Base of the two numeric exports.
class TNumericExport : public TExport {
public:
    TNumericExport(std::vector<int32_t> pictures, const TVisibleFlags* chartParams, const TExportAreas& areas,
                   const TExportResults& results)
        : pictures(std::move(pictures)), chartParams(chartParams), areas(areas), results(results) {}
    void execute() override;
    // By column, the export's own pictures and areas, no deviation: the
    // "/export/numeric_*.txt" members of a saved experiment.
    void saveTo(ko::TStream& stream);

protected:
    TNumericTable gather(const std::vector<int32_t>& pictureList, const TVisibleFlags* visible) const;
    virtual std::string table(int32_t layout, const std::vector<int32_t>& pictureList, const TVisibleFlags* visible,
                              bool withDeviation) const = 0;

    std::vector<int32_t> pictures;
    const TVisibleFlags* chartParams;
    const TExportAreas& areas;
    const TExportResults& results;
};

class TFramesNumericExport : public TNumericExport {
public:
    using TNumericExport::TNumericExport;
    void write(ko::TStream& stream, int32_t layout, const std::vector<int32_t>& pictureList,
               const TVisibleFlags* visible, bool withDeviation);

protected:
    std::string table(int32_t layout, const std::vector<int32_t>& pictureList, const TVisibleFlags* visible,
                      bool withDeviation) const override;
};

class TAvgNumericExport : public TNumericExport {
public:
    using TNumericExport::TNumericExport;
    void write(ko::TStream& stream, int32_t layout, const std::vector<int32_t>& pictureList,
               const TVisibleFlags* visible);

protected:
    std::string table(int32_t layout, const std::vector<int32_t>& pictureList, const TVisibleFlags* visible,
                      bool withDeviation) const override;
};

class THistogramExport : public TExport {
public:
    explicit THistogramExport(const ko::THistogram* histogram) : histogram(histogram) {}
    // A failed write raises (the file is written whole or not at all).
    void execute() override;

private:
    const ko::THistogram* histogram;
};

class TFrameExport : public TExport {
public:
    // A float matrix is copied, a camera frame converted; null: empty.
    explicit TFrameExport(const ko::TPersist* source);
    // Asks before replacing a file.
    void execute() override;
    const ko::TFloatMatrix& getMatrix() const { return matrix; }

private:
    ko::TFloatMatrix matrix;
};

}  // namespace verdilux
