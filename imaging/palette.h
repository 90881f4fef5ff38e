// Palettes and false colour: a palette is a named table of colours; a
// false-colour palette computes its table from 2 to 10 key colours by linear
// interpolation; the palette list holds every palette of the installation
// and lives in one storable file, "colors" in the data folder's "config"
// folder. Image views take colour tables of the size they need (`generate`);
// palette bars are painted from the palette directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/list.h"
#include "base/stream.h"

namespace ko {

// One colour in the byte order of a 24-bit bitmap pixel: blue, green, red.
struct RGB_PIXEL {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;

    RGB_PIXEL() = default;
    RGB_PIXEL(uint8_t r, uint8_t g, uint8_t b) : blue(b), green(g), red(r) {}
    // From 0x00RRGGBB, the form the palette interface takes colours in.
    static RGB_PIXEL fromRgb(uint32_t rgb) { return RGB_PIXEL(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }
    // The class library's colour value 0x00BBGGRR.
    TColor toColor() const { return TColor(blue) * 65536 + TColor(green) * 256 + red; }
    bool operator==(const RGB_PIXEL&) const = default;
};
static_assert(sizeof(RGB_PIXEL) == 3, "a palette entry is three bytes");

// Splits a class-library colour value into a pixel: bits 16-23 give the
// first byte (blue), 8-15 the second, 0-7 the third.
inline RGB_PIXEL toRgbPixel(TColor color) { return RGB_PIXEL(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16)); }

class TPalette : public TStorable, public TPersist {
public:
    TPalette() = default;
    TPalette(const TPalette& other) = delete;
    TPalette& operator=(const TPalette&) = delete;
    ~TPalette() override = default;

    void save(TStream& stream) const override;
    void load(TStream& stream) override;
    TBase* clone() const override;
    void assign(const TPersist& source) override;
    // The table entry; black outside the table.
    virtual RGB_PIXEL getColor(int32_t index) const;
    // The entry nearest to x (0 .. 1, clamped) of the table; black when the
    // table is empty.
    virtual RGB_PIXEL colorAt(float x) const;
    virtual int32_t count() const { return int32_t(m_table.size()); }
    // New entries are black.
    virtual void setCount(int32_t n);
    // Colour as 0x00RRGGBB; an index outside the table changes nothing.
    virtual void setColor(int32_t index, uint32_t rgb);

    // A table of `size` colours sampled from position 0 to 1 (at least 2).
    void generate(int32_t size, std::vector<RGB_PIXEL>& out) const;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::vector<RGB_PIXEL>& table() const { return m_table; }

protected:
    std::vector<RGB_PIXEL> m_table;
    std::string m_name = "false colors";
};

class TFalseColor : public TPalette {
public:
    // Keys blue and red; a table of 4096 entries, black until first computed.
    TFalseColor();
    ~TFalseColor() override = default;

    // Stores the keys, not the table.
    void save(TStream& stream) const override;
    // Fewer than two stored keys are completed: none gives the default blue
    // and red, one is doubled.
    void load(TStream& stream) override;
    TBase* clone() const override;
    void assign(const TPersist& source) override;
    // Interpolates between the keys (x clamped to 0 .. 1).
    RGB_PIXEL colorAt(float x) const override;

    int32_t keyCount() const { return int32_t(m_keys.size()); }
    // Black outside the key list.
    RGB_PIXEL getKey(int32_t index) const;
    // At least 2; new keys repeat the last one (white when there is none).
    void setKeyCount(int32_t n);
    // Colour as 0x00RRGGBB; an index outside the keys changes nothing.
    void setKey(int32_t index, uint32_t rgb);
    // Recomputes the table from the keys.
    void update();

private:
    std::vector<RGB_PIXEL> m_keys;
};

// Change codes: 1 appended, 2 about to be removed, 3 changed in place.
class TPaletteList : public TStorable, public TPersist, public TList<TPalette> {
public:
    TPaletteList() = default;
    ~TPaletteList() override = default;

    void save(TStream& stream) const override;
    // Appends the stored palettes to those already held.
    void load(TStream& stream) override;
    TBase* clone() const override;
    // Makes this list equal to another: palettes at common indexes are
    // assigned in place, further ones cloned and appended, surplus ones removed.
    void assign(const TPersist& source) override;
};

// Registers "TPalette", "TFalseColor" and "TPaletteList".
void registerPaletteClasses();

// A colour bar filling the canvas along its longer side (rows when it is
// square): line i of n takes the colour at i / n, or 1 - i / n reversed.
void paintPaletteOnCanvas(TCanvas& canvas, const TPalette& palette, bool reversed);
// The same into a rectangle of a bitmap (columns when it is square).
void paintPaletteScale(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       const TPalette& palette, bool reversed);
inline void paintPaletteScale(TCanvas& canvas, const TRect& r, const TPalette& palette, bool reversed) {
    paintPaletteScale(canvas, r.Left, r.Top, r.Right, r.Bottom, palette, reversed);
}

}  // namespace ko

namespace verdilux {

// Registers the program's palette list as the singleton "TPalettes".
void registerPalettes();
// The program's palette list, made on first use.
ko::TPaletteList* GetPalettes();

}  // namespace verdilux
