// The configuration tree: the entries of the installed "verdilux.config"
// and of the user's "verdilux.session" as typed variables below "cfg"
// ("cfg.analyse.mode"). Each variable has the kind of its installed
// default, guessed from that text (an entry without one: from its own), and
// a session value is read as that kind (the default's own text as the
// default reads); what the session keeps of a value reads whole as its kind;
// every change of a variable is written back at once by rewriting the whole
// session file, so from then on the session holds every entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/dynvar.h"
#include "config/properties.h"

namespace cfg {

class TConfigVar : public ko::TDynVar {
public:
    TConfigVar();
    // Writes the session file a last time (when the tree was built whole)
    // and deletes the variables it created.
    ~TConfigVar() override;

    // Reads both files and builds the variables; throws ko::PersistException
    // for an invalid line, an installed default of unknown type, a name with
    // an empty part, an entry below another entry's value ("a=1" and
    // "a.b=2") (each naming the entry, the file and the line its value came
    // from; an entry of the installed file below a value of the session
    // names the session's line first), or a session value that does not
    // read whole as its installed default's kind and is not that default's
    // text (naming the entry, the session file and the value).
    void build();
    // Lays the session's entries over the installed ones in `properties`,
    // refusing a value that is not of its installed default's kind: an
    // integer of 32 bits, true or false, a finite number; the default's own
    // text is taken as the default reads ("08" as 0, "12abc" as 12). `path`
    // names the session in the error. A session entry without an installed
    // default whose text reads as no type ("/dev/ttyUSB0", "5.x") is a text.
    // The installed kinds are kept for generateAll.
    void mergeSession(const verdilux::TProperties& session, const std::string& path);
    // Creates the variable of every entry of `properties`, of the kind of
    // its installed default where mergeSession saw one (a text setting stays
    // a text whatever its session value looks like), else of the type its
    // text reads as. A number that does not read whole as its kind, or
    // would read as another kind on its own ("08", "12abc", "1.5abc", "2"
    // of a real setting), is kept in `properties` as the value it was read
    // as ("0", "12", "1.500000", "2.000000"), so the session holds what its
    // next start takes, with or without the installed default;
    // a text setting's value that would read as another type on its own
    // ("/dev/ttyUSB0", "3") is kept quoted, so it stays a text when its
    // installed default goes.
    void generateAll();
    // Creates the variable for one entry below the parent, with the group
    // nodes its dotted name needs, of the type its text reads as or of the
    // given kind.
    void generate(ko::TDynVar* parent, const std::string& name, const std::string& value);
    void generate(ko::TDynVar* parent, const std::string& name, const std::string& value, verdilux::TValueType kind);
    // Writes every entry into the session file (atomically).
    void saveSession();

    verdilux::TProperties properties;
    std::vector<ko::TDynVar*> created;

    static std::string configFile();
    static std::string sessionFile();

private:
    void onChange(uint8_t code, void* data);
    std::string entryName(const ko::TNamed* node) const;
    std::string fullName(const ko::TNamed* parent, const std::string& name) const;

    std::vector<ko::TDynVar*> m_groups;
    // Where the value of an entry came from, "line N of <file>": the
    // session's line where it holds the entry (unless `ofDefault`), else the
    // installed file's; "" when no file gave it.
    std::string origin(const std::string& name, bool ofDefault) const;
    // Where the fault of an entry that cannot be made lies: its origin, but
    // for an entry of the installed file below a value the session gives,
    // the value's line in the session first, then the entry's.
    std::string faultOrigin(const std::string& name) const;

    std::map<std::string, verdilux::TValueType> m_kinds;  // of the installed defaults
    verdilux::TProperties::Map m_defaults;                // the installed texts
    verdilux::TProperties m_session;                      // as read, with its lines
    std::string m_installedPath, m_sessionPath;
    bool m_built = false;
};

// The tree, built on the first call.
TConfigVar* config();
// Builds the tree (start-up, right after the root exists).
void init();
// Detaches the tree from the root (exit).
void done();
// Deletes the tree, which saves the session a last time; a failure to save
// is logged. Also run when the module is finalised.
void free();

}  // namespace cfg
