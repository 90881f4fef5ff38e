#include "config/config_tree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "base/platform.h"
#include "base/text.h"
#include "base/visible_text.h"
#include "config/folders.h"
#include "config/typed_vars.h"

namespace cfg {

namespace {

ko::Logger& treeLog() {
    static ko::Logger* channel = new ko::Logger("TConfigVar");
    return *channel;
}

TConfigVar* g_tree = nullptr;

// Module finalisation: a tree still there is freed (and saves) at exit.
struct Finaliser {
    ~Finaliser() { cfg::free(); }
} g_finaliser;

}  // namespace

TConfigVar::TConfigVar() : ko::TDynVar("cfg") {}

TConfigVar::~TConfigVar() {
    if (m_built) {
        try {
            saveSession();
        } catch (const std::exception& e) {
            treeLog().error("Cannot save the session: %s", e.what());
        }
    }
    // leaves first, then the groups from the deepest up
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        (*it)->unsubscribe(ko::TVarChange(this, &TConfigVar::onChange));
        (*it)->setParent(nullptr);
        delete *it;
    }
    for (auto it = m_groups.rbegin(); it != m_groups.rend(); ++it) {
        (*it)->setParent(nullptr);
        delete *it;
    }
}

std::string TConfigVar::configFile() {
    return verdilux::joinPath3(verdilux::getProgramDir(), "config", "verdilux.config");
}

std::string TConfigVar::sessionFile() {
    return verdilux::joinPath3(verdilux::folders().getDataDir(), "config", "verdilux.session");
}

namespace {

// A session entry whose installed default gives it a kind keeps that kind:
// the program reads it as that kind, and a value of another ("nan" or "inf"
// for an integer reads as a text) would leave its reader with a variable it
// cannot take. The value is read whole as its kind reads it, so no number
// is cut on the way ("1e308" is no integer, "2147483648" no integer of 32
// bits, "nan" no number). The installed default's own text is taken as the
// default is read, by the "%i" rule ("08" as 0, "12abc" as 12): sessions
// written before the program stored its readings hold the defaults' texts
// as they came, and a person who types the installed text gets the
// installed value.
void checkSessionValue(const std::string& name, const std::string& value, verdilux::TValueType kind,
                       const std::string& installed, const std::string& path) {
    if (value == installed) return;
    const char* refusal = nullptr;
    switch (kind) {
        case verdilux::TValueType::Integer: {
            int32_t v = 0;
            const verdilux::TIntReading r = verdilux::readInteger(value, v);
            if (r == verdilux::TIntReading::NotInteger) refusal = "an integer";
            if (r == verdilux::TIntReading::Beyond32Bits) refusal = "an integer of 32 bits";
            break;
        }
        case verdilux::TValueType::Boolean:
            if (verdilux::guessType(value) != verdilux::TValueType::Boolean) refusal = "true or false";
            break;
        case verdilux::TValueType::Float: {
            double v = 0;
            if (!verdilux::readReal(value, v)) refusal = "a finite number";
            break;
        }
        default: break;
    }
    // quoted visibly: a zero byte would end the message at it, a control
    // byte would act on the terminal that shows it
    if (refusal)
        throw ko::PersistException("Config entry %s in %s: the value '%s' is not %s, as its installed default %s is",
                                   name.c_str(), path.c_str(), ko::quotedText(value).c_str(), refusal,
                                   ko::quotedText(installed).c_str());
}

}  // namespace

void TConfigVar::build() {
    const std::string installedPath = configFile(), sessionPath = sessionFile();
    if (ko::fileExists(installedPath)) {
        properties.loadFile(installedPath);
        m_installedPath = installedPath;
    }
    if (ko::fileExists(sessionPath)) {
        verdilux::TProperties session;
        session.loadFile(sessionPath);
        mergeSession(session, sessionPath);
    }
    generateAll();
    m_built = true;
}

void TConfigVar::mergeSession(const verdilux::TProperties& session, const std::string& path) {
    const verdilux::TProperties::Map installed = properties.entries();
    m_defaults = installed;
    for (const auto& [name, value] : installed) m_kinds[name] = verdilux::guessType(value);
    for (const auto& [name, value] : session) {
        const auto entry = installed.find(name);
        if (entry != installed.end()) {
            checkSessionValue(name, value, m_kinds[name], entry->second, path);
        } else if (verdilux::guessType(value) == verdilux::TValueType::Unknown) {
            // No installed default gives it a kind, and the text looks like
            // no value ("/dev/ttyUSB0" of a text setting whose default a
            // newer installation no longer has): a text, as it was written
            // while the default was there, so the start goes on and the
            // session keeps what the person typed, quoted from now on.
            m_kinds[name] = verdilux::TValueType::Text;
            treeLog().info("Config entry %s in line %d of %s: '%s' has no installed default and is kept as a text",
                           ko::quotedText(name).c_str(), session.lineOf(name), path.c_str(),
                           ko::quotedText(value).c_str());
        }
        properties[name] = value;
    }
    m_session = session;
    m_sessionPath = path;
}

std::string TConfigVar::origin(const std::string& name, bool ofDefault) const {
    const bool fromSession = !ofDefault && m_session.entries().count(name) != 0;
    const int line = fromSession ? m_session.lineOf(name) : properties.lineOf(name);
    const std::string& file = fromSession ? m_sessionPath : m_installedPath;
    if (file.empty()) return line > 0 ? types::format("line %d", line) : std::string();
    return line > 0 ? types::format("line %d of %s", line, file.c_str()) : file;
}

std::string TConfigVar::faultOrigin(const std::string& name) const {
    const std::string own = origin(name, false);
    // an entry below another's value ("a=1" and "a.b=2"): of the two, the
    // line the person wrote into the session is the one to mend, which may
    // be the value's ("analyse=1" in the session over the installed
    // "analyse.mode=0")
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        const std::string above = name.substr(0, dot);
        if (!properties.entries().count(above)) continue;
        const bool entryOfSession = m_session.entries().count(name) != 0;
        const bool valueOfSession = m_session.entries().count(above) != 0;
        if (valueOfSession && !entryOfSession && !own.empty())
            return "the value in " + origin(above, false) + ", the entry in " + own;
        break;
    }
    return own;
}

namespace {

// The text the session keeps for an entry: its own where it reads whole as
// its kind, and as its kind on its own too, else the text of the value it
// was read as ("08" is kept as "0", "12abc" as "12", "1.5abc" as
// "1.500000", "2" of a real setting as "2.000000"), as a change of the
// variable would write it; a text that
// would read as another kind on its own (an unquoted "/dev/ttyUSB0" or "3"
// of a text setting) is kept quoted. So what the program writes is taken
// at the next start as the same kind and value, whatever the installed
// file holds by then, or without the installed default. A real that reads
// as no finite number keeps its text, which the check above takes only
// while it is the installed default's.
std::string storedForm(const std::string& value, verdilux::TValueType kind) {
    switch (kind) {
        case verdilux::TValueType::Integer: {
            int32_t whole = 0;
            if (verdilux::readInteger(value, whole) == verdilux::TIntReading::Integer) return value;
            return types::format("%d", types::fromText<int>(value));
        }
        case verdilux::TValueType::Float: {
            // kept where it reads whole as a real, and as a real on its own
            // too: "2", "012" and "-0" would read as integers once their
            // installed default is gone ("012" as 10)
            double v = 0;
            if (verdilux::readReal(value, v) && verdilux::guessType(value) == verdilux::TValueType::Float) return value;
            v = types::fromText<double>(value);
            return std::isfinite(v) ? verdilux::encodeFloat(v) : value;
        }
        case verdilux::TValueType::Text:
            return verdilux::guessType(value) == verdilux::TValueType::Text ? value : verdilux::encodeText(value);
        default: return value;
    }
}

}  // namespace

void TConfigVar::generateAll() {
    for (const auto& [name, value] : properties) {
        const auto known = m_kinds.find(name);
        const verdilux::TValueType kind = known == m_kinds.end() ? verdilux::guessType(value) : known->second;
        if (kind == verdilux::TValueType::Unknown) {
            // only an installed default can be of no kind now: the fault
            // is that line's, whatever the session holds
            const auto installed = m_defaults.find(name);
            const std::string text = installed == m_defaults.end() ? value : installed->second;
            const size_t dot = name.rfind('.');
            const std::string where = origin(name, true);
            throw ko::PersistException("Unknown type value in config for:%s (the entry '%s'%s%s)",
                                       ko::quotedText(dot == std::string::npos ? name : name.substr(dot + 1)).c_str(),
                                       ko::quotedText(name + "=" + text).c_str(), where.empty() ? "" : " in ",
                                       where.c_str());
        }
        try {
            generate(this, name, value, kind);
        } catch (const ko::PersistException& e) {
            // the entry's own faults are said with the line they came from
            const std::string where = faultOrigin(name);
            if (where.empty()) throw;
            throw ko::PersistException("%s (%s)", e.Message.c_str(), where.c_str());
        }
        const std::string stored = storedForm(value, kind);
        if (stored != value) properties[name] = stored;
    }
}

void TConfigVar::generate(ko::TDynVar* parent, const std::string& name, const std::string& value) {
    generate(parent, name, value, verdilux::guessType(value));
}

void TConfigVar::generate(ko::TDynVar* parent, const std::string& name, const std::string& value,
                          verdilux::TValueType kind) {
    const size_t dot = name.find('.');
    // "a..b", "a." and ".a" would name the group itself or a second child
    // of the same (empty) name
    if (name.empty() || dot == 0 || dot == name.size() - 1)
        throw ko::PersistException("Config entry %s has a name with an empty part", fullName(parent, name).c_str());
    if (dot != std::string::npos) {
        const std::string head = name.substr(0, dot);
        ko::TDynVar* group;
        if (ko::hasVar(parent, head)) {
            group = ko::getVar(parent, head);
            // "a=1" and "a.b=2": a value cannot hold entries (its deletion
            // would leave them with a freed parent)
            if (std::find(m_groups.begin(), m_groups.end(), group) == m_groups.end())
                throw ko::PersistException("Config entry %s lies below the value %s",
                                           fullName(parent, name).c_str(), entryName(group).c_str());
        } else {
            group = new ko::TDynVar(head);
            m_groups.push_back(group);
            group->setParent(parent);
            group->setEnabled(true);
        }
        generate(group, name.substr(dot + 1), value, kind);
        return;
    }
    treeLog().debug("generate:%s %s = %s", parent->getPath().c_str(), name.c_str(), value.c_str());
    if (ko::hasVar(parent, name))
        throw ko::PersistException("Config entry %s is also a group of entries", fullName(parent, name).c_str());
    ko::TDynVar* v = nullptr;
    switch (kind) {
        case verdilux::TValueType::Text: {
            auto* s = new ko::TStringVar(name);
            s->setParent(parent);
            s->set(verdilux::decodeText(value));
            v = s;
            break;
        }
        case verdilux::TValueType::Boolean: {
            auto* b = new ko::TBoolVar(name);
            b->setParent(parent);
            b->set(types::fromText<bool>(value));
            v = b;
            break;
        }
        case verdilux::TValueType::Integer: {
            auto* i = new ko::TIntVar(name, INT_MIN, INT_MAX);
            i->setParent(parent);
            // a session value of an integer setting was read whole already
            // (or is its installed default's text); other entries keep the
            // "%i" reading, held at the limits
            int32_t read = 0;
            i->set(verdilux::readInteger(value, read) == verdilux::TIntReading::Integer ? read
                                                                                       : types::fromText<int>(value));
            v = i;
            break;
        }
        case verdilux::TValueType::Float: {
            auto* f = new ko::TFloatVar(name);
            f->setParent(parent);
            f->set(types::fromText<double>(value));
            v = f;
            break;
        }
        case verdilux::TValueType::Unknown:
            throw ko::PersistException("Unknown type value in config for:%s", name.c_str());
    }
    v->setEnabled(true);
    v->subscribe(ko::TVarChange(this, &TConfigVar::onChange));
    created.push_back(v);
}

std::string TConfigVar::fullName(const ko::TNamed* parent, const std::string& name) const {
    const std::string head = entryName(parent);
    return head.empty() ? name : head + "." + name;
}

std::string TConfigVar::entryName(const ko::TNamed* node) const {
    std::string name;
    for (; node && node != this; node = node->getParent()) name = name.empty() ? node->getName() : node->getName() + "." + name;
    return name;
}

void TConfigVar::onChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    auto* node = static_cast<ko::TDynVar*>(data);
    std::string text;
    if (auto* b = dynamic_cast<ko::TBoolVar*>(node))
        text = b->getValue() ? "true" : "false";
    else if (auto* i = dynamic_cast<ko::TIntVar*>(node))
        text = types::format("%d", i->getValue());
    else if (auto* f = dynamic_cast<ko::TFloatVar*>(node)) {
        // the next start refuses a real setting that is no finite number:
        // the session keeps the last one it can read
        if (!std::isfinite(f->getValue())) {
            treeLog().warn("Config entry %s: %s is not written to the session, which keeps %s", entryName(node).c_str(),
                           verdilux::encodeFloat(f->getValue()).c_str(), properties[entryName(node)].c_str());
            return;
        }
        text = verdilux::encodeFloat(f->getValue());
    }
    else if (auto* s = dynamic_cast<ko::TStringVar*>(node))
        text = verdilux::encodeText(s->getValue());
    else
        return;
    properties[entryName(node)] = text;
    saveSession();
}

void TConfigVar::saveSession() {
    const std::string path = sessionFile();
    ko::makeDirs(path.substr(0, path.rfind('/')));
    properties.saveFile(path);
}

TConfigVar* config() {
    if (g_tree) return g_tree;
    auto* tree = new TConfigVar;
    try {
        tree->build();
    } catch (...) {
        delete tree;  // never saves: the session file stays as the user left it
        throw;
    }
    g_tree = tree;
    tree->setParent(var::root());
    tree->setEnabled(true);
    return tree;
}

void init() { config(); }

void done() {
    if (g_tree) g_tree->setParent(nullptr);
}

void free() {
    TConfigVar* tree = g_tree;
    g_tree = nullptr;
    if (!tree) return;
    tree->setParent(nullptr);
    delete tree;
}

}  // namespace cfg
