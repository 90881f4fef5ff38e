// What the Result page shows and decides, without its widgets: the visible
// pictures with their thumbnails, the tables' titles and cells, the current
// picture and how the view paints it in the three display modes with its
// value range, the histogram, and the overlay of area outlines and numbers.
// The page widget (TAnalyseTab, app/gui/) owns one, gives it the view and
// the palette bar, and copies its answers onto the controls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/analysis/analyse_render.h"
#include "app/analysis/numeric_cells.h"
#include "app/live/fr_palette.h"
#include "app/live/fr_view.h"
#include "base/canvas.h"
#include "base/matrix.h"
#include "imaging/histogram.h"

namespace verdilux {

class TExpData;

class TAnalysePage {
public:
    TAnalysePage(TExpData& doc, TFrView& view, TFrPalette& palette);
    TAnalysePage(const TAnalysePage&) = delete;
    TAnalysePage& operator=(const TAnalysePage&) = delete;

    // The switches the page reads from its controls and settings.
    int32_t mode = dmByPixel;          // "Display Mode"
    bool groupColor = false;           // "Group Color"
    bool showNumber = true;            // "Show Number"
    bool selectOnly = true;            // "Select Only" of the histogram
    int32_t intervals = 256;           // "Number of Intervals"
    bool showOnlySelect = false;       // "cfg.analyse.show-only-select"
    bool optimalRange = true;          // "cfg.analyse.optimal-range"
    bool standardDeviation = false;    // "cfg.analyse.standard-deviation"
    bool sizeCalibration = false;      // "cfg.experiment.size-calibration"

    // The area selection (the area curves' visible flags); an area without
    // an entry is not selected. Rebuilt by refresh: every area selected.
    std::vector<bool> areaSelected;

    // Rebuilds everything from the document: the visible pictures and
    // thumbnails, the tables, the ranges, the selection, and shows the
    // first picture (none without pictures).
    void refresh();
    // The visible pictures and the thumbnails of them and of the label map.
    void buildThumbnails();
    // The range settings back to zero (one per picture, one per group).
    void buildTables();

    const std::vector<int32_t>& visiblePictures() const { return m_visible; }
    const std::vector<ko::TFloatMatrix>& thumbnails() const { return m_thumbnails; }
    const ko::TIntMatrix& labelThumbnail() const { return m_labelThumbnail; }
    int32_t thumbnailRows() const;

    // Titles of "Numeric" and " Numeric Avg": "", the size title, the
    // visible pictures' names.
    std::vector<std::string> tableTitles() const;
    // Rows: the areas + 1 (row 0 the titles).
    int32_t tableRows() const;
    // A cell of row >= 1 (area row - 1); empty for an area not selected.
    std::string tableCell(int32_t column, int32_t row, bool average) const;

    // Thumbnail k as the grid shows it: grey (or black) with the areas in
    // the mode's colours over all areas, selected or not; the range is the
    // picture's or its group's, or the manual one. Grey alone without a
    // palette.
    void renderThumbnail(int32_t k, TBitmap24& out);
    // The caption of thumbnail k: its name and colours (its group's with
    // "Group Color").
    std::string thumbnailCaption(int32_t k) const;
    TCaptionColors thumbnailCaptionColors(int32_t k) const;

    // The thumbnail cell clicked: the last picture for a cell behind it;
    // the picture becomes current and the view is redrawn. False when
    // there is no picture.
    bool selectCell(int32_t row, int32_t column);
    int32_t currentCell() const { return m_cell; }
    int32_t currentPictureNumber() const;
    const ko::TFloatMatrix* currentPicture() const { return m_current; }

    // The view's draw handler: the background, the histogram and the mode's
    // colours into the view's bitmap; the palette bar gets the range.
    void drawPicture();
    // The same into another view and bar ("Save Image" shows the picture
    // in its own window), with that bar's palette.
    void drawPictureInto(TFrView& view, TFrPalette& bar);
    // The outlines of the selected areas and, with "Show Number", their
    // values, drawn over the view.
    void paintOverlay(ko::TCanvas& canvas) const;
    // The histogram of the current picture (over the selected areas with
    // "Select Only").
    void updateHistogram();
    const ko::THistogram& histogram() const { return m_histogram; }
    bool histogramFound() const { return m_histogramFound; }

    // The range settings of the current cell's picture or its group.
    TColorDescription& currentRanges();
    // The area under picture pixel (x, y) by the label map; -1 outside the
    // areas, outside the map or without one.
    int32_t areaAt(int32_t x, int32_t y) const;
    // Status panel 2 for the pointer over picture pixel (x, y): the
    // read-out of the current picture over the area there, or the empty
    // text outside the areas. False (the panel stays as it is) outside the
    // picture, without areas or label map, or without a current picture.
    bool pointerText(int32_t x, int32_t y, std::string& text) const;

    // "Manual Color" switched for the display mode: the current record's
    // (the group's with "Group Color" and a group, else the picture's)
    // manual flag; switched on, it takes the edits' values as its range.
    // "Max" / "Min" confirmed (Enter, or leaving the edit): the record's
    // maximum / minimum, the manual flag as it is. Each changes nothing and
    // answers false without a current picture.
    bool setManual(bool on, float editMin, float editMax);
    bool setRangeMax(float value);
    bool setRangeMin(float value);
    // What the last drawing found: the "Limit" labels, the edits, the
    // colours of the areas (their curves take them).
    const TRangeStep& lastRange() const { return m_range; }
    const std::vector<ko::RGB_PIXEL>& areaColors() const { return m_areaColors; }
    // "Color by Object" when "Color By Avg" fell back to the means.
    const std::string& modePanelText() const { return m_modePanel; }

private:
    std::vector<const ko::TArea*> areas() const;
    TColorDescription::TMode* currentMode();

    TExpData& m_doc;
    TFrView& m_view;
    TFrPalette& m_palette;
    std::vector<int32_t> m_visible;
    std::vector<ko::TFloatMatrix> m_thumbnails;
    ko::TIntMatrix m_labelThumbnail;
    std::vector<TColorDescription> m_pictureRanges;
    std::map<int32_t, TColorDescription> m_groupRanges;
    TColorDescription m_noRanges;  // without a current picture
    int32_t m_cell = -1;
    const ko::TFloatMatrix* m_current = nullptr;
    ko::THistogram m_histogram;
    bool m_histogramFound = false;
    TRangeStep m_range;
    std::vector<ko::RGB_PIXEL> m_areaColors;
    std::string m_modePanel;
};

}  // namespace verdilux
