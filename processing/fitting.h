// Curve fits over the frames of an experiment. `verdilux::TFitting` holds
// what every fit has: the definition of the fitted parameters (name, display
// group, visibility, accuracy), one result image per parameter (a float
// matrix of the frame's size, one fitted value per pixel) and the average
// table (one fitted value per parameter and area). The definition is stored
// as an XML element "DATA" with one "PARAM" child per parameter, the results
// as archive members "/result/param<n>.mtx" and "/result/param.avg".
//
// A fit owns none of the data it works on: it reaches the label map, frame
// times, kinetics, check points and the archive storage through the nine
// function objects of its environment, which its user binds before
// computing, saving or loading. Calling one that is not bound raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/storage/storage.h"
#include "base/time.h"
#include "base/vector.h"
#include "base/xml/xml_doc.h"
#include "experiment/check_point.h"

namespace verdilux {

class TFitting : public ko::TXmlDoc {
public:
    // The environment.
    std::function<bool(ko::TIntMatrix& labels)> OnGetLabelMap;
    std::function<void(ko::TFloatVector& times)> OnGetTimes;
    std::function<void(int32_t x, int32_t y, ko::TFloatVector& kinetic)> OnGetPixelKinetic;
    std::function<int32_t()> OnGetAreaCount;
    std::function<void(int32_t area, ko::TFloatVector& kinetic)> OnGetAreaKinetic;
    std::function<bool(const std::string& name, TFsCheck& check)> OnFindCheck;
    // The whole 64-bit time of a check point, so that fits late in long
    // measurements find their frames.
    std::function<int32_t(ko::TIME time)> OnTimeToFrame;
    std::function<void(int32_t percent)> OnProgress;
    // The storage that holds the result members; the environment keeps it.
    std::function<ko::TStorage*()> OnGetStorage;

    ~TFitting() override = default;

    virtual void clear();
    virtual void compute() = 0;
    // Renames the node "DATA", adds one "PARAM" per parameter and writes the
    // result members.
    virtual void saveData(ko::TXmlNode& node) const;
    // Reads a "DATA" element and the result members; another element changes
    // nothing.
    virtual void loadData(ko::TXmlNode& node);

    int32_t paramCount() const { return int32_t(m_names.size()); }
    // Cell (row, col) of the average table; false (out untouched) outside it
    // or beyond the result images.
    bool getAverage(int32_t row, int32_t col, float& out) const;
    // Stores a cell, growing the result list, the table and the row first
    // (new images empty, new cells 0). Negative indices are refused.
    void setAverage(int32_t row, int32_t col, float value);
    // Exactly `rows` rows of exactly `cols` cells (new cells 0).
    void resizeAverages(int32_t rows, int32_t cols);
    // Replaces the table with the one a "/result/param.avg" member holds
    // (the whole stream); counts that do not fit the stream, or exceed 1024
    // rows or 2^20 columns, raise PersistException before anything changes.
    void loadAverages(ko::TStream& stream);

    const std::vector<std::string>& names() const { return m_names; }
    const std::vector<int32_t>& groups() const { return m_groups; }
    const std::vector<bool>& visible() const { return m_visible; }
    const std::vector<int32_t>& acc() const { return m_acc; }
    const std::vector<ko::TFloatMatrix>& results() const { return m_results; }
    std::vector<ko::TFloatMatrix>& results() { return m_results; }
    const std::vector<std::vector<float>>& averages() const { return m_averages; }

    // The member of result image n: "/result/param<n>.mtx".
    static std::string resultMember(int32_t n);
    static const char* const kAverageMember;  // "/result/param.avg"

protected:
    // Raises "TFitting -> <name> is not bound" for an empty callback.
    static void requireBound(bool isBound, const char* name);
    int32_t areaCount() const;
    ko::TStorage& storage() const;

    std::vector<std::string> m_names;
    std::vector<int32_t> m_groups;
    std::vector<bool> m_visible;
    std::vector<int32_t> m_acc;
    std::vector<ko::TFloatMatrix> m_results;
    std::vector<std::vector<float>> m_averages;
};

}  // namespace verdilux
