/*
 * Converts one experiment archive into a tray folder inside an output tree of numbered rounds.
 * vxTarParserMain checks the arguments, uses the folders and id.txt files left by earlier runs to
 * choose round and tray, and hands the tray folder to convertArchive. That writes the small text
 * files, the picture as PNG and one file per column of the numeric export. Most failures do not
 * stop the run: they are noted in g_outcome, and the exit code is chosen at the end, with archive
 * damage before export problems and those before failed writes.
 */
#include "tools/console/vx_tar_parser.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "tools/console/rutarparser.h"

namespace {

const char* const kNumericMember = "numeric_frame.txt";
// Searched for anywhere in the export's first line. The averaged export has "Avg" in the middle of
// this phrase and so does not match.
const char* const kNumericTitle = "Verdilux7 Numeric Export File";

// What went wrong along the way; the exit code is settled at the end.
struct TOutcome {
    std::string damage;       // first sign of a damaged archive
    std::string notWritten;   // first output that could not be written
    // Keeps the first message: a folder that could not be made also fails the files inside it, and
    // the folder is the cause worth reporting.
    void failedWrite(const std::string& what) {
        if (notWritten.empty()) notWritten = what;
    }
};
// Shared by the functions below and reset at the start of vxTarParserMain, so a process can run
// one conversion at a time.
TOutcome g_outcome;

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// counts as no folder.
bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// EEXIST also comes back when a plain file has the name, so success does not prove there is a
// folder; vxTarParserMain asks isDir afterwards.
bool makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Pads but does not cut: 7 gives "007", 1000 gives "1000".
std::string threeDigits(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03lld", n);
    return buf;
}

// Value of the text's leading decimal digits, held below INT_MAX.
long long leadingNumber(std::string_view text) {
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Capped at each digit, so v * 10 cannot overflow however long the number is; once at
        // INT_MAX, more digits leave it there.
        v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
    }
    return v;
}

// write may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, since repeating it might not end. Empty data
// succeeds at once.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Creates every folder of `relative` that is followed by '/', below `base`.
// Existing folders are fine; one that cannot be made is noted.
void createPath(const std::string& base, const std::string& relative) {
    // For "rounds/001/" this makes "rounds/" and then "rounds/001/", parents first. Text after the
    // last '/' is not made, so callers end folder names with one.
    for (size_t i = relative.find('/'); i != std::string::npos; i = relative.find('/', i + 1)) {
        const std::string folder = base + relative.substr(0, i + 1);
        if (!makeDir(folder)) g_outcome.failedWrite("cannot create the folder " + folder + ": " + std::strerror(errno));
    }
}

void writeTextFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, text.data(), text.size());
    // Some write errors are reported only on closing, so a failed close counts as a failed file.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) g_outcome.failedWrite("cannot write " + path + ": " + std::strerror(errno));
}

// The date comes from the archive's name, not from the clock.
void writeDateFile(const std::string& fileName, const std::string& path) { writeTextFile(path, dateText(fileName)); }

// "id.txt" of a round: whitespace-separated pairs of id and tray name.
std::map<std::string, std::string> loadTrayIds(const std::string& roundFolder) {
    // The file has the id first, but the map is keyed by tray name for the lookup. A missing
    // id.txt gives an empty map, as in a new round.
    std::map<std::string, std::string> ids;
    std::ifstream in(roundFolder + "id.txt", std::ios::binary);
    std::string id, name;
    while (in >> id >> name) ids[name] = id;
    return ids;
}

// The map hands out names in byte order, so the lines are sorted by tray name, not by id. Breaks
// go between entries only.
void saveTrayIds(const std::string& roundFolder, const std::map<std::string, std::string>& ids) {
    std::string text;
    for (const auto& [name, id] : ids) {
        if (!text.empty()) text += "\r\n";
        text += id + "\t" + name;
    }
    writeTextFile(roundFolder + "id.txt", text);
}

// Returns the id a tray already has in this round, or gives it the next one and saves the list at
// once. A returned id therefore does not tell whether the tray is new; the caller looks for its
// folder.
std::string getTrayId(const std::string& trayName, const std::string& roundFolder) {
    auto ids = loadTrayIds(roundFolder);
    auto it = ids.find(trayName);
    if (it != ids.end()) return it->second;
    // Entries are added but not removed here, so the count gives the next number: with three trays
    // listed the fourth gets "004".
    const std::string id = threeDigits(static_cast<long long>(ids.size()) + 1);
    ids[trayName] = id;
    saveTrayIds(roundFolder, ids);
    return id;
}

// --- PNG ---------------------------------------------------------------

struct TPngError {
    // A plain array, because libpng's jump would skip the destructor of a string. Longer messages
    // are cut to 199 characters.
    char text[200];
};

// libpng requires that an error handler does not return. This one keeps the message and jumps back
// to the setjmp in encodePng.
void pngError(png_structp png, png_const_charp msg) {
    auto* err = static_cast<TPngError*>(png_get_error_ptr(png));
    std::snprintf(err->text, sizeof err->text, "%s", msg);
    png_longjmp(png, 1);
}

// Given to libpng in place of its default handler, which would print warnings to standard error
// beside the program's own message.
void pngWarning(png_structp, png_const_charp) {}

// Encodes width x height RGB rows read from the member. No object with a
// destructor lives in this frame, so libpng's longjmp leaves nothing behind.
bool encodePng(FILE* file, TTarParser& tar, png_uint_32 width, png_uint_32 height, png_bytep row, TPngError& err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and nonzero when pngError jumps back, so later libpng
    // errors all end in this branch. Neither pointer changes after this point, so both are still
    // valid for the clean-up.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    // Lifts libpng's default limit of a million pixels a side; saveImageAsPng has already held the
    // size against the member's bytes.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widened before multiplying, as three times the largest width does not fit 32 bits.
    const size_t rowBytes = size_t(width) * 3;
    for (png_uint_32 y = 0; y < height; ++y) {
        // A short read goes through the same jump as libpng's own errors. The caller then asks the
        // reader whether the archive was to blame.
        if (tar.read(row, rowBytes) != rowBytes) png_error(png, "the picture ends early");
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The member: a type text ended by NUL, then width, height and two unused
// 32-bit little-endian integers, then the rows, three bytes a pixel.
void saveImageAsPng(TTarParser& tar, const std::string& path) {
    const std::string where = "\"image0.dat\": ";
    // The reads must follow the member's order: type text, 16-byte size block, rows. What remains
    // after the first two is what the rows may use.
    if (!tar.skipPastNul()) {
        g_outcome.damage = where + "no end to its type text";
        return;
    }
    unsigned char head[16];
    if (tar.read(head, sizeof head) != sizeof head) {
        g_outcome.damage = where + "the picture's size is missing";
        return;
    }
    // The bytes are joined as unsigned values and only then made signed, so FB FF FF FF gives -5,
    // which the size check can refuse.
    auto le32 = [&](int i) {
        return int32_t(uint32_t(head[i]) | uint32_t(head[i + 1]) << 8 | uint32_t(head[i + 2]) << 16 |
                       uint32_t(head[i + 3]) << 24);
    };
    // A 5 x 3 picture has 15 pixels and needs 45 bytes: 45 / 3 is 15 and passes, while 44 / 3 is
    // 14 and is refused.
    const int32_t width = le32(0), height = le32(4);
    // width * height fits 62 bits; times 3 it would not, so the member is divided instead
    if (width <= 0 || height <= 0 || int64_t(width) * height > tar.remaining() / 3) {
        g_outcome.damage = where + "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                           " does not fit the member's " + std::to_string(tar.remaining()) + " bytes";
        return;
    }
    // Opened only after the size was accepted, so a refused picture leaves no file behind.
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) {
        g_outcome.failedWrite("cannot write " + path + ": " + std::strerror(errno));
        return;
    }
    // With a height of at least 1, the size check also holds the width to a third of the remaining
    // bytes, so one row cannot be larger than the member.
    std::vector<unsigned char> row(size_t(width) * 3);
    TPngError err = {};
    bool ok = encodePng(file, tar, png_uint_32(width), png_uint_32(height), row.data(), err);
    // fclose writes out what is still buffered, so a full disk may show up only here.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        ::unlink(path.c_str());
        // The unfinished picture is gone by now. If the reader found damage, that is the cause;
        // otherwise the failure is put down to writing, with libpng's message if there was one.
        if (!tar.damage().empty())
            g_outcome.damage = tar.damage();
        else
            g_outcome.failedWrite("cannot write " + path + (err.text[0] ? ": " + std::string(err.text) : ""));
    }
}

// --- numeric export ------------------------------------------------------

// One column file, filled through a buffer of its own.
struct TColumnFile {
    std::string path;
    int fd = -1;
    std::string buf;
    // After the first failed write, later flushes discard their text, so the buffer does not grow
    // and no rows are written behind a gap.
    bool ok = true;
    void flush() {
        if (fd >= 0 && ok && !buf.empty()) ok = writeAll(fd, buf.data(), buf.size());
        buf.clear();
    }
};

// Many columns would need more open files than a process may hold, so the
// rows are read once for every batch of this many columns.
constexpr size_t kColumnsPerPass = 200;
// With 200 files in a pass the buffers take about 13 MB, plus the rows that push them over the
// mark.
constexpr size_t kColumnBuffer = 64 * 1024;

// Must run before splitLine, so that tabs behind the NUL do not count as fields.
void cutAtNul(std::string& line) {
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
}

void writeColumns(TTarParser& tar, int64_t rowsStart, const std::vector<std::string>& header,
                  const std::string& areasFolder) {
    // A title that comes twice names one file; the later column wins, as
    // when the files are written one after another.
    std::map<std::string, size_t> byName;
    // Starts at 1 because field 0 stands over the row names. Keying by file name also joins titles
    // that differ only in replaced characters: "a/b" and "a\b" both become "a_b.txt", so no file
    // is opened twice.
    for (size_t j = 1; j < header.size(); ++j) byName[columnFileName(header[j])] = j;
    std::vector<std::pair<size_t, std::string>> columns;
    for (const auto& [name, j] : byName) columns.emplace_back(j, name);
    // Back to column order, which the map had replaced by name order. Titles A, B, A leave the
    // pairs (2, B.txt) and (3, A.txt).
    std::sort(columns.begin(), columns.end());

    std::string line;
    // The fields are views into line and hold only until the next row is read.
    std::vector<std::string_view> fields;
    for (size_t first = 0; first < columns.size(); first += kColumnsPerPass) {
        const size_t last = std::min(columns.size(), first + kColumnsPerPass);
        std::vector<TColumnFile> files(last - first);
        for (size_t k = 0; k < files.size(); ++k) {
            files[k].path = areasFolder + columns[first + k].second;
            files[k].fd = ::open(files[k].path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // A file that cannot be opened is noted and skipped by flush; the other columns are
            // still written.
            if (files[k].fd < 0) g_outcome.failedWrite("cannot write " + files[k].path + ": " + std::strerror(errno));
        }
        // Each batch reads all rows again, so it has to go back to the first one.
        tar.seekMember(rowsStart);
        bool firstRow = true;
        while (tar.readLine(line)) {
            cutAtNul(line);
            splitLine(line, fields);
            // Drops blank lines and rows of another width. It also guarantees that every column
            // index used below exists in this row.
            if (fields.size() != header.size()) continue;
            for (size_t k = 0; k < files.size(); ++k) {
                TColumnFile& f = files[k];
                // The break goes before each row but the first, so the file ends without one.
                // Skipped rows do not count as the first.
                if (!firstRow) f.buf += "\r\n";
                f.buf += fields[0];
                f.buf += '\t';
                f.buf += fields[columns[first + k].first];
                if (f.buf.size() >= kColumnBuffer) f.flush();
            }
            firstRow = false;
        }
        for (TColumnFile& f : files) {
            f.flush();
            if (f.fd >= 0 && ::close(f.fd) != 0) f.ok = false;
            // A file that was not opened has been reported already, with its reason.
            if (f.fd >= 0 && !f.ok) g_outcome.failedWrite("cannot write " + f.path);
        }
    }
}

// Returns the exit code for the export and fills message when it is not vxConverted. All checks
// come before writeColumns, so a refused export creates no column files.
int convertNumericExport(TTarParser& tar, const std::string& areasFolder, std::string& message) {
    const std::string member = std::string("\"") + kNumericMember + "\"";
    if (!tar.openMember(kNumericMember)) {
        message = "the archive has no member " + member;
        return vxNoNumericExport;
    }
    std::string lines[3];
    for (std::string& l : lines) {
        tar.readLine(l);
        cutAtNul(l);
        // Checked after each line, the third included: an export that ends with its header has no
        // rows and is too short.
        if (tar.remaining() <= 0) {
            message = member + " ends within its first three lines";
            return vxNumericExportTooShort;
        }
    }
    if (lines[0].find(kNumericTitle) == std::string::npos) {
        message = member + " is not a numeric export: its first line lacks \"" + kNumericTitle + "\"";
        return vxNotNumericExport;
    }
    std::vector<std::string_view> views;
    splitLine(lines[2], views);
    const std::vector<std::string> header(views.begin(), views.end());
    // Having read three lines, the member stands at its first row; this is the position each batch
    // returns to.
    writeColumns(tar, tar.memberPos(), header, areasFolder);
    return vxConverted;
}

// Writes everything that belongs to one tray, with the numeric export last, so that its problems
// leave the other files in place.
int convertArchive(const std::string& archivePath, const std::string& fileName, const std::string& trayFolder,
                   std::string& message) {
    TTarParser tar(archivePath);
    createPath(trayFolder, "vx/");
    // A missing protocol is no failure; one that is there but cannot be extracted is.
    if (tar.find("protocol") >= 0 && tar.extractMember("protocol", trayFolder + "vx/protocol.txt") != 1)
        g_outcome.failedWrite("cannot write " + trayFolder + "vx/protocol.txt");
    writeDateFile(fileName, trayFolder + "vx/start-date.txt");
    writeTextFile(trayFolder + "vx/height.txt", "666");
    writeTextFile(trayFolder + "vx/end-flag.txt", "1");

    if (tar.openMember("image0.dat")) {
        createPath(trayFolder, "rgbs/02/");
        saveImageAsPng(tar, trayFolder + "rgbs/02/image.png");
        writeDateFile(fileName, trayFolder + "rgbs/02/start-date.txt");
    }

    // Made before the export is looked at, so the folder exists even when there are no columns.
    createPath(trayFolder, "analyse/vx/areas/");
    const int code = convertNumericExport(tar, trayFolder + "analyse/vx/areas/", message);
    tar.closeMember();
    // Asked after all reading, to catch damage met in any member. A fault already noted for the
    // picture is kept.
    if (g_outcome.damage.empty() && !tar.damage().empty()) g_outcome.damage = tar.damage();
    return code;
}

}  // namespace

// Splits at tabs without copying: the fields point into the caller's line, which must outlive
// them. The vector is cleared first, so one can be reused for all rows.
void splitLine(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    // Without the cast, bytes above 127 would be negative where char is signed, and be trimmed as
    // blanks.
    auto trimmed = [](std::string_view f) {
        while (!f.empty() && static_cast<unsigned char>(f.front()) <= 32) f.remove_prefix(1);
        while (!f.empty() && static_cast<unsigned char>(f.back()) <= 32) f.remove_suffix(1);
        return f;
    };
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            // start may equal the line's length here, after a final tab; substr then gives the
            // empty last field.
            fields.push_back(trimmed(line.substr(start)));
            return;
        }
        fields.push_back(trimmed(line.substr(start, tab - start)));
        start = tab + 1;
    }
}

std::string dateText(const std::string& fileName) {
    long long n[6] = {};
    long long prev = -1;  // after a search that found nothing, the next starts at the beginning again
    // For "15-03-2012-10-20-30_Pos_A1.tar" the dashes are at 2, 5, 10, 13 and 16; the sixth search
    // finds none and reads 30 from position 17. With fewer dashes the numbers repeat from the
    // start: "5-3" gives 5, 3, 5, 3, 5, 3.
    for (int i = 0; i < 6; ++i) {
        const size_t from = size_t(prev + 1);
        const size_t found = fileName.find('-', from);
        const long long d = found == std::string::npos ? -1 : (long long)found;
        if (i == 0) {
            // One or two digits before the first '-'; a name that starts
            // with '-' or has none gives 0.
            if (d >= 1) {
                // Takes two characters when the one two places before the dash is a digit, else
                // one. This passes over a prefix: "x15-" gives 15.
                const size_t at = size_t(d) >= 2 && fileName[size_t(d) - 2] >= '0' && fileName[size_t(d) - 2] <= '9'
                                      ? size_t(d) - 2
                                      : size_t(d) - 1;
                n[i] = leadingNumber(std::string_view(fileName).substr(at, size_t(d) - at));
            }
        } else {
            const size_t end = d < 0 ? fileName.size() : size_t(d);
            n[i] = leadingNumber(std::string_view(fileName).substr(from, end >= from ? end - from : 0));
        }
        prev = d;
    }
    char buf[128];
    // Month before day, the other way round from the name. The values are not checked as a date,
    // but each has at most ten digits, so the text fits the buffer.
    std::snprintf(buf, sizeof buf, "%02lld/%02lld/%lld %02lld:%02lld:%02lld", n[1], n[0], n[2], n[3], n[4], n[5]);
    return buf;
}

std::string columnFileName(std::string_view title) {
    std::string name;
    name.reserve(title.size() + 4);
    // Without separators a title cannot lead to another folder. The suffix added below also keeps
    // "." and ".." from naming one.
    for (char c : title) name += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) ? '_' : c;
    if (name.empty()) name = "_";
    if (name.size() > 250) name.resize(250);  // NAME_MAX less ".txt"
    return name + ".txt";
}

// Gives the highest round number, or -1 when the folder cannot be read or holds no folders. Names
// are compared as numbers, so 1000 comes after 999; a folder whose name has no leading digit
// counts as 0.
long long findLastRound(const std::string& roundsFolder) {
    long long last = -1;
    DIR* dir = ::opendir(roundsFolder.c_str());
    if (!dir) return -1;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !isDir(roundsFolder + name)) continue;
        last = std::max(last, leadingNumber(name));
    }
    ::closedir(dir);
    return last;
}

int vxTarParserMain(int argc, const char* const* argv, std::string& message) {
    // Clears what an earlier call in the same process may have noted.
    g_outcome = TOutcome();
    if (argc < 3 || !*argv[1] || !*argv[2]) {
        message = "usage: VxTarParser <archive> <output folder>";
        return vxTooFewArguments;
    }
    const std::string archivePath = argv[1];
    std::string out = argv[2];
    // Later paths are made by appending to out, so it has to end in a slash.
    if (out.back() != '/') out += '/';
    // Every level of the output folder is made, a relative one-level name too.
    if (!isDir(out)) createPath(std::string(), out);

    // The last "Pos" counts, so one in a folder name further up does no harm.
    const size_t pos = archivePath.rfind("Pos");
    // Steps over "Pos" and the one character behind it, whatever that is.
    const size_t nameStart = pos == std::string::npos ? 0 : pos + 4;
    // In "15-03-2012-10-20-30_Pos_A1.tar" the name starts at 24 and the last four characters at
    // 26, which leaves "A1". The length test comes first, so that size() - 4 cannot wrap round.
    if (pos == std::string::npos || archivePath.size() < 4 || nameStart >= archivePath.size() - 4) {
        message = pos == std::string::npos ? "the archive path holds no \"Pos\""
                                           : "the archive path holds no tray name after its last \"Pos\"";
        return vxNoPos;
    }
    const std::string trayName = archivePath.substr(nameStart, archivePath.size() - 4 - nameStart);
    // Checked after the tray name, so a bad name is what gets reported when both are wrong.
    if (!isDir(out)) {
        message = g_outcome.notWritten.empty() ? "cannot create the output folder " + out : g_outcome.notWritten;
        return vxNotWritten;
    }
    const size_t slash = archivePath.rfind('/');
    const std::string fileName = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);

    const std::string rounds = out + "rounds/";
    // The rounds folder marks an output folder already in use. These files are written on the
    // first run only, which keeps the original start date.
    if (!isDir(rounds)) {
        createPath(out, "rounds/");
        writeDateFile(fileName, out + "start-date.txt");
        writeTextFile(out + "description.txt", "No description");
        writeTextFile(out + "end-flag.txt", "Ok");
        writeTextFile(out + "name.txt", "Verdilux script-driven experiment");
        writeTextFile(out + "protocol.txt", "");
        writeTextFile(out + "responsible.txt", "Verdilux");
    }
    writeDateFile(fileName, out + "stop-date.txt");

    const long long last = findLastRound(rounds);
    std::string trayFolder;
    // Sets up a round with this tray as its first and points trayFolder at it. The folder has to
    // be made before getTrayId, which saves id.txt in it.
    auto newRound = [&](long long number) {
        const std::string round = threeDigits(number);
        const std::string roundFolder = rounds + round + "/";
        createPath(out, "rounds/" + round + "/");
        writeDateFile(fileName, roundFolder + "start-date.txt");
        writeDateFile(fileName, roundFolder + "stop-date.txt");
        writeTextFile(roundFolder + "end-flag.txt", "Ok");
        writeTextFile(roundFolder + "protocol.txt", "");
        const std::string id = getTrayId(trayName, roundFolder);
        createPath(roundFolder, "trays/" + id + "/");
        trayFolder = roundFolder + "trays/" + id + "/";
    };
    if (last == -1) {
        newRound(1);
    } else {
        const std::string roundFolder = rounds + threeDigits(last) + "/";
        const std::string id = getTrayId(trayName, roundFolder);
        // The folder decides, not the id: getTrayId has just entered a new tray in the list, so an
        // id exists either way. A tray whose folder is there has been converted in this round and
        // opens the next one.
        if (!isDir(roundFolder + "trays/" + id)) {
            createPath(roundFolder, "trays/" + id + "/");
            trayFolder = roundFolder + "trays/" + id + "/";
            writeDateFile(fileName, roundFolder + "stop-date.txt");
        } else {
            newRound(last + 1);
        }
    }

    std::string numericMessage;
    const int code = convertArchive(archivePath, fileName, trayFolder, numericMessage);
    // Damage comes first because a broken archive can also cause the export problems and failed
    // writes checked below.
    if (!g_outcome.damage.empty()) {
        message = "archive " + archivePath + ": " + g_outcome.damage;
        return vxDamagedArchive;
    }
    if (code != vxConverted) {
        message = numericMessage;
        return code;
    }
    if (!g_outcome.notWritten.empty()) {
        message = g_outcome.notWritten;
        return vxNotWritten;
    }
    return vxConverted;
}
