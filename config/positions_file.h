// The stored stage positions: one INI file per stage with the section
// "position" and the keys "item0", "item1", ... in list order, each value
// "name,x,y,z". Written byte for byte as the profile functions write it
// (CR LF line ends, no blanks around '=', the name as typed); other
// sections of the file are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verdilux {

// One stored position of a stage.
struct TXYObject {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    bool operator==(const TXYObject&) const = default;
};

struct TPosition {
    std::string name;
    TXYObject at;
    bool operator==(const TPosition&) const = default;
};

using TPositionList = std::vector<TPosition>;

// "%d,%d,%d" of x, y and z.
std::string formatPosition(const TXYObject& p);

// The entries of section "position" of INI text: "item0", "item1", ...
// until a key is missing or empty or its name field is empty. Each value is
// split at commas: the name, then x, y and z by their leading integer (a
// missing or non-numeric field gives 0, a number past 32 bits the nearest
// bound). The list is returned as read (possibly empty). A UTF-8
// byte-order mark at the start of the text is read as nothing.
TPositionList parsePositions(const std::string& text);

// The text with section "position" replaced by the list (the section goes
// when the list is empty), appended after the other sections.
std::string replacePositions(const std::string& text, const TPositionList& list);

// Reads the file; a missing or unreadable file reads as empty. An empty
// result becomes the single entry "HOME" at (0, 0, 0).
TPositionList loadPositions(const std::string& path);
// Rewrites the file's section "position" through `ko::writeFileSafely`
// (whole or not at all, synced; the temporary files of killed saves in the
// folder go with it); false when it cannot be written, the cause then in
// `failure`.
bool savePositions(const std::string& path, const TPositionList& list, std::string* failure = nullptr);

// A name the list can store and read back: not empty, no comma.
bool validPositionName(const std::string& name);

}  // namespace verdilux
