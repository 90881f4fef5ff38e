// The configuration tree: the entries of the installed "verdilux.config"
// and of the user's "verdilux.session" as typed variables below "cfg"
// ("cfg.analyse.mode"). The type of each variable is guessed from its text;
// every change of a variable is written back at once by rewriting the whole
// session file, so from then on the session holds every entry.
#pragma once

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
    // for an invalid line, a value of unknown type, a name with an empty part,
    // an entry below another entry's value ("a=1" and "a.b=2"), or a session
    // value of another type than its installed integer or boolean default
    // (naming the entry, the session file and the value).
    void build();
    // Lays the session's entries over the installed ones in `properties`,
    // refusing a value of another type than its installed integer or boolean
    // default; `path` names the session in the error.
    void mergeSession(const verdilux::TProperties& session, const std::string& path);
    // Creates the variable for one entry below the parent, with the group
    // nodes its dotted name needs.
    void generate(ko::TDynVar* parent, const std::string& name, const std::string& value);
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
