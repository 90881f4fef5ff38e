/*
 * Holds the choice between a device's protocols and wizards, and turns the one confirmed into
 * bytes for the calling process. parseCommandLine() takes the device id and fills both lists from
 * XML files under the program folder; the paint functions draw single cells from those lists and
 * the current highlight. ok() runs the chosen wizard or copies the chosen protocol file to the
 * output, and cancel() writes no text. Both end in close(), which writes one zero byte as the end
 * mark and sets m_closed. m_result keeps the outcome (1 wizard, 2 protocol, -1 cancelled), which
 * exitStatus() reduces to a byte.
 */
#include "tools/stepsmith/selector.h"

#include <cstdio>
#include <exception>
#include <functional>

#include "base/canvas.h"
#include "base/exception.h"
#include "base/file_failure.h"
#include "base/platform.h"
#include "base/stream.h"
#include "base/thread.h"
#include "base/xml/xml_tree.h"
#include "tools/stepsmith/gen_log.h"
#include "tools/stepsmith/wzd_file.h"

namespace {

// Entries name their files with the original's backslashes.
std::string slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Looks only at the start of the file. One shorter than the 26 byte head fails even when it begins
// with BM, and so does one that cannot be opened.
bool isBitmapFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[26] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && head[0] == 'B' && head[1] == 'M';
}

// The children of DEVICES that are elements (comments are no devices).
const ko::TXmlNode* findDevice(const ko::TXmlTree& tree, const std::string& id) {
    const ko::TXmlNode* devices = tree["DEVICES"];
    for (int i = 0; i < devices->count(); ++i) {
        const ko::TXmlNode* device = (*devices)[i];
        if (dynamic_cast<const ko::TXmlComment*>(device) || dynamic_cast<const ko::TXmlProlog*>(device)) continue;
        // The first device with this id wins; a later entry with the same id is not reached.
        if (device->attributes()["id"]->asString() == id) return device;
    }
    return nullptr;
}

// Calls each() with every element named `element` in the device's entry of
// the list file. A missing file or device reads as empty; false when the
// file or one of its entries could not be read.
bool readDeviceEntries(const std::string& path, const std::string& deviceId, const std::string& element,
                       const std::function<void(const ko::TXmlNode&)>& each) {
    if (!ko::fileExists(path)) return true;
    try {
        ko::TXmlTree tree;
        tree.loadFromFile(path);
        const ko::TXmlNode* device = findDevice(tree, deviceId);
        if (!device) return true;
        for (int i = 0; i < device->count(); ++i) {
            const ko::TXmlNode* node = (*device)[i];
            // Elements with other names are skipped. An exception thrown by each() is caught below
            // and counts as an unreadable entry.
            if (node->getName() == element) each(*node);
        }
        return true;
    } catch (const std::exception&) {
        // Entries before the bad one have already gone through each(), so both callers empty their
        // list when they get false.
        return false;
    }
}

}  // namespace

// Gives lines - 1 colours, starting at the first and stopping one step short of the second. For 5
// lines from 0 to 100 a channel runs 0, 25, 50, 75. With one line or fewer the loop does not
// start, so there is no division by zero and the result is empty.
std::vector<uint32_t> gradientColors(uint32_t first, uint32_t second, int32_t lines) {
    std::vector<uint32_t> out;
    const int32_t s = lines - 1;
    for (int32_t i = 0; i < s; ++i) {
        // Weighs the two ends in 64 bits, because a channel value times a large line count can
        // exceed 32.
        auto mix = [&](uint32_t a, uint32_t b) { return uint32_t((int64_t(s - i) * a + int64_t(i) * b) / s); };
        out.push_back(rgb(mix(redOf(first), redOf(second)), mix(greenOf(first), greenOf(second)),
                          mix(blueOf(first), blueOf(second))));
    }
    return out;
}

// Draws one strip, a pixel thick, for each colour, from the top down or from left to right. A rect
// 5 high gets 4 strips and its last line is not painted here. The brush is left solid in the last
// colour used.
void fillGradient(ko::TCanvas& canvas, const TRect& rect, uint32_t first, uint32_t second, bool vertical) {
    const std::vector<uint32_t> colors = gradientColors(first, second, vertical ? rect.Height() : rect.Width());
    canvas.Brush.Style = ko::bsSolid;
    for (size_t i = 0; i < colors.size(); ++i) {
        canvas.Brush.Color = colors[i];
        const int32_t at = int32_t(i);
        canvas.fillRect(vertical ? Rect(rect.Left, rect.Top + at, rect.Right, rect.Top + at + 1)
                                 : Rect(rect.Left + at, rect.Top, rect.Left + at + 1, rect.Bottom));
    }
}

namespace {

void frameCell(ko::TCanvas& canvas, const TRect& cell, bool highlighted) {
    // An unlit cell gets its frame in the window colour, which also wipes the dark frame of an
    // earlier highlight. Pen and brush are set in full because the canvas keeps its state from one
    // cell to the next.
    canvas.Pen.Color = highlighted ? clWindowText : clWindow;
    canvas.Pen.Width = 1;
    canvas.Pen.Mode = ko::pmCopy;
    canvas.Brush.Style = ko::bsSolid;
    canvas.Brush.Color = clWindow;
    canvas.rectangle(cell.Left, cell.Top, cell.Right, cell.Bottom);
}

}  // namespace

void paintProtocolCell(ko::TCanvas& canvas, const TSelector& selector, int32_t row, const TRect& cell) {
    // Also guards the index below: a row without a protocol paints nothing.
    if (!selector.canSelectProtocol(row)) return;
    const TProtocol& p = selector.protocols()[size_t(row)];
    const bool lit = selector.highlighted(TSelector::PROTOCOLS, 0, row);
    frameCell(canvas, cell, lit);
    const TRect g = Rect(cell.Left + 3, cell.Top + 3, cell.Right - 3, cell.Bottom - 3);
    fillGradient(canvas, g, lit ? highlightProtocol(p.topColor) : p.topColor,
                 lit ? highlightProtocol(p.bottomColor) : p.bottomColor, true);
    canvas.Font.Height = kProtocolFontPixels;
    canvas.Font.Color = clWindowText;
    // A clear brush lets the gradient show behind the letters. It is set back to solid at the end
    // for whatever is filled next.
    canvas.Brush.Style = ko::bsClear;
    const int32_t w = canvas.textWidth(p.caption), h = canvas.textHeight(p.caption);
    // Centres the caption: 40 pixels of text in a width of 100 start 30 from the left. A caption
    // wider than the area sticks out equally on both sides.
    canvas.textOut(g.Left + (g.Width() - w) / 2, g.Top + (g.Height() - h) / 2, p.caption);
    canvas.Brush.Style = ko::bsSolid;
}

// Paints the frame and gradient only; the picture and caption are left to the caller, who gets the
// wizard's index and the two rects for them. For an empty cell it returns -1 and leaves both rects
// untouched.
int paintTileCell(ko::TCanvas& canvas, const TSelector& selector, int32_t column, int32_t row, const TRect& cell,
                  int32_t fontHeight, TRect& area, TRect& captionClip) {
    const int i = selector.findWizard(column, row);
    if (i == -1) return -1;
    const TWizard& w = selector.wizards()[size_t(i)];
    const bool lit = selector.highlighted(TSelector::WIZARDS, column, row);
    frameCell(canvas, cell, lit);
    // A font height may be negative, so its size is used. With -11 the gradient ends 17 pixels
    // above the cell's bottom, and the caption may use the lowest 34, which reaches 17 pixels into
    // the gradient.
    const int32_t f = fontHeight < 0 ? -fontHeight : fontHeight;
    area = Rect(cell.Left + 3, cell.Top + 3, cell.Right - 3, cell.Bottom - (f + 6));
    fillGradient(canvas, area, lit ? highlightTile(w.topColor) : w.topColor,
                 lit ? highlightTile(w.bottomColor) : w.bottomColor, true);
    captionClip = Rect(cell.Left, cell.Bottom - 2 * f - 12, cell.Right, cell.Bottom);
    return i;
}

TSelector::TSelector(std::string programDir, TWzdUi* ui, std::function<void(const std::string&)> output)
    : m_dir(std::move(programDir)), m_ui(ui), m_output(std::move(output)) {
    // Only a default. The loader is first called from parseCommandLine(), so one assigned between
    // construction and that call is used for the pictures.
    pictureLoader = isBitmapFile;
}

void TSelector::parseCommandLine(const std::vector<std::string>& args) {
    // Reading stops at the first empty argument. Words other than -v are passed over, the last -v
    // wins, and a -v with nothing after it makes the id empty.
    for (size_t i = 0; i < args.size() && !args[i].empty(); ++i) {
        if (args[i] == "-v") {
            ++i;
            m_deviceId = i < args.size() ? args[i] : std::string();
            if (i >= args.size()) break;
        }
    }
    // Loading happens even without -v, with the id as it stands. The loaders append, so a second
    // call would list every entry twice.
    loadProtocols();
    loadWizards();
}

void TSelector::loadProtocols() {
    auto add = [&](const ko::TXmlNode& node) {
        TProtocol p;
        p.caption = node.attributes()["caption"]->asString();
        p.file = ko::joinPath(m_dir, "protocols/" + slashes(node.attributes()["file"]->asString()));
        m_protocols.push_back(p);
    };
    if (!readDeviceEntries(ko::joinPath(m_dir, "config/protocols.xml"), m_deviceId, "PROTOCOL", add)) {
        ko::logPrintf("Error -> load protocols from xml\n");
        // A broken list file leaves no protocols at all, not the part read before the error; the
        // wizards are still loaded.
        m_protocols.clear();
    }
}

void TSelector::loadWizards() {
    const std::string folder = ko::joinPath(m_dir, "wizards") + "/";
    int n = 0;
    auto add = [&](const ko::TXmlNode& node) {
        const std::string file = node.attributes()["file"]->asString();
        const std::string image = node.attributes()["image"]->asString();
        const std::string caption = node.attributes()["caption"]->asString();
        // Fills rows of three in file order: the fifth entry has n = 4 and lands in column 1, row
        // 1.
        addWizard(folder + slashes(file), folder + slashes(image), n % 3, n / 3, caption, rgb(0, 144, 75),
                  rgb(255, 255, 255));
        ++n;
    };
    if (!readDeviceEntries(ko::joinPath(m_dir, "config/wizards.xml"), m_deviceId, "WIZARD", add)) {
        ko::logPrintf("Error -> load wizards from xml\n");
        m_wizards.clear();
    }
}

void TSelector::addWizard(const std::string& file, const std::string& picture, int32_t column, int32_t row,
                          const std::string& caption, uint32_t topColor, uint32_t bottomColor) {
    if (column > m_maxColumn) m_maxColumn = column;
    if (row > m_maxRow) m_maxRow = row;
    TWizard w;
    w.file = file;
    w.picture = picture;
    w.column = column;
    w.row = row;
    w.caption = caption;
    w.topColor = topColor;
    w.bottomColor = bottomColor;
    try {
        // The picture is tested once, here. A missing loader, a false result and an exception are
        // treated alike.
        w.pictureLoaded = pictureLoader && pictureLoader(picture);
    } catch (const std::exception&) {
        w.pictureLoaded = false;
    }
    // The wizard stays in the list and can still be run; only its caption is replaced by the
    // message.
    if (!w.pictureLoaded) w.caption = "Unable to display bitmap";
    m_wizards.push_back(w);
}

int TSelector::findWizard(int32_t column, int32_t row) const {
    // Searches from the end, so of two wizards placed in one cell the one added last is found.
    for (int i = int(m_wizards.size()) - 1; i >= 0; --i)
        if (m_wizards[size_t(i)].column == column && m_wizards[size_t(i)].row == row) return i;
    return -1;
}

bool TSelector::highlighted(Grid grid, int32_t column, int32_t row) const {
    if (grid != m_active || grid == NONE) return false;
    // Protocols form a single column, so the column passed in does not matter for them.
    if (grid == PROTOCOLS) return row == m_protocolRow;
    return column == m_wizardColumn && row == m_wizardRow;
}

void TSelector::write(const std::string& bytes) {
    if (m_output) {
        m_output(bytes);
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // Flushed at once, so that a process reading the pipe gets the bytes without waiting for this
    // one to exit.
    std::fflush(stdout);
}

// Returns whether the selector is closed, so false means that it stays open for another choice. An
// exception from a wizard or file passes to the caller before anything is written or closed, and
// the user can choose again.
bool TSelector::ok() {
    if (m_closed) return true;
    if (m_active == WIZARDS) {
        const int i = findWizard(m_wizardColumn, m_wizardRow);
        if (i == -1) return false;
        // The steps depend on each other: the dialog needs the parsed variables, and the text is
        // generated from the values confirmed in it. The file lives only for this call.
        TWzdFile wizard(m_wizards[size_t(i)].file, m_ui);
        wizard.parse();
        wizard.createDialog();
        // The form may have been closed meanwhile (the window closed from
        // outside while the wizard was up): nothing follows the byte 0.
        if (!wizard.execute() || m_closed) return m_closed;
        wizard.generate();
        // The text must go out before close(), whose zero byte marks the end of the output.
        write(wizard.outputText());
        m_result = 1;
        close();
        return true;
    }
    if (m_active == PROTOCOLS) {
        if (!canSelectProtocol(m_protocolRow)) return false;
        const std::string& path = m_protocols[size_t(m_protocolRow)].file;
        ko::TFStream in;
        try {
            in.open(path.c_str(), "r");
        } catch (const Exception& e) {
            // the program's own text names no mode; the system's reason follows
            const std::string reason = ko::openFailureReason(e.Message);
            // Replaces the stream's message by one with the path and, where it can be extracted,
            // the system's reason after a colon.
            throw Exception("TFStream::open -> Cannot open file '" + path + "'" +
                            (reason.empty() ? "" : ": " + reason));
        }
        std::string text;
        char buf[4096];
        int32_t n;
        while ((n = in.read(buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        // Written in one piece after the whole file has been read, so a read that throws leaves no
        // partial text in the output.
        write(text);
        m_result = 2;
        close();
        in.close();
        return true;
    }
    return false;
}

void TSelector::cancel() {
    // Reaches the parent process as exit status 255.
    m_result = -1;
    close();
}

void TSelector::close() {
    if (m_closed) return;
    // Set before writing, so that a close() arriving from within the output function returns at
    // once and the zero byte is written only once.
    m_closed = true;
    write(std::string(1, '\0'));
}

// The log is opened before the synchronisation setup, which leaves its line "init synchronize"
// there. ExitApplication() takes the steps back in reverse order.
void InitApplication() {
    ko::setNumericLocale();
    ko::logOpen(ko::genLogPath().c_str());
    ko::initSynchronize();
    ko::initThreads();
}

// Threads are stopped and freed while the synchronisation objects still exist, and the log closes
// last so that it can still take "done synchronize".
void ExitApplication() {
    ko::stopThreads();
    ko::freeThreads();
    ko::doneSynchronize();
    ko::logClose();
}

// Keeps the low eight bits, which is what a parent process sees: -1 becomes 255, while 1 and 2
// stay as they are.
int exitStatus(int result) { return result & 0xff; }
