// The Result page's answers to callers that do not look at the screen: a
// remote client through the product service and the operator's scripts.
// One value of a named result picture for one area, the visible pictures
// of one area column by column, and the tables "Numeric" and "Numeric Avg".
// Column 0 of every listing is the area size; column j >= 1 is visible
// picture j - 1. A missing value is a quiet NaN.
//
// The readers look at the document as the main thread has it: the service
// closures hand every call over to the main thread, and while an analysis
// runs (or the document is cleared, loaded or measured into) every reader
// answers nothing: false, 0, an empty text, NaN or an empty table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"
#include "base/sync.h"
#include "experiment/exp_data.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/table.h"

namespace verdilux {

// Runs the reader on the main thread and answers its result; `fallback`
// when the program is shutting down and the call cannot run any more.
template <class R, class F>
R callOnMainThread(F&& reader, R fallback) {
    R result = std::move(fallback);
    try {
        ko::syncExecute([&](ko::TBase*) { result = reader(); }, nullptr);
    } catch (const ko::ESyncCancelled&) {
    }
    return result;
}

class TAnalyseResults {
public:
    // Watches the document's work to know when an analysis runs.
    explicit TAnalyseResults(TExpData& doc);
    ~TAnalyseResults();
    TAnalyseResults(const TAnalyseResults&) = delete;
    TAnalyseResults& operator=(const TAnalyseResults&) = delete;

    // The visible pictures' global numbers in picture order; by default the
    // document's visible flags. The page gives its own list.
    std::function<std::vector<int32_t>()> visiblePictures;

    // Main thread. True while the readers answer (no analysis running, the
    // document not changing).
    bool answering() const;

    // "size" gives the pixel count (the name stays as it was); another name
    // the highest picture of that name among all pictures, visible or not,
    // with the area's name. The value is NaN when the picture has none for
    // the area. False for an area index out of range or an unknown name.
    bool analyseGetValue(const std::string& name, int32_t area, double& value, std::string& areaName);
    int32_t analyseAreaCount();
    std::string analyseAreaName(int32_t area);
    // visible pictures + 1
    int32_t analyseParamCount();
    // "size" for column 0, else the visible picture's name
    std::string analyseParamName(int32_t column);
    // column 0 the pixel count, else the visible picture's value for the
    // area, NaN when it has none (or the area or column is out of range)
    double analyseParamValue(int32_t area, int32_t column);
    // "Numeric" or "Numeric Avg" (exact case); any other name an empty table
    std::unique_ptr<msgbus::TTable> analyseNumericTables(const std::string& name);

    // The six readers of the product service, each handing its call over
    // to the main thread; the object must outlive the service's use.
    void fillServiceFunctions(msgbus::TVxFunctions& functions);

private:
    bool areaInRange(int32_t area) const { return area >= 0 && area < m_doc.Areas.count(); }

    TExpData& m_doc;
    ko::iptr<TExpData::TCallback> m_callback;
    bool m_analysing = false;
};

}  // namespace verdilux
