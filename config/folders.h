// Where the program keeps its files: the program folder beside the
// executable (installed, read-only files) and the per-user data folder that
// holds everything the user changes, seeded from the program folder at
// start-up. Every getter computes its path afresh, so a test that points the
// XDG variables elsewhere sees the change at once.
#pragma once

#include <string>

namespace verdilux {

// Drops every trailing '/' of the folder and every leading '/' of the name
// and joins them with one '/'. An empty folder stays empty, so the result
// then begins with '/'.
std::string joinPath(const std::string& folder, const std::string& name);
std::string joinPath3(const std::string& a, const std::string& b, const std::string& c);

// The program folder with a trailing '/'.
std::string getProgramDir();
inline std::string programDir() { return getProgramDir(); }
// Tests and tools may put the program folder elsewhere; empty resets.
void setProgramDir(const std::string& folder);
// The Numerix definitions file "cfg.experiment.default-numerix-file" names,
// a relative name taken in the program folder (where the shipped
// "config/default.nmx" lies).
std::string defaultNumerixFile();
// $XDG_DATA_HOME, else ~/.local/share: the stand-in for the common
// application-data folder.
std::string getCommonAppDataDir();
// $XDG_DOCUMENTS_DIR, else ~/Documents.
std::string getDocumentsDir();

// Copies the source tree into the destination; folders named ".", ".." and
// "CVS" are skipped. With keepExisting an existing file is left as it is.
// Failures are skipped silently; symbolic links are not followed.
void copyFolder(const std::string& source, const std::string& destination, bool keepExisting);

class TFolders {
public:
    std::string getDataDir() const;
    std::string getConfigDir() const;
    std::string getProtocolsDir() const;
    std::string getScriptsDir() const;
    std::string getCalibrationDir() const;
    std::string getIncludeDir() const;
    std::string getColorsDir() const;
    std::string getXYIniFile() const;
    std::string getSignalsFile() const;
    std::string getMasksFile() const;
    std::string getVerdiluxXmlFile() const;

    // Seeds the data folder: "config" keeping the user's files, "include"
    // refreshed from the installation, "calibration" keeping the user's files.
    void createFolders() const;
};

TFolders& folders();

}  // namespace verdilux
