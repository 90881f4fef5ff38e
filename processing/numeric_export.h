// The numeric exports of an experiment's result pictures: per area the
// mean of each picture ("Verdilux7 Numeric Export File") or the value from
// the area's averaged kinetic ("Verdilux7 Numeric Avg Export File"), with
// every area's size, as the export tables write them. Also the binding of
// the experiment's archive exports to this library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "processing/export_tables.h"

namespace verdilux {

class TExpData;

// The table of the pictures (global indexes) over every area of the
// document, or the areas whose flag is set when `visible` is given.
TNumericTable numericTableOf(TExpData& doc, const std::vector<int32_t>& pictures,
                             const std::vector<bool>* visible = nullptr);

class TFramesNumericExport {
public:
    TFramesNumericExport(TExpData& doc, std::vector<int32_t> pictures, const std::vector<bool>* visible = nullptr)
        : m_doc(doc), pictures(std::move(pictures)), chartParams(visible) {}
    // By column, without deviation: the form kept in the archive.
    void saveTo(ko::TStream& stream) const;
    std::string text(int32_t layout, bool withDeviation) const;

private:
    TExpData& m_doc;

public:
    std::vector<int32_t> pictures;
    const std::vector<bool>* chartParams;
};

class TAvgNumericExport {
public:
    TAvgNumericExport(TExpData& doc, std::vector<int32_t> pictures, const std::vector<bool>* visible = nullptr)
        : m_doc(doc), pictures(std::move(pictures)), chartParams(visible) {}
    void saveTo(ko::TStream& stream) const;
    std::string text(int32_t layout) const;

private:
    TExpData& m_doc;

public:
    std::vector<int32_t> pictures;
    const std::vector<bool>* chartParams;
};

// Installs the numeric tables and the image exports of this library as the
// writers of the experiment's export section (start-up).
void installExperimentExports();

}  // namespace verdilux
