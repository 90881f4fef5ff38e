// The page's selection (mode, interval sets A and B, shapes) in the
// experiment archive's "/visual/" members and data.xml's
// FSDATA/VISUAL/PREPROC, in selection files (binary or XML form, told apart
// by their first byte) and in intervals files (set A then set B).
#pragma once

#include <cstdint>
#include <string>

#include "base/storage/storage.h"
#include "base/stream.h"
#include "base/xml/xml_tree.h"
#include "imaging/intervals.h"
#include "imaging/shape_set.h"

namespace verdilux {

extern const char* const kShapesMember;     // "/visual/shapes.sel"
extern const char* const kShapesXmlMember;  // "/visual/shapes.xsel"
extern const char* const kIntervalsAMember; // "/visual/intervalsA.sel"
extern const char* const kIntervalsBMember; // "/visual/intervalsB.sel"

struct TSelection {
    TAnyShapes* shapes = nullptr;
    ko::TIntervals* intervals[2] = {nullptr, nullptr};
};

// Writes the four members and replaces the PREPROC entry under
// FSDATA/VISUAL of `dataRoot` (page "0" for Auto, "1" for Manual). A failure
// is logged as "saveActualSettings -> ..." and raised again, so that the
// archive save it belongs to fails instead of reporting success.
void saveActualSettings(ko::TStorage& storage, ko::TXmlNode& dataRoot, const TSelection& selection, int32_t page);

// What a stored selection restored: the page ("Auto" 0, "Manual" 1), -1 when
// data.xml has no PREPROC page (or no VISUAL at all, when nothing is read).
struct TLoadedSelection {
    bool visual = false;
    int32_t page = -1;
    // which interval sets came from the archive (A, B)
    bool intervals[2] = {false, false};
};
// Empties every shape list, then restores what the archive holds. A page
// other than 0 or 1 is taken as neither and leaves the mode as it is.
TLoadedSelection loadActualSettings(ko::TStorage& storage, ko::TXmlNode& dataRoot, const TSelection& selection);

// A selection file's content, from its first byte: 'T' the binary form, '<'
// the XML form; 0 when the stream holds neither (nothing is loaded). The
// form is read whole before the shapes take it: a form that fails raises
// and leaves the shapes as they were.
char loadSelection(ko::TStream& stream, TAnyShapes& shapes);
// False when the file does not exist. A file that holds neither form, or a
// form that does not read, raises "'<path>' is no selection file" and leaves
// the shapes as they were; the log says why (WARN "loadSelectionFile ->
// '<path>': <reason>" on "TPreprocTab"). A file that cannot be opened
// raises the file stream's open error.
bool loadSelectionFile(const std::string& path, TAnyShapes& shapes);
// Files are only ever written in the XML form.
void saveSelectionFile(const std::string& path, const TAnyShapes& shapes);

// Intervals file: the stored form of set A, then of set B.
void saveIntervals(ko::TStream& stream, const ko::TIntervals& a, const ko::TIntervals& b);
void loadIntervals(ko::TStream& stream, ko::TIntervals& a, ko::TIntervals& b);
void saveIntervalsFile(const std::string& path, const ko::TIntervals& a, const ko::TIntervals& b);
bool loadIntervalsFile(const std::string& path, ko::TIntervals& a, ko::TIntervals& b);

}  // namespace verdilux
