/*
 * Moves the page's selection (area shapes, two interval sets and the mode) between memory and two
 * kinds of storage: members of the experiment archive, and standalone files. In the archive the
 * shapes are written in a binary and an XML form, while the mode is an attribute in the document's
 * XML tree. Loading prefers the XML shapes and reports which parts it found. Standalone selection
 * files are told apart by their first byte and read into a temporary set, so that a failed read
 * leaves the caller's shapes alone. The writers here that open a stream themselves also close it
 * explicitly and raise if that fails.
 */
#include "app/preprocess/selection_io.h"

#include <sys/stat.h>

#include "base/logger.h"
#include "base/object.h"
#include "base/text.h"
#include "base/xml/xml_doc.h"

namespace verdilux {

const char* const kShapesMember = "/visual/shapes.sel";
const char* const kShapesXmlMember = "/visual/shapes.xsel";
const char* const kIntervalsAMember = "/visual/intervalsA.sel";
const char* const kIntervalsBMember = "/visual/intervalsB.sel";

namespace {

ko::Logger& pageLog() {
    static ko::Logger log("TPreprocTab");
    return log;
}

// True for regular files only, so a directory of that name counts as absent.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Buffered data may fail to reach its target only at the close, so the result is checked here
// instead of leaving the close to the pointer's release.
void closeChecked(ko::TStream& stream, const char* member) {
    if (stream.close() != 0) ko::raiseError("%s not written", member);
}

ko::TXmlNode* childNamed(ko::TXmlNode& node, const char* name) {
    const int i = node.indexOf(name);
    return i < 0 ? nullptr : node[i];
}

}  // namespace

// The members are written first and the XML entry last: if a write raises, the PREPROC entry is
// still the previous one.
void saveActualSettings(ko::TStorage& storage, ko::TXmlNode& dataRoot, const TSelection& sel, int32_t page) {
    try {
        {
            ko::iptr<ko::TStream> s = storage.open(kShapesMember, "w");
            ko::TStream::saveObject(*s, *sel.shapes);
            closeChecked(*s, kShapesMember);
        }
        {
            ko::iptr<ko::TStream> s = storage.open(kShapesXmlMember, "w");
            ko::TXmlDoc::saveTo(*sel.shapes, *s);
            closeChecked(*s, kShapesXmlMember);
        }
        const char* members[2] = {kIntervalsAMember, kIntervalsBMember};
        for (int i = 0; i < 2; ++i) {
            ko::iptr<ko::TStream> s = storage.open(members[i], "w");
            ko::TStream::saveObject(*s, *sel.intervals[i]);
            closeChecked(*s, members[i]);
        }
        ko::TXmlNode* visual = (*dataRoot["FSDATA"])["VISUAL"];
        const int old = visual->indexOf("PREPROC");
        // The old entry goes first, so repeated saves don't pile up PREPROC nodes.
        if (old >= 0) visual->remove(old);
        auto* entry = new ko::TXmlNode("PREPROC", "");
        // Any page other than 1 is stored as "0", which keeps the value within what
        // loadActualSettings accepts.
        entry->attributes().add(new ko::TXmlAttr("page", page == 1 ? "1" : "0"));
        visual->add(entry);
    } catch (const std::exception& e) {
        // the save it belongs to fails with it and tells it, once
        throw Exception(std::string("saveActualSettings -> ") + e.what());
    }
}

// The shapes are emptied before anything is looked up, so an archive without a VISUAL node leaves
// them empty, the interval sets untouched and `visual` unset in the result.
TLoadedSelection loadActualSettings(ko::TStorage& storage, ko::TXmlNode& dataRoot, const TSelection& sel) {
    TLoadedSelection r;
    sel.shapes->clear();
    ko::TXmlNode* fsdata = childNamed(dataRoot, "FSDATA");
    ko::TXmlNode* visual = fsdata ? childNamed(*fsdata, "VISUAL") : nullptr;
    if (!visual) return r;
    r.visual = true;
    if (ko::TXmlNode* pre = childNamed(*visual, "PREPROC")) {
        if (pre->attributes().exists("page")) {
            const int d = pre->attributes()["page"]->asInt();
            if (d == 0 || d == 1) {
                r.page = d;
                sel.shapes->setCurrent(d);
            } else {
                pageLog().warn("loadActualSettings -> page %d is no selection mode, ignored", d);
            }
        }
    }
    const char* members[2] = {kIntervalsAMember, kIntervalsBMember};
    for (int i = 0; i < 2; ++i) {
        // A missing member leaves the caller's set as it was, and its flag in the result tells the
        // caller so.
        if (!storage.exists(members[i])) continue;
        ko::iptr<ko::TStream> s = storage.open(members[i], "r");
        ko::TStream::loadObject(*s, *sel.intervals[i]);
        r.intervals[i] = true;
    }
    // The binary shapes are read only when the archive has no XML member; the two are never
    // merged.
    if (storage.exists(kShapesXmlMember)) {
        ko::iptr<ko::TStream> s = storage.open(kShapesXmlMember, "r");
        ko::TXmlDoc::loadFrom(*sel.shapes, *s);
    } else if (storage.exists(kShapesMember)) {
        ko::iptr<ko::TStream> s = storage.open(kShapesMember, "r");
        ko::TStream::loadObject(*s, *sel.shapes);
    }
    return r;
}

// Returns the form read, 'T' or '<', or 0 for an empty stream or an unknown first byte, in which
// case the shapes are unchanged. An exception from the parsing passes through to the caller.
char loadSelection(ko::TStream& stream, TAnyShapes& shapes) {
    char first = 0;
    if (stream.read(&first, 1) != 1) return 0;
    // The peek consumed the byte that the loaders expect to see, so the stream must be seekable
    // and the selection must begin at its offset 0.
    stream.seek(0, 0);
    if (first != 'T' && first != '<') return 0;
    // read into a set of its own: a form that fails half way leaves the
    // page's shapes as they were
    TAnyShapes read;
    // the binary form holds no stored geometry: the set keeps its own
    read.storedGeometry = shapes.storedGeometry;
    read.pixelSize = shapes.pixelSize;
    if (first == 'T')
        ko::TStream::loadObject(stream, read);
    else
        ko::TXmlDoc::loadFrom(read, stream);
    // Reached only after the whole form was read; each list's old contents are replaced, not added
    // to.
    for (int32_t i = 0; i < shapes.listCount(); ++i) {
        shapes.getAt(i)->clear();
        shapes.getAt(i)->assign(*read.getAt(i));
    }
    shapes.storedGeometry = read.storedGeometry;
    shapes.pixelSize = read.pixelSize;
    return first;
}

// Has three outcomes: false when there is no such file, true when loaded, and an exception when
// the file exists but can't be read as a selection.
bool loadSelectionFile(const std::string& path, TAnyShapes& shapes) {
    if (!fileExists(path)) return false;
    ko::TFStream s(path, "rb");
    std::string why;
    try {
        if (loadSelection(s, shapes) != 0) return true;
        // A result of 0 covers both an empty file and a foreign one, so the byte is read again to
        // log which it was; a file starting with '{' is logged as 0x7B.
        char first = 0;
        s.seek(0, 0);
        if (s.read(&first, 1) != 1)
            why = "the file is empty";
        else
            why = types::format("its first byte 0x%02X is neither 'T' (the stored form) nor '<' (the XML form)",
                                unsigned(static_cast<unsigned char>(first)));
    } catch (const std::exception& e) {
        why = e.what();
    }
    // the person is told the file, the log keeps why it is none
    pageLog().warn("loadSelectionFile -> '%s': %s", path.c_str(), why.c_str());
    throw Exception("'" + path + "' is no selection file");
}

void saveSelectionFile(const std::string& path, const TAnyShapes& shapes) { ko::TXmlDoc::saveTo(shapes, path); }

// The sets follow each other with nothing written between them here, so loadIntervals must read
// them in the same order, a before b.
void saveIntervals(ko::TStream& stream, const ko::TIntervals& a, const ko::TIntervals& b) {
    a.save(stream);
    b.save(stream);
}

void loadIntervals(ko::TStream& stream, ko::TIntervals& a, ko::TIntervals& b) {
    a.load(stream);
    b.load(stream);
}

void saveIntervalsFile(const std::string& path, const ko::TIntervals& a, const ko::TIntervals& b) {
    ko::TFStream s(path, "wb");
    saveIntervals(s, a, b);
    if (s.close() != 0) ko::raiseError("'%s' not written", path.c_str());
}

bool loadIntervalsFile(const std::string& path, ko::TIntervals& a, ko::TIntervals& b) {
    if (!fileExists(path)) return false;
    ko::TFStream s(path, "rb");
    loadIntervals(s, a, b);
    return true;
}

}  // namespace verdilux
