// The program's selector: the device's ready-made protocols (one row each)
// and wizard tiles (three a row), which cells can be chosen, and what OK,
// Cancel and the close write to standard output. The Qt form draws this
// state and forwards its events here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/geometry.h"

class TWzdUi;

namespace ko {
class TCanvas;
}  // namespace ko

// Colours as 0x00BBGGRR, as the class library held them.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
constexpr uint32_t redOf(uint32_t c) { return c & 0xff; }
constexpr uint32_t greenOf(uint32_t c) { return (c >> 8) & 0xff; }
constexpr uint32_t blueOf(uint32_t c) { return (c >> 16) & 0xff; }

// The highlighted cell of the active grid: a protocol row's colours get full
// blue, a tile's full green.
constexpr uint32_t highlightProtocol(uint32_t c) { return c | 0xff0000; }
constexpr uint32_t highlightTile(uint32_t c) { return c | 0x00ff00; }

struct TProtocol {
    std::string caption;
    std::string file;
    uint32_t topColor = rgb(0, 64, 128);
    uint32_t bottomColor = rgb(255, 255, 255);
};

struct TWizard {
    std::string file;
    std::string picture;  // path of the picture file
    int32_t column = 0, row = 0;
    std::string caption;
    uint32_t topColor = rgb(0, 144, 75);
    uint32_t bottomColor = rgb(255, 255, 255);
    bool pictureLoaded = false;
};

// The colours of the lines a gradient over n lines paints: n - 1 lines (none
// when n < 2), line i weighted (s - i) : i between the colours, s = n - 1.
std::vector<uint32_t> gradientColors(uint32_t first, uint32_t second, int32_t lines);
// Paints those lines: rows from the top when `vertical`, else columns from
// the left. The last row (column) keeps what was there.
void fillGradient(ko::TCanvas& canvas, const TRect& rect, uint32_t first, uint32_t second, bool vertical);

class TSelector {
public:
    enum Grid { NONE, PROTOCOLS, WIZARDS };

    // `programDir` holds "config", "protocols" and "wizards". `ui` builds the
    // wizard dialogs. `output` receives the bytes meant for standard output
    // (default: standard output itself).
    explicit TSelector(std::string programDir, TWzdUi* ui = nullptr,
                       std::function<void(const std::string&)> output = nullptr);

    // The arguments after the program name; only "-v <device id>" is used.
    void parseCommandLine(const std::vector<std::string>& args);
    void loadProtocols();
    void loadWizards();
    void addWizard(const std::string& file, const std::string& picture, int32_t column, int32_t row,
                   const std::string& caption, uint32_t topColor, uint32_t bottomColor);
    // Searches from the last tile; -1 when none lies at that cell.
    int findWizard(int32_t column, int32_t row) const;

    // Which cells the grids let the user choose.
    bool canSelectProtocol(int32_t row) const { return row >= 0 && row < int32_t(m_protocols.size()); }
    bool canSelectWizard(int32_t column, int32_t row) const { return findWizard(column, row) != -1; }
    // A click or double click on a grid: that grid becomes the active one.
    void activate(Grid grid) { m_active = grid; }
    // The grids' current cells (set when the grid accepts a selection).
    void setProtocolRow(int32_t row) { m_protocolRow = row; }
    void setWizardCell(int32_t column, int32_t row) {
        m_wizardColumn = column;
        m_wizardRow = row;
    }
    bool highlighted(Grid grid, int32_t column, int32_t row) const;
    int32_t wizardColumns() const { return m_maxColumn + 1; }
    int32_t wizardRows() const { return m_maxRow + 1; }
    int32_t protocolRows() const { return m_protocols.empty() ? 1 : int32_t(m_protocols.size()); }

    // The OK action; true when the form closed. Errors (a protocol file that
    // cannot be opened, wizard errors) are thrown to the caller, which shows
    // them; nothing is written then and the selector stays open.
    bool ok();
    void cancel();
    // Every close of the form: one byte 0, once.
    void close();

    const std::string& deviceId() const { return m_deviceId; }
    int result() const { return m_result; }
    bool closed() const { return m_closed; }
    Grid activeGrid() const { return m_active; }
    const std::vector<TProtocol>& protocols() const { return m_protocols; }
    const std::vector<TWizard>& wizards() const { return m_wizards; }
    int32_t maxColumn() const { return m_maxColumn; }
    int32_t maxRow() const { return m_maxRow; }

    // Loads a tile's picture; false when it cannot be shown. The default
    // accepts a readable Windows bitmap file.
    std::function<bool(const std::string&)> pictureLoader;

private:
    void write(const std::string& bytes);

    std::string m_dir;
    TWzdUi* m_ui;
    std::function<void(const std::string&)> m_output;
    std::vector<TProtocol> m_protocols;
    std::vector<TWizard> m_wizards;
    int32_t m_maxColumn = 0, m_maxRow = 0;
    Grid m_active = NONE;
    int32_t m_protocolRow = 0;
    int32_t m_wizardColumn = 0, m_wizardRow = 0;
    std::string m_deviceId;
    int m_result = -1;
    bool m_closed = false;
};

// The grids' cells. The window colour fills a cell that holds an entry and
// frames it, the window-text colour frames the highlighted one; an empty
// cell is left alone.
constexpr uint32_t clWindow = rgb(255, 255, 255);
constexpr uint32_t clWindowText = rgb(0, 0, 0);
// Protocol captions are 12 points: 16 pixels on a 96 dpi screen.
constexpr int32_t kProtocolFontPixels = 16;

// A protocol row: frame, gradient 3 pixels inside it, the caption centred.
void paintProtocolCell(ko::TCanvas& canvas, const TSelector& selector, int32_t row, const TRect& cell);
// A tile's frame and gradient; `fontHeight` is the grid font's height in
// pixels. Gives the tile's index, or -1 for an empty cell (nothing painted);
// `area` receives the gradient area, which the picture covers, and
// `captionClip` the strip the caption is clipped to (the caption's top-left
// corner is 3 pixels right of the cell's left and fontHeight + 6 above its
// bottom).
int paintTileCell(ko::TCanvas& canvas, const TSelector& selector, int32_t column, int32_t row, const TRect& cell,
                  int32_t fontHeight, TRect& area, TRect& captionClip);

// Start and exit of the program: numbers with '.', the log "gen.log" (in the
// current folder, else the per-user log folder), main-thread execution and
// the thread pool; the exit in reverse order.
void InitApplication();
void ExitApplication();
// The process's exit status for a result (-1 becomes 255).
int exitStatus(int result);
