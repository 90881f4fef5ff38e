// Areas of interest: a named set of image pixels kept as horizontal runs
// ("lines": a row and the first and last column of consecutive pixels) with
// a centre for its label and a pixel count. Areas are built from byte masks
// and label images, written back into masks, painted on image views and
// stored in experiment archives. `ko::TMaskArea` is the older per-pixel form
// (a byte mask with a name) that archives may still hold.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/canvas.h"
#include "base/matrix.h"
#include "base/stream.h"

namespace ko {

// One run of an area; last is inclusive.
struct TAreaLine {
    int32_t row = 0;
    int32_t first = 0;
    int32_t last = 0;
    bool operator==(const TAreaLine&) const = default;
};

class TArea : public TPersist, public TStorable {
public:
    TArea() = default;
    // Lines, pixel count, name and centre; the tag starts at 0.
    TArea(const TArea& other);
    explicit TArea(const TByteMatrix& mask);
    TArea(const TIntMatrix& labels, int32_t label);
    TArea& operator=(const TArea& other);
    ~TArea() override = default;

    // A byte matrix (a mask area included) is turned into runs and takes
    // the centre of those runs, and a mask area's name; another area is
    // copied except for its tag. Anything else is refused.
    void assign(const TPersist& source) override;
    // Into a byte matrix: sets the area's cells to 1 and leaves the others.
    // Any other target assigns this area.
    void assignTo(TPersist& target) const override;
    TBase* clone() const override { return new TArea(*this); }
    void save(TStream& stream) const override;
    void load(TStream& stream) override;

    // Replace the runs (non-zero bytes / elements equal to the label are
    // inside), then count the pixels. Neither moves the centre.
    void fromMask(const TByteMatrix& mask);
    void fromLabels(const TIntMatrix& labels, int32_t label);
    // Runs found elsewhere (in row order, as a scan would find them), e.g.
    // by one pass over a label image that builds many areas at once.
    void setLines(std::vector<TAreaLine> lines);
    void countPixels();
    // The mean of the runs' middles and rows, each run counting once.
    void calcCenter();

    TPoint getCenter() const { return m_center; }
    void setCenter(TPoint center) { m_center = center; }
    int32_t lineCount() const { return int32_t(m_lines.size()); }
    // No range test.
    TAreaLine getLine(int32_t i) const { return m_lines[size_t(i)]; }
    const std::vector<TAreaLine>& lines() const { return m_lines; }
    // Calls f with every run in stored order, as a TAreaLine or as (row, first, last).
    template <class F>
    void forEachLine(F&& f) const {
        for (const TAreaLine& line : m_lines) {
            if constexpr (std::is_invocable_v<F&, const TAreaLine&>)
                f(line);
            else
                f(line.row, line.first, line.last);
        }
    }

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    int32_t pixelCount() const { return m_pixelCount; }
    int32_t tag() const { return m_tag; }
    void setTag(int32_t tag) { m_tag = tag; }

    // Drawing on an image view; an image point (px, py) lies at
    // (trunc(px * xRatio * zoom * 0.01), trunc(py * yRatio * zoom * 0.01)).
    // The name as white text on blue beside a blue arrow head at the centre.
    void paintNameAt(TCanvas& canvas, float xRatio, float yRatio, int32_t zoom) const;
    // The name, and the second text under it.
    void paintLabel(TCanvas& canvas, float xRatio, float yRatio, int32_t zoom, const std::string& text) const;
    // In red: both ends of every run and the top and bottom pixel of every column.
    void paintOutline(TCanvas& canvas, float xRatio, float yRatio, int32_t zoom) const;

private:
    template <class M, class Inside>
    void scan(const M& matrix, Inside inside);
    // Draws the arrow head and the name; answers the text height.
    int32_t paintName(TCanvas& canvas, int32_t x, int32_t y) const;

    std::vector<TAreaLine> m_lines;
    TPoint m_center;
    std::string m_name;
    int32_t m_pixelCount = 0;
    int32_t m_tag = 0;
};

// Writes one value into the cells of an integer matrix along an area's runs
// (the parts of runs outside the matrix are left out). Use with forEachLine.
class TFillLines {
public:
    TFillLines(TIntMatrix& target, int32_t value) : m_target(target), m_value(value) {}
    void operator()(const TAreaLine& line) const;

private:
    TIntMatrix& m_target;
    int32_t m_value;
};

class TMaskArea : public TByteMatrix {
public:
    TMaskArea() = default;
    TMaskArea(const TMaskArea& other) = default;
    // The bytes are not cleared.
    TMaskArea(int32_t width, int32_t height) : TByteMatrix(width, height) {}
    TMaskArea& operator=(const TMaskArea& other) = default;
    ~TMaskArea() override = default;

    void save(TStream& stream) const override;
    void load(TStream& stream) override;
    TBase* clone() const override { return new TMaskArea(*this); }
    // A mask area gives its matrix and name, another byte matrix its matrix only.
    void assign(const TPersist& source) override;

    std::string getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

private:
    std::string m_name;
};

// Register "TArea" and "TMaskArea" with the class factories.
void registerAreaClasses();
void registerMaskAreaClasses();

}  // namespace ko
