/*
 * Fits a saturating exponential to the kinetic of each labelled pixel and each area, using the
 * callbacks bound to the object for its input. compute fetches labels and check points, resets the
 * parameter definition, then runs fitPixel over the image and fitArea over the areas. Both go
 * through fitKinetic, which leaves its parameters in m_fitted for the caller to copy out at once,
 * as the next fit overwrites them.
 */
#include "processing/kfitting.h"

#include "base/factory.h"
#include <algorithm>
#include <memory>

namespace verdilux {

namespace {
constexpr int32_t kModel = 3;
}

void TkFitting::registerFactory() { ko::registerFactory(new ko::TSimpleFactory("TkFitting", &TkFitting::create)); }

ko::TBase* TkFitting::create() { return static_cast<TFitting*>(new TkFitting); }

// The child is held by a unique_ptr until saveData has filled it; release then hands it over to
// the node.
void TkFitting::save(ko::TXmlNode& node) const {
    node.setName("TkFitting");
    auto data = std::make_unique<ko::TXmlNode>("", "");
    saveData(*data);
    node.add(data.release());
}

// A node of another name or without "DATA" leaves the object as it was.
void TkFitting::load(ko::TXmlNode& node) {
    if (node.getName() != "TkFitting") return;
    const int i = node.indexOf("DATA");
    if (i < 0) return;
    loadData(*node[i]);
}

// Must run before a fit: with no start values the fitter reports failure and nothing is stored.
// The clear at the top lets compute call it on every run without the parameter lists growing.
void TkFitting::defineParams() {
    clear();
    m_initialValues = {5.0, 20.0, 4.0};
    static const char* const kNames[] = {"A", "t", "off"};
    for (int32_t i = 0; i < 3; ++i) {
        m_names.push_back(kNames[i]);
        m_groups.push_back(20 + i);
        m_visible.push_back(i != 2);
        m_acc.push_back(2);
    }
    m_results.assign(3, ko::TFloatMatrix());
    m_averages.assign(3, std::vector<float>());
}

void TkFitting::compute() {
    requireBound(bool(OnGetLabelMap), "OnGetLabelMap");
    ko::TIntMatrix labels;
    if (!OnGetLabelMap(labels)) return;
    requireBound(bool(OnFindCheck), "OnFindCheck");
    TFsCheck startCheck, endCheck;
    if (!OnFindCheck("startFit", startCheck) || !OnFindCheck("endFit", endCheck)) return;

    // Comes after the early returns, so a missing label map or check point leaves the earlier
    // results in place.
    defineParams();
    const int32_t w = labels.width(), h = labels.height();
    // Pixels outside every area, and pixels whose fit fails, read 0.
    for (ko::TFloatMatrix& m : m_results) {
        m.resize(w, h);
        m.fill(0.0f);
    }
    requireBound(bool(OnTimeToFrame), "OnTimeToFrame");
    const int32_t s = OnTimeToFrame(startCheck.time);
    const int32_t e = OnTimeToFrame(endCheck.time);

    ko::TFloatVector kinetic;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t* row = labels.getRow(y);
        for (int32_t x = 0; x < w; ++x) {
            if (row[x] <= 0) continue;
            requireBound(bool(OnGetPixelKinetic), "OnGetPixelKinetic");
            OnGetPixelKinetic(x, y, kinetic);
            fitPixel(kinetic, s, e, x, y);
        }
        requireBound(bool(OnProgress), "OnProgress");
        // Counts finished rows from y, so 200 rows end at 99, not 100.
        OnProgress(int32_t(double(y) * 100.0 / double(h)));
    }

    const int32_t areas = areaCount();
    resizeAverages(paramCount(), std::max(0, areas));
    for (int32_t a = 0; a < areas; ++a) {
        requireBound(bool(OnGetAreaKinetic), "OnGetAreaKinetic");
        OnGetAreaKinetic(a, kinetic);
        fitArea(kinetic, s, e, a);
    }
}

bool TkFitting::fitKinetic(const ko::TFloatVector& kinetic, int32_t start, int32_t end) {
    // the environment is asked for the times afresh for every fit
    requireBound(bool(OnGetTimes), "OnGetTimes");
    m_times.clear();
    OnGetTimes(m_times);
    m_points.clear();
    if (start <= end) {
        const double t0 = double(m_times.at(start));
        for (int32_t i = start; i <= end; ++i)
            m_points.emplace_back(double(m_times.at(i)) - t0, double(kinetic.at(i)));
    }
    // The fitter appends to its result, so the previous fit's values must go first.
    m_fitted.clear();
    zi::LMA fitter(kModel, m_initialValues);
    return fitter.fit(kModel, m_points, m_fitted, m_initialValues) == zi::LMA::FIT_OK;
}

void TkFitting::fitPixel(const ko::TFloatVector& kinetic, int32_t start, int32_t end, int32_t x, int32_t y) {
    if (!fitKinetic(kinetic, start, end)) return;
    for (int32_t i = 0; i < paramCount() && size_t(i) < m_fitted.size(); ++i) {
        ko::TFloatMatrix& m = m_results[size_t(i)];
        // Parameters are computed in double and narrowed to float here; positions outside the
        // image are dropped.
        if (x >= 0 && y >= 0 && x < m.width() && y < m.height()) m.set(x, y, float(m_fitted[size_t(i)]));
    }
}

void TkFitting::fitArea(const ko::TFloatVector& kinetic, int32_t start, int32_t end, int32_t area) {
    if (!fitKinetic(kinetic, start, end)) return;
    for (int32_t i = 0; i < paramCount() && size_t(i) < m_fitted.size(); ++i)
        setAverage(i, area, float(m_fitted[size_t(i)]));
}

}  // namespace verdilux
