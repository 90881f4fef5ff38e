// The frames-visible file: which result pictures the picture grid shows,
// carried from one experiment to another by picture name. The header line
// "Verdilux7 File of Frames Visible", then one line per picture in index
// order: name, TAB, "true" or "false"; every line ended by LF alone.
//
// Reading takes lines of at most 4095 bytes with their LF (a longer line
// goes on as the next line). Unless the first line is exactly the header
// and its LF (a CR LF file is not), nothing changes. Each further line
// names a picture in its first TAB-separated field (leading TABs skipped; a
// line without TAB is its own name, LF included, and names no picture) and
// gives the flag in the second field (up to TAB or LF): "TRUE" or "YES" in
// any letter case set it, any other word clears it. A name shared by two
// pictures sets the one with the higher index; names the experiment lacks
// are passed over, pictures the file does not name keep their flags.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace verdilux {

class TExpPictures;

inline constexpr const char* kVisibleFileHeader = "Verdilux7 File of Frames Visible";
// The lines of a file: the line buffer it has always been read with.
inline constexpr size_t kVisibleFileLineBytes = 4095;
// One line per picture; a larger file is no such file.
inline constexpr int64_t kMaxVisibleFileBytes = 16 << 20;

// The bytes for the pictures' names and visible flags.
std::string formatVisibleFile(const TExpPictures& pictures);

struct TVisibleRead {
    bool ok = false;  // the header was there
    // (name, flag) of every line in file order
    std::vector<std::pair<std::string, bool>> lines;
};
TVisibleRead parseVisibleFile(const std::string& bytes);

// Sets the flags the lines name; how many pictures were set.
int32_t applyVisibleLines(const TVisibleRead& read, TExpPictures& pictures);

// Writes the file (a new file renamed over an old one); raises Exception
// when it cannot be written, the old file then unchanged.
void saveVisibleTo(const std::string& path, const TExpPictures& pictures);
// Reads the file and applies it; false, changing nothing, without the
// header. Raises Exception when the file cannot be read (nothing changes).
bool loadVisibleFrom(const std::string& path, TExpPictures& pictures);

}  // namespace verdilux
