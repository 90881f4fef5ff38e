#pragma once
// The time marks of a measurement: the protocol events the camera reported
// (time and step code) and the named check points.
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "experiment/check_point.h"
#include "experiment/exp_base.h"

namespace verdilux {

class TExpEvents : public TExpBase {
public:
    struct TEvent {
        ko::TIME time;
        int32_t value = 0;
    };
    using TExpBase::TExpBase;
    void clear() override { m_events.clear(); }
    // The EVENT elements stay in the tree as the data sink wrote them: the
    // storage is not used (it may be null) and saveTo writes nothing.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}

    int32_t count() const { return int32_t(m_events.size()); }
    ko::TIME getTime(int32_t i) const { return m_events[size_t(i)].time; }
    int32_t getValue(int32_t i) const { return m_events[size_t(i)].value; }
    // The event nearest in time (a tie gives the later one); -1 when there
    // is no event.
    int32_t findNearest(ko::TIME t) const;

private:
    std::vector<TEvent> m_events;
};

// Matches a check point by its whole name, case-sensitive.
struct FIND_CHECK {
    std::string name;
    bool operator()(const TFsCheck& c) const { return c.name == name; }
};

class TExpCheckpoints : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override { m_checks.clear(); }
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    int32_t count() const { return int32_t(m_checks.size()); }
    TFsCheck get(int32_t i) const { return m_checks[size_t(i)]; }
    std::string getName(int32_t i) const { return m_checks[size_t(i)].name; }
    ko::TIME getTime(int32_t i) const { return m_checks[size_t(i)].time; }
    bool findByName(const std::string& name, TFsCheck& out) const;
    // false, changing nothing, when the name is taken
    bool add(const TFsCheck& check);
    void remove(const std::string& name);
    // false, changing nothing, when another check point has that name
    bool replace(int32_t i, const TFsCheck& check);

private:
    std::vector<TFsCheck> m_checks;
};

// Index of the time nearest to t in an ascending list (a tie gives the
// later one), by halving; the list must not be empty.
int32_t findNearestTime(const std::vector<ko::TIME>& times, ko::TIME t);

}  // namespace verdilux
