/*
 * Reads area statistics out of the document by picture name, by area and column, or as a whole
 * table, and wraps the single-value readers in closures that run them on the main thread. The
 * readers depend on answering(), which joins the m_analysing flag, switched by the document's work
 * callback, with the document's own changing state. Column numbers are resolved through
 * visiblePictures at each call, so a column stands for whatever picture is visible at that moment.
 */
#include "app/analysis/analyse_results.h"

#include <limits>

#include "experiment/exp_base.h"

namespace verdilux {

namespace {

// NaN compares unequal even to itself, so a caller has to test for it with isnan, not with ==.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
// the analysis work code of the document's notifications
constexpr uint8_t kAnalyseWork = 3;

}  // namespace

// The default picture list and both work handlers capture this, which ties them to the object's
// address and lifetime.
TAnalyseResults::TAnalyseResults(TExpData& doc) : m_doc(doc), m_callback(new TExpData::TCallback) {
    visiblePictures = [this] {
        std::vector<int32_t> shown;
        for (int32_t k = 0; k < m_doc.Pictures.count(); ++k)
            if (m_doc.Pictures.isVisible(k)) shown.push_back(k);
        return shown;
    };
    m_callback->startWork = [this](uint8_t kind, const std::string&) {
        if (kind == kAnalyseWork) m_analysing = true;
    };
    m_callback->endWork = [this](uint8_t kind, int32_t) {
        if (kind == kAnalyseWork) m_analysing = false;
    };
    // Registered last, when both handlers are in place, so that no notification meets a
    // half-filled callback.
    m_doc.addCallback(m_callback.get());
}

// The handlers write to m_analysing through this, so the callback has to leave the document before
// the object goes.
TAnalyseResults::~TAnalyseResults() { m_doc.removeCallback(m_callback.get()); }

bool TAnalyseResults::answering() const { return !m_analysing && !m_doc.isChanging(); }

bool TAnalyseResults::analyseGetValue(const std::string& name, int32_t area, double& value, std::string& areaName) {
    if (!answering() || !areaInRange(area)) return false;
    // Tested before the picture lookup, so "size" always means the pixel count, even if a picture
    // carries that name.
    if (name == "size") {
        value = double(m_doc.Areas.getPixelCount(area));
        return true;
    }
    const int32_t k = m_doc.Pictures.indexOf(name);
    if (k < 0) return false;
    const ko::TAreaResult r = m_doc.Pictures.getAreaResult(k, area);
    // a record without statistics holds no value, whatever its float says
    value = (r.flags & 1) ? kNoValue : double(r.mean);
    areaName = m_doc.Areas.getName(area);
    return true;
}

int32_t TAnalyseResults::analyseAreaCount() { return answering() ? m_doc.Areas.count() : 0; }

std::string TAnalyseResults::analyseAreaName(int32_t area) {
    return answering() && areaInRange(area) ? m_doc.Areas.getName(area) : std::string();
}

// The extra one is the size column: three visible pictures give 4, that is columns 0 to 3.
int32_t TAnalyseResults::analyseParamCount() {
    return answering() ? int32_t(visiblePictures().size()) + 1 : 0;
}

std::string TAnalyseResults::analyseParamName(int32_t column) {
    if (!answering()) return {};
    if (column == 0) return "size";
    const std::vector<int32_t> shown = visiblePictures();
    if (column < 1 || column > int32_t(shown.size())) return {};
    // With pictures 2 and 5 visible, column 2 reads shown[1] and names picture 5.
    return m_doc.Pictures.getName(shown[size_t(column - 1)]);
}

double TAnalyseResults::analyseParamValue(int32_t area, int32_t column) {
    if (!answering() || !areaInRange(area)) return kNoValue;
    if (column == 0) return double(m_doc.Areas.getPixelCount(area));
    const std::vector<int32_t> shown = visiblePictures();
    if (column < 1 || column > int32_t(shown.size())) return kNoValue;
    const ko::TAreaResult r = m_doc.Pictures.getAreaResult(shown[size_t(column - 1)], area);
    return (r.flags & 1) ? kNoValue : double(r.mean);
}

std::unique_ptr<msgbus::TTable> TAnalyseResults::analyseNumericTables(const std::string& name) {
    auto table = std::make_unique<msgbus::TTable>();
    const bool avg = name == "Numeric Avg";
    if (!answering() || (name != "Numeric" && !avg)) return table;
    // The list is taken once, so the header and every row agree on the columns.
    const std::vector<int32_t> shown = visiblePictures();
    table->header.addText("name");
    table->header.addText("size");
    for (int32_t k : shown) table->header.addText(m_doc.Pictures.getName(k));
    for (int32_t i = 0; i < m_doc.Areas.count(); ++i) {
        msgbus::TRowData& row = table->addRow();
        row.addText(m_doc.Areas.getName(i));
        row.addDouble(double(m_doc.Areas.getPixelCount(i)));
        for (int32_t k : shown) {
            // Bit 1 of the flags marks a missing mean and bit 2 a missing average. They are tested
            // separately: flags of 1 give NaN in "Numeric" but still the average in "Numeric Avg".
            const ko::TAreaResult r = m_doc.Pictures.getAreaResult(k, i);
            if (avg)
                row.addDouble((r.flags & 2) ? kNoValue : double(r.average));
            else
                row.addDouble((r.flags & 1) ? kNoValue : double(r.mean));
        }
    }
    return table;
}

// Each closure is a hand-over of its own, so the visible pictures may change between a count and
// the read that follows. The range checks in the readers then answer with an empty text or NaN.
void TAnalyseResults::fillServiceFunctions(msgbus::TVxFunctions& f) {
    f.getValue = [this](const std::string& name, int32_t area, double& value, std::string& areaName) {
        // the outputs change only on the main thread's answer
        double v = value;
        // Starts from the caller's text because "size" succeeds without setting a name.
        std::string n = areaName;
        const bool found = callOnMainThread([&] { return analyseGetValue(name, area, v, n); }, false);
        if (found) {
            value = v;
            areaName = n;
        }
        return found;
    };
    f.areaCount = [this] { return callOnMainThread([this] { return analyseAreaCount(); }, int32_t(0)); };
    f.areaName = [this](int32_t area) {
        return callOnMainThread([this, area] { return analyseAreaName(area); }, std::string());
    };
    f.paramCount = [this] { return callOnMainThread([this] { return analyseParamCount(); }, int32_t(0)); };
    f.paramName = [this](int32_t column) {
        return callOnMainThread([this, column] { return analyseParamName(column); }, std::string());
    };
    f.paramValue = [this](int32_t area, int32_t column) {
        return callOnMainThread([this, area, column] { return analyseParamValue(area, column); }, kNoValue);
    };
}

}  // namespace verdilux
