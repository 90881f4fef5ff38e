/*
 * Loads the protocol events and the check points from the camera node of the experiment tree and
 * searches them by time or by name. Both time searches halve an ascending list down to two
 * neighbours and let the unsigned distance choose between them. Events are only read, while check
 * points can be edited in memory and written back as a whole. The edits keep names unique and mark
 * the section modified only when something changed.
 */
#include "experiment/sections/exp_events.h"

#include <algorithm>

#include "base/xml/xml_tree.h"

namespace verdilux {

namespace {

// The distance of two times. An archive's times, and check points held at
// the microsecond count's limits, may lie the whole count apart: the
// difference is taken unsigned, where it always fits.
uint64_t distance(ko::TIME a, ko::TIME b) {
    // Subtracting the smaller from the larger keeps the result right even across zero: for 3 and
    // -5 the unsigned difference wraps round to 8.
    return a.value >= b.value ? uint64_t(a.value) - uint64_t(b.value) : uint64_t(b.value) - uint64_t(a.value);
}

}  // namespace

int32_t findNearestTime(const std::vector<ko::TIME>& times, ko::TIME t) {
    int32_t lo = 0;
    int32_t hi = int32_t(times.size()) - 1;
    // Entries before lo are never later than t and entries after hi never earlier, so the nearest
    // is inside. For 10, 20, 30 and t = 25, mid 1 moves lo to 1 and the loop ends with 20 and 30.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (t < times[size_t(mid)])
            hi = mid;
        else
            lo = mid;
    }
    // Both are 5 away in that example, and <= gives the tie to hi, index 2. With a single entry lo
    // and hi are both 0.
    return distance(t, times[size_t(hi)]) <= distance(t, times[size_t(lo)]) ? hi : lo;
}

void TExpEvents::loadFrom(ko::TStorage*, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* node = (*cameraNode(root))["EVENTS"];
    m_events.reserve(size_t(node->count()));
    for (int i = 0; i < node->count(); ++i) {
        ko::TXmlNode* e = (*node)[i];
        TEvent ev;
        ev.time = ko::TIME::fromText(e->attributes()["time"]->asString());
        ev.value = e->attributes()["value"]->asInt();
        m_events.push_back(ev);
    }
}

int32_t TExpEvents::findNearest(ko::TIME t) const {
    if (m_events.empty()) return -1;
    int32_t lo = 0;
    int32_t hi = count() - 1;
    // The halving needs the events in ascending time; loadFrom keeps the tree's order and does not
    // sort.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (t < m_events[size_t(mid)].time)
            hi = mid;
        else
            lo = mid;
    }
    return distance(t, m_events[size_t(hi)].time) <= distance(t, m_events[size_t(lo)].time) ? hi : lo;
}

void TExpCheckpoints::loadFrom(ko::TStorage*, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* node = (*cameraNode(root))["CHECK_POINTS"];
    for (int i = 0; i < node->count(); ++i) {
        ko::TXmlNode* c = (*node)[i];
        // Filled directly rather than through add, so loading neither marks the section modified
        // nor rejects a repeated name.
        m_checks.emplace_back(ko::TIME::fromText(c->attributes()["time"]->asString()),
                              c->attributes()["name"]->asString());
    }
}

void TExpCheckpoints::saveTo(ko::TStorage*, ko::TXmlNode* root) {
    ko::TXmlNode* node = (*cameraNode(root))["CHECK_POINTS"];
    // The list is rebuilt from nothing, so removed or renamed check points leave no old element
    // behind.
    node->clear();
    for (const TFsCheck& c : m_checks) {
        auto* e = new ko::TXmlNode("CHECK_POINT");
        e->attributes().add(new ko::TXmlAttr("time", c.time.toString()));
        e->attributes().add(new ko::TXmlAttr("name", c.name));
        node->add(e);
    }
}

bool TExpCheckpoints::findByName(const std::string& name, TFsCheck& out) const {
    auto it = std::find_if(m_checks.begin(), m_checks.end(), FIND_CHECK{name});
    if (it == m_checks.end()) return false;
    out = *it;
    return true;
}

bool TExpCheckpoints::add(const TFsCheck& check) {
    if (std::find_if(m_checks.begin(), m_checks.end(), FIND_CHECK{check.name}) != m_checks.end()) return false;
    m_checks.push_back(check);
    setModified(true);
    return true;
}

void TExpCheckpoints::remove(const std::string& name) {
    auto it = std::find_if(m_checks.begin(), m_checks.end(), FIND_CHECK{name});
    if (it == m_checks.end()) return;
    m_checks.erase(it);
    setModified(true);
}

bool TExpCheckpoints::replace(int32_t i, const TFsCheck& check) {
    for (int32_t k = 0; k < count(); ++k)
        if (k != i && m_checks[size_t(k)].name == check.name) return false;
    m_checks[size_t(i)] = check;
    setModified(true);
    return true;
}

}  // namespace verdilux
