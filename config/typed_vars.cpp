/*
 * Implements the setters of the typed variables and the access to them by name. A setter compares
 * and stores under the variable's lock, releases it and only then notifies, so handlers do not run
 * inside the setter's locked block. A list variable is an integer variable whose range follows its
 * items. The lookups go from the root to a node and cast it to the wanted type: the getters raise
 * an error when that fails, while the subscribe functions return false.
 */
#include "config/typed_vars.h"

#include "base/text.h"

namespace ko {

Logger& TIntVar::log() {
    // Created on first use and never deleted, so it can still be used by code that runs during
    // static destruction.
    static Logger* channel = new Logger("TIntVar");
    return *channel;
}

Logger& TListVar::listLog() {
    static Logger* channel = new Logger("TListVar");
    return *channel;
}

TIntVar::TIntVar(const std::string& name, int minimum, int maximum) : TDVar<int>(name) {
    // Starting at the minimum puts the value in range from the beginning: a range of 5 to 9 starts
    // at 5.
    m_value = minimum;
    m_minimum = minimum;
    m_maximum = maximum;
}

void TIntVar::set(const int& value) {
    {
        types::locker hold(this);
        // A value out of range is dropped, not clamped: with range 0 to 10 and value 4, set(12)
        // leaves 4 and notifies nobody.
        if (value == m_value || value < m_minimum || value > m_maximum) return;
        m_value = value;
    }
    notify(VAR_CHANGED, this);
}

void TIntVar::setRange(int minimum, int maximum) {
    {
        types::locker hold(this);
        m_minimum = minimum;
        m_maximum = maximum;
        // The order matters when the bounds are reversed: setRange(10, 5) lifts 7 to 10 and then
        // lowers it to 5, so the maximum wins.
        if (m_value < minimum) m_value = minimum;
        if (m_value > maximum) m_value = maximum;
    }
    notify(VAR_RANGE, this);
}

std::string TIntVar::asText(int kind) const {
    TTextFunction text;
    {
        // The function is copied under the lock and called after its release, so a slow text
        // function does not hold up other threads.
        types::locker hold(const_cast<TIntVar*>(this));
        text = m_text;
    }
    const int value = getValue();
    return text ? text(kind, value) : types::format("%d", value);
}

void TIntVar::setTextFunction(TTextFunction function) {
    types::locker hold(this);
    m_text = std::move(function);
}

int TIntVar::getMinimum() const {
    types::locker hold(const_cast<TIntVar*>(this));
    return m_minimum;
}

int TIntVar::getMaximum() const {
    types::locker hold(const_cast<TIntVar*>(this));
    return m_maximum;
}

void TListVar::setItems(const std::string& text) {
    std::vector<std::string> items;
    try {
        // Fields count from 1 and the first empty one ends the list.
        for (int n = 1;; ++n) {
            std::string field = getToken(text.c_str(), n, ",");
            if (field.empty()) break;
            items.push_back(std::move(field));
        }
    } catch (...) {
        // A failure part-way gives an empty list, never a partial one.
        items.clear();
        listLog().error("setItems -> exception");
    }
    types::locker hold(this);
    m_items = std::move(items);
    m_minimum = 0;
    // An empty list gives the range 0 to -1, which makes set refuse every index.
    m_maximum = int(m_items.size()) - 1;
}

int TListVar::itemCount() const {
    types::locker hold(const_cast<TListVar*>(this));
    return int(m_items.size());
}

std::string TListVar::getItem(int index) const {
    types::locker hold(const_cast<TListVar*>(this));
    // A bad index throws std::out_of_range; a negative one becomes a huge size_t and is caught the
    // same way.
    return m_items.at(size_t(index));
}

void TBoolVar::set(const bool& value) {
    if (store(value, [](bool a, bool b) { return a != b; })) notify(VAR_CHANGED, this);
}

void TFloatVar::set(const double& value) {
    // 0.0 and -0.0 compare equal, so replacing one with the other stores nothing.
    if (store(value, [](double a, double b) { return !(a == b); })) notify(VAR_CHANGED, this);
}

void TStringVar::set(const std::string& value) {
    if (store(value, [](const std::string& a, const std::string& b) { return a != b; })) notify(VAR_CHANGED, this);
}

namespace {

// Separate errors tell a missing name from a variable of another type, and the second one names
// the class actually found.
template <class V>
V* lookup(const std::string& name) {
    TNamed* root = var::root();
    if (!hasVar(root, name)) raiseError("dyn-var %s not exist", name.c_str());
    TNamed* node = root->find(name);
    V* v = dynamic_cast<V*>(node);
    if (!v) raiseError("dyn-var is %s", TBase::shortClassName(node).c_str());
    return v;
}

// Returns false without subscribing if the name is missing or the type differs. Subclasses match
// too, so subscribeInt also accepts a TListVar.
template <class V>
bool subscribeTo(const std::string& name, const TVarChange& handler) {
    TNamed* root = var::root();
    if (!hasVar(root, name)) return false;
    V* v = dynamic_cast<V*>(root->find(name));
    if (!v) return false;
    v->subscribe(handler);
    return true;
}

}  // namespace

bool getBoolValue(const std::string& name) { return lookup<TDVar<bool>>(name)->getValue(); }
int getIntValue(const std::string& name) { return lookup<TDVar<int>>(name)->getValue(); }
double getDoubleValue(const std::string& name) { return lookup<TDVar<double>>(name)->getValue(); }
std::string getStringValue(const std::string& name) { return lookup<TDVar<std::string>>(name)->getValue(); }
TDVar<bool>* getBoolVar(const std::string& name) { return lookup<TDVar<bool>>(name); }
TDVar<int>* getIntVar(const std::string& name) { return lookup<TDVar<int>>(name); }
TDVar<std::string>* getStringVar(const std::string& name) { return lookup<TDVar<std::string>>(name); }
bool subscribeBool(const std::string& name, const TVarChange& handler) { return subscribeTo<TBoolVar>(name, handler); }
bool subscribeInt(const std::string& name, const TVarChange& handler) { return subscribeTo<TIntVar>(name, handler); }
bool subscribeString(const std::string& name, const TVarChange& handler) {
    return subscribeTo<TStringVar>(name, handler);
}

}  // namespace ko
