/*
 * Turns check points into the bytes of a text file and back, keeping the parsing apart from the
 * file access. Saving collects the section's list, formats it whole and writes it in one call.
 * Loading reads the file up to a size limit, parses all of it into a TCheckpointRead and only then
 * replaces the list.
 */
#include "app/analysis/checkpoint_file.h"

#include "app/analysis/text_file.h"
#include "base/visible_text.h"
#include "experiment/sections/exp_events.h"

namespace verdilux {

namespace {

// The next token from `at` on; false at the end of the bytes.
bool nextToken(const std::string& bytes, size_t& at, std::string& token) {
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 32) ++at;
    // Separators at the end of the file stop here, so they never yield an empty token.
    if (at >= bytes.size()) return false;
    // A blank is byte 32 and belongs to the token: "1 s", TAB, "F0" gives the two tokens "1 s" and
    // "F0". `at` is left behind the token for the next call.
    const size_t begin = at;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 32) ++at;
    token.assign(bytes, begin, at - begin);
    return true;
}

}  // namespace

std::string checkpointLabel(const TFsCheck& check) { return check.time.toString() + " " + check.name; }

std::string formatCheckpointFile(const std::vector<TFsCheck>& checks) {
    std::string out = std::string(kCheckpointFileHeader) + "\r\n";
    for (const TFsCheck& c : checks) out += c.time.toString() + "\t" + c.name + "\r\n";
    return out;
}

TCheckpointRead parseCheckpointFile(const std::string& bytes, const std::string& path) {
    TCheckpointRead result;
    size_t at = 0;
    std::string token;
    const bool any = nextToken(bytes, at, token);
    // The whole token is compared, so the header must stand alone on its line, in exact case.
    if (!any || token != kCheckpointFileHeader) {
        result.message = kNotCheckpointFile;
        if (path.empty()) return result;
        // the file, and what it begins with instead (bytes of any file)
        result.message += ": '" + path + "' ";
        result.message += any ? "begins with \"" + ko::quotedText(token, 60) + "\", not \"" + kCheckpointFileHeader + "\""
                              : std::string("holds no text");
        return result;
    }
    std::string timeText;
    while (nextToken(bytes, at, timeText)) {
        std::string name;
        if (!nextToken(bytes, at, name)) break;  // a time without a name
        ko::TIME time;
        if (!ko::TIME::tryParse(timeText, time)) {
            // One bad time refuses the whole file; the pairs read so far are dropped so that no
            // caller sees half a list.
            result.checks.clear();
            result.message = "The check point '" + name + "'" + (path.empty() ? "" : " in '" + path + "'") +
                             " has the time '" + timeText +
                             "', which is not a time: a number with the unit s, ms or us (a number alone is ms)";
            return result;
        }
        result.checks.emplace_back(time, name);
    }
    // Reached with no pairs too: a file of the header alone is valid and empties the list on
    // loading.
    result.ok = true;
    return result;
}

void saveCheckpointsTo(const std::string& path, const TExpCheckpoints& list) {
    std::vector<TFsCheck> checks;
    for (int32_t i = 0; i < list.count(); ++i) checks.push_back(list.get(i));
    writeTextFile(path, formatCheckpointFile(checks), "saveCheckpointsTo");
}

TCheckpointRead loadCheckpointsFrom(const std::string& path, TExpCheckpoints& list) {
    TCheckpointRead read =
        parseCheckpointFile(readTextFile(path, kMaxCheckpointFileBytes, "loadCheckpointsFrom"), path);
    // A refused file returns here, and a read error has already raised, both before the list is
    // cleared.
    if (!read.ok) return read;
    list.clear();
    for (const TFsCheck& c : read.checks) list.add(c);
    // emptied by a file of the header alone: a change all the same
    list.setModified(true);
    return read;
}

}  // namespace verdilux
