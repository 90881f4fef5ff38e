// VxTarParser files one experiment archive into a folder tree of rounds and
// trays. The program is this one call; the helpers are open to the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit codes (the process exits with the code modulo 256: -1 is 255).
enum TVxTarParserCode {
    vxConverted = 0,
    vxTooFewArguments = -1,
    vxNoPos = -2,
    vxNoNumericExport = -3,
    vxNumericExportTooShort = -4,
    vxNotNumericExport = -5,
    vxDamagedArchive = -6,  // truncated, oversize fields, unreadable
    vxNotWritten = -7,      // some output could not be written
};

// Runs the whole program; on a non-zero code `message` says why in one line.
int vxTarParserMain(int argc, const char* const* argv, std::string& message);

// Fields of one line cut at every TAB, each trimmed of bytes 0..32 at both
// ends. The views point into `line`.
void splitLine(std::string_view line, std::vector<std::string_view>& fields);
// "%02d/%02d/%d %02d:%02d:%02d" from the numbers of an archive's file name
// "dd-mm-yyyy-hh-mm-ss...".
std::string dateText(const std::string& fileName);
// A column title as a file name inside the areas folder: no '/', '\' or
// control characters, never empty, short enough for the file system.
std::string columnFileName(std::string_view title);
// Highest leading number among the sub-folders of the rounds folder, -1 for none.
long long findLastRound(const std::string& roundsFolder);
