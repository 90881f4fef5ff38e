// Lens constants of the fish-eye correction, per camera resolution: the
// installation's factory values from "def-fish.ini" in the configuration
// folder, overridden per resolution by the user's settings "FishEye\<name>".
#pragma once

#include <string>

namespace verdilux {

class FishConst {
public:
    struct Value {
        double barrel = -0.12;
        double k1 = 0.0012;
        double k2 = 2.9;
    };

    // Reads the factory table from "def-fish.ini"; a missing file leaves it empty.
    static void load();
    // Factory table from another file (tests and tools).
    static void loadFrom(const std::string& path);
    // Empties the factory table.
    static void clear();
    // Settings value, else factory value, else built-in value; each of the
    // three on its own. A stored text that is not a number is ignored.
    static void get(const std::string& resolution, double& barrel, double& k1, double& k2);
    static void save(const std::string& resolution, double barrel, double k1, double k2);
};

}  // namespace verdilux
