/*
 * Turns the measurement document into what an analysis page displays and answers what the page
 * asks about it. refresh rebuilds the list of visible pictures, then the range records sized from
 * it, then the selection, and finally picks the first cell, whose redraw needs all three. A redraw
 * comes back through the view's handler to drawPictureInto, which paints the background, takes the
 * histogram, settles the value range and colours the areas. Thumbnails go through a similar range
 * and colour choice of their own, over all areas. The current cell, the mode and the selection are
 * shared state that the setters, tables and overlay read too.
 */
#include "app/analysis/analyse_page.h"

#include <algorithm>

#include "app/analysis/numeric_cells.h"
#include "app/analysis/page_rules.h"
#include "experiment/exp_data.h"
#include "processing/image_export.h"

namespace verdilux {

TAnalysePage::TAnalysePage(TExpData& doc, TFrView& view, TFrPalette& palette)
    : m_doc(doc), m_view(view), m_palette(palette) {
    m_view.palette = &m_palette;
    m_palette.view = &m_view;
    // The handlers capture this, so the page must stay at one address and outlive any call the
    // view or the palette makes to them.
    m_view.onDraw = [this](const TFrSender&) { drawPicture(); };
    m_palette.onChange = [this](const TFrSender&) { drawPicture(); };
    m_view.onPaintOverlay = [this](ko::TCanvas& canvas) { paintOverlay(canvas); };
}

void TAnalysePage::refresh() {
    ko::CAMERA_RESOLUTION resolution;
    if (m_doc.getResolution) m_doc.getResolution(resolution);
    m_view.setResolution(resolution);
    // The current picture is a bare pointer into the document's matrices. It is dropped before the
    // rebuild, so nothing drawn meanwhile can read a matrix the document no longer holds.
    m_current = nullptr;
    m_cell = -1;
    m_view.clear();
    buildThumbnails();
    buildTables();
    // One entry per area, set before selectCell because painting reads the selection. The max
    // keeps a negative count from turning into a huge size_t.
    areaSelected.assign(size_t(std::max(0, m_doc.Areas.count())), true);
    m_histogram = ko::THistogram();
    m_histogramFound = false;
    if (!m_visible.empty()) selectCell(0, 0);
}

void TAnalysePage::buildThumbnails() {
    // m_visible maps a thumbnail position to a document picture number. With pictures 0, 1 and 2
    // and number 1 hidden it holds {0, 2}, so thumbnail 1 is picture 2. Code holding a position
    // must go through this list before asking the document.
    m_visible.clear();
    for (int32_t k = 0; k < m_doc.Pictures.count(); ++k)
        if (m_doc.Pictures.isVisible(k)) m_visible.push_back(k);
    m_thumbnails.assign(m_visible.size(), ko::TFloatMatrix());
    for (size_t i = 0; i < m_visible.size(); ++i) {
        const ko::TFloatMatrix* picture = m_doc.Pictures.getMatrixPtr(m_visible[i]);
        // A picture without a matrix is sampled as an empty one, which keeps thumbnail positions
        // in step with m_visible.
        sampleThumbnail(picture ? *picture : ko::TFloatMatrix(), m_thumbnails[i]);
    }
    const ko::TIntMatrix* labels = m_doc.Areas.getLabelMap();
    sampleLabels(labels ? *labels : ko::TIntMatrix(), m_labelThumbnail);
}

void TAnalysePage::buildTables() {
    // Sized from m_visible, so this has to run after buildThumbnails. Picture records are indexed
    // by thumbnail position, group records by group id.
    m_pictureRanges.assign(m_visible.size(), TColorDescription());
    m_groupRanges.clear();
    for (int32_t e = 0; e < m_doc.Pictures.getGroupCount(); ++e)
        m_groupRanges[m_doc.Pictures.getGroupId(e)] = TColorDescription();
}

int32_t TAnalysePage::thumbnailRows() const { return verdilux::thumbnailRows(int32_t(m_visible.size())); }

std::vector<std::string> TAnalysePage::tableTitles() const {
    std::vector<std::string> titles = {"", sizeTitle(sizeScale(m_doc.PixelPS.getPixelSize(), sizeCalibration))};
    // The picture columns follow two fixed ones, so column c belongs to m_visible[c - 2];
    // tableCell relies on the same offset.
    for (int32_t k : m_visible) titles.push_back(m_doc.Pictures.getName(k));
    return titles;
}

int32_t TAnalysePage::tableRows() const { return m_doc.Areas.count() + 1; }

std::string TAnalysePage::tableCell(int32_t column, int32_t row, bool average) const {
    const int32_t a = row - 1;
    // Row 1 is area 0. The title row, rows past the last area and areas with no selection entry
    // all give an empty cell.
    if (row < 1 || a >= m_doc.Areas.count() || size_t(a) >= areaSelected.size() || !areaSelected[size_t(a)])
        return {};
    if (column == 0) return areaNameCell(m_doc.Areas.getName(a), row);
    const double scale = sizeScale(m_doc.PixelPS.getPixelSize(), sizeCalibration);
    if (column == 1) return sizeCell(m_doc.Areas.getPixelCount(a), scale);
    if (column < 2 || size_t(column - 2) >= m_visible.size()) return {};
    const int32_t p = m_visible[size_t(column - 2)];
    const ko::TAreaResult r = m_doc.Pictures.getAreaResult(p, a);
    const int32_t d = m_doc.Pictures.getAccuracy(p);
    return average ? avgNumericCell(r, d) : numericCell(r, d, standardDeviation);
}

// Paints the grey or black background first, then finds the range, then lays colours over the
// labelled pixels. An index outside the visible pictures gives a bare bitmap of thumbnail size.
void TAnalysePage::renderThumbnail(int32_t k, TBitmap24& out) {
    if (k < 0 || size_t(k) >= m_visible.size()) {
        out.setSize(kThumbnailSize, kThumbnailSize);
        return;
    }
    paintBackground(m_thumbnails[size_t(k)], showOnlySelect, out);
    const int32_t p = m_visible[size_t(k)];
    const int32_t g = m_doc.Pictures.getGroup(p);
    const int32_t n = m_doc.Areas.count();
    const int32_t m = std::clamp(mode, 0, 2);
    // The limits start inverted so that the first value compared replaces both.
    float min = 3.4028235e+38f;
    float max = -3.4028235e+38f;
    const bool group = groupColor && g >= 0;
    // Records are added here if the list is shorter than m_visible, so the index below is valid.
    // Looking up a group that has no record creates one at zero with manual off.
    if (m_pictureRanges.size() < m_visible.size()) m_pictureRanges.resize(m_visible.size());
    const TColorDescription& settings = group ? m_groupRanges[g] : m_pictureRanges[size_t(k)];
    if (settings.modes[size_t(m)].manual) {
        min = settings.modes[size_t(m)].min;
        max = settings.modes[size_t(m)].max;
    } else if (!group) {
        // With the optimal range the document supplies the picture's range directly. Otherwise it
        // is gathered from the area results: the areas' own minima and maxima by pixel, the mean
        // or average in the other modes.
        if (m == dmByPixel && optimalRange) {
            m_doc.Pictures.getRange(p, min, max);
        } else {
            for (int32_t i = 0; i < n; ++i) {
                const ko::TAreaResult r = m_doc.Pictures.getAreaResult(p, i);
                const float lo = m == dmByPixel ? r.min : m == dmByObject ? r.mean : r.average;
                const float hi = m == dmByPixel ? r.max : lo;
                min = std::min(min, lo);
                max = std::max(max, hi);
            }
        }
    } else if (m == dmByPixel) {
        if (optimalRange)
            m_doc.Pictures.getGroupValueRange(g, min, max);
        else
            m_doc.Pictures.getGroupRange(g, min, max);
    } else if (m == dmByObject) {
        m_doc.Pictures.getGroupRange2(g, min, max);
    } else {
        m_doc.Pictures.getGroupAvgRange(g, min, max);
    }
    const ko::TPalette* palette = m_palette.selectedPalette();
    // Without a palette the background painted above is the finished thumbnail.
    if (!palette) return;
    if (m == dmByPixel) {
        renderByPalette(out, m_thumbnails[size_t(k)], m_labelThumbnail, min, max, colorTable(*palette));
        return;
    }
    std::vector<ko::RGB_PIXEL> colors;
    for (int32_t i = 0; i < n; ++i) {
        const ko::TAreaResult r = m_doc.Pictures.getAreaResult(p, i);
        float v = m == dmByObject ? r.mean : r.average;
        // std::clamp requires its lower bound not to exceed the upper one, hence the inner max. A
        // range of 0 to 2 puts 0.5 at palette position 0.25, and a range without width puts
        // everything at 0 instead of dividing by zero.
        v = std::clamp(v, min, std::max(min, max));
        colors.push_back(palette->colorAt(max == min ? 0.0f : (v - min) / (max - min)));
    }
    // The colours were pushed in area order, which is how label n finds its colour at n - 1.
    renderByObject(out, m_labelThumbnail, colors);
}

std::string TAnalysePage::thumbnailCaption(int32_t k) const {
    return k >= 0 && size_t(k) < m_visible.size() ? m_doc.Pictures.getName(m_visible[size_t(k)]) : std::string();
}

TCaptionColors TAnalysePage::thumbnailCaptionColors(int32_t k) const {
    if (!groupColor || k < 0 || size_t(k) >= m_visible.size()) return {};
    return groupCaptionColors(m_doc.Pictures.getGroup(m_visible[size_t(k)]));
}

bool TAnalysePage::selectCell(int32_t row, int32_t column) {
    const int32_t k = pictureCell(row, column, kThumbnailColumns, int32_t(m_visible.size()));
    if (k < 0) return false;
    m_cell = k;
    m_current = m_doc.Pictures.getMatrixPtr(m_visible[size_t(k)]);
    ko::CAMERA_RESOLUTION resolution;
    if (m_doc.getResolution) m_doc.getResolution(resolution);
    // The view gets the document's resolution before the redraw, so the picture and its overlay
    // are drawn with the new setting.
    m_view.setResolution(resolution);
    m_view.redraw();
    return true;
}

int32_t TAnalysePage::currentPictureNumber() const {
    return m_cell >= 0 && size_t(m_cell) < m_visible.size() ? m_visible[size_t(m_cell)] : -1;
}

// Gives a reference into the stored records, so writes through it persist. Don't keep it across
// refresh, which reassigns the picture records and clears the group map.
TColorDescription& TAnalysePage::currentRanges() {
    const int32_t p = currentPictureNumber();
    const int32_t g = p >= 0 ? m_doc.Pictures.getGroup(p) : -1;
    if (groupColor && g >= 0) return m_groupRanges[g];  // a missing group starts at zero
    if (m_pictureRanges.size() < m_visible.size()) m_pictureRanges.resize(m_visible.size());
    if (m_cell < 0 || size_t(m_cell) >= m_pictureRanges.size()) {
        // The spare record is reset on every such call, so a value written while no cell is
        // current cannot show up later.
        m_noRanges = TColorDescription();
        return m_noRanges;
    }
    return m_pictureRanges[size_t(m_cell)];
}

int32_t TAnalysePage::areaAt(int32_t x, int32_t y) const {
    const ko::TIntMatrix* labels = m_doc.Areas.getLabelMap();
    if (!labels || x < 0 || y < 0 || x >= labels->width() || y >= labels->height()) return -1;
    // The label map stores the area number plus one: label 3 is area 2, and label 0 becomes -1,
    // meaning no area.
    const int32_t a = *labels->at(x, y) - 1;
    return a >= 0 && a < m_doc.Areas.count() ? a : -1;
}

bool TAnalysePage::pointerText(int32_t x, int32_t y, std::string& text) const {
    const int32_t p = currentPictureNumber();
    if (!m_current || p < 0 || x < 0 || y < 0 || x >= m_current->width() || y >= m_current->height()) return false;
    if (m_doc.Areas.count() == 0 || !m_doc.Areas.getLabelMap()) return false;
    const int32_t a = areaAt(x, y);
    // Between areas the answer is true with an empty text, so the caller clears the panel; false
    // would leave the old text standing.
    if (a < 0) {
        text.clear();
        return true;
    }
    text = pointerReadout(m_doc.Pictures.getName(p), m_doc.Areas.getName(a), *m_current->at(x, y),
                          m_doc.Pictures.getAreaResult(p, a));
    return true;
}

TColorDescription::TMode* TAnalysePage::currentMode() {
    // A mode outside 0 to 2 is refused here, while the range code clamps it, so an edit cannot
    // land in another mode's record.
    if (!m_current || currentPictureNumber() < 0 || mode < 0 || mode > 2) return nullptr;
    return &currentRanges().modes[size_t(mode)];
}

bool TAnalysePage::setManual(bool on, float editMin, float editMax) {
    TColorDescription::TMode* m = currentMode();
    if (!m) return false;
    // Switching off leaves the stored minimum and maximum in place. Like the two setters below,
    // this changes the record without redrawing, so a new range shows at the next drawing.
    m->manual = on;
    if (on) {
        m->max = editMax;
        m->min = editMin;
    }
    return true;
}

bool TAnalysePage::setRangeMax(float value) {
    TColorDescription::TMode* m = currentMode();
    if (!m) return false;
    m->max = value;
    return true;
}

bool TAnalysePage::setRangeMin(float value) {
    TColorDescription::TMode* m = currentMode();
    if (!m) return false;
    m->min = value;
    return true;
}

std::vector<const ko::TArea*> TAnalysePage::areas() const {
    std::vector<const ko::TArea*> out;
    // The pointers belong to the document. Their order is the area number, which the painters use
    // to match selection, values and colours.
    for (int32_t i = 0; i < m_doc.Areas.count(); ++i) out.push_back(m_doc.Areas.getArea(i));
    return out;
}

void TAnalysePage::updateHistogram() {
    if (!m_current) return;
    const int32_t n = std::clamp(intervals, 8, 4095);
    if (selectOnly) {
        // The selected areas' runs are written as 1 into a mask of the picture's size, so
        // overlapping areas count a pixel once.
        ko::TIntMatrix mask(m_current->width(), m_current->height());
        mask.fill(0);
        for (int32_t i = 0; i < m_doc.Areas.count(); ++i)
            if (size_t(i) < areaSelected.size() && areaSelected[size_t(i)])
                m_doc.Areas.getArea(i)->forEachLine(ko::TFillLines(mask, 1));
        // The masked computation reports whether it found anything, and that result decides if the
        // histogram may supply a range.
        m_histogramFound = m_histogram.compute(*m_current, mask, n);
    } else {
        m_histogram.compute(*m_current, n);
        m_histogramFound = true;
    }
}

void TAnalysePage::drawPicture() { drawPictureInto(m_view, m_palette); }

void TAnalysePage::drawPictureInto(TFrView& view, TFrPalette& bar) {
    m_modePanel.clear();
    if (!m_current) {
        view.clear();
        return;
    }
    view.setPanelText(2, "");
    // This sizes the view's bitmap to the picture and fills it. It must come before the area
    // painters, which draw over the bitmap and cut their runs to its size.
    paintBackground(*m_current, showOnlySelect, view.bitmap());
    // The histogram has to be current before the request is filled, since its range can become the
    // palette's range in the by-pixel mode.
    updateHistogram();

    TRangeRequest request;
    request.mode = mode;
    request.picture = currentPictureNumber();
    request.groupColor = groupColor;
    request.optimalRange = optimalRange;
    request.selected = areaSelected;
    request.settings = currentRanges();
    if (m_histogramFound && m_histogram.count() > 0) {
        request.haveHistogramRange = true;
        m_histogram.getRange(1.0f, request.histogramMin, request.histogramMax, 0, m_histogram.count());
    }
    const int32_t n = m_doc.Areas.count();
    m_range = rangeStep(m_doc.Pictures, n, request);
    bar.setRange(m_range.min, m_range.max);

    const ko::TPalette* palette = bar.selectedPalette();
    const std::vector<const ko::TArea*> all = areas();
    m_areaColors.clear();
    // Starts from what the range step found; averageOrMean can then set it for a single area, but
    // never clears it.
    bool fallback = m_range.fallback;
    if (mode == dmByPixel) {
        const std::vector<ko::RGB_PIXEL> table = palette ? colorTable(*palette) : std::vector<ko::RGB_PIXEL>();
        paintByPixel(view.bitmap(), *m_current, all, areaSelected, m_range.min, m_range.max, table);
    } else if (mode == dmByObject || mode == dmByAverage) {
        std::vector<float> values;
        // A value is stored for unselected areas too, because paintByObject looks values up by
        // area number.
        for (int32_t i = 0; i < n; ++i) {
            const ko::TAreaResult r = m_doc.Pictures.getAreaResult(request.picture, i);
            values.push_back(mode == dmByObject ? r.mean : averageOrMean(r, fallback));
        }
        m_areaColors = paintByObject(view.bitmap(), all, areaSelected, values, m_range.editMin, m_range.editMax,
                                     m_range.min, m_range.max, palette);
    }
    if (mode == dmByAverage && fallback) {
        m_modePanel = "Color by Object";
        view.setPanelText(2, m_modePanel);
    }
}

void TAnalysePage::paintOverlay(ko::TCanvas& canvas) const {
    if (m_visible.empty() || !m_current) return;
    // Outlines and labels are placed with the view's own ratios and zoom, so they follow the
    // picture when it is scaled.
    const TViewGeometry g = m_view.getGeometry();
    const int32_t p = currentPictureNumber();
    for (int32_t i = 0; i < m_doc.Areas.count(); ++i)
        if (size_t(i) < areaSelected.size() && areaSelected[size_t(i)])
            m_doc.Areas.getArea(i)->paintOutline(canvas, g.xRatio, g.yRatio, g.zoom);
    if (!showNumber) return;
    // The labels take a second pass, so an area's outline is never drawn over the number of one
    // before it.
    for (int32_t i = 0; i < m_doc.Areas.count(); ++i)
        if (size_t(i) < areaSelected.size() && areaSelected[size_t(i)])
            m_doc.Areas.getArea(i)->paintLabel(canvas, g.xRatio, g.yRatio, g.zoom,
                                               areaNumber(m_doc.Pictures.getAreaResult(p, i), mode == dmByAverage));
}

}  // namespace verdilux
