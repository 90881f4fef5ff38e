/*
 * Stores named colour tables, samples them at positions 0 .. 1 and paints them as bars. Sampling
 * goes through the virtual colorAt: a plain palette returns its nearest table entry, a
 * false-colour palette interpolates between its keys. generate builds tables of other sizes on top
 * of that, and update uses it to refill a false-colour palette's own table, so each change of keys
 * must be followed by update. The list stores its palettes as objects and recreates them on
 * loading. The bars ask colorAt for each line and do not depend on the table's length.
 */
#include "imaging/palette.h"

#include <algorithm>
#include <cmath>

#include "base/factory.h"
#include "base/logger.h"
#include "base/stream_check.h"

namespace ko {

namespace {

constexpr int32_t kFalseColorTable = 4096;
// The least a stored palette takes: its class name "TPalette", the zero
// bytes of class name and palette name, and the entry count.
constexpr int64_t kMinStoredPalette = 8 + 1 + 1 + 4;

const RGB_PIXEL kBlue(0, 0, 255);
const RGB_PIXEL kRed(255, 0, 0);
const RGB_PIXEL kWhite(255, 255, 255);

// A position that is no number becomes 0, because it is later converted to an integer index, which
// is undefined for such a value.
float clampPosition(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

// Reads a 32-bit count of three-byte colours and the colours.
std::vector<RGB_PIXEL> readColors(TStream& stream, const char* who) {
    requireStoredBytes(stream, 4, who);
    int32_t n = 0;
    stream >> n;
    if (n < 0) throw PersistException("%s -> invalid colour count %d", who, n);
    // The product is taken in 64 bits, since three times a large 32-bit count would overflow.
    requireStoredBytes(stream, int64_t(n) * 3, who);
    std::vector<RGB_PIXEL> colors(static_cast<size_t>(n));
    // The bytes go straight into the pixels in the order blue, green, red. This relies on
    // RGB_PIXEL being exactly three bytes, as the static_assert in the header demands.
    if (n > 0) readStoredBlock(stream, colors.data(), int64_t(n) * 3, who);
    return colors;
}

void writeColors(TStream& stream, const std::vector<RGB_PIXEL>& colors) {
    stream << int32_t(colors.size());
    if (!colors.empty()) stream.write(colors.data(), int32_t(colors.size() * 3));
}

}  // namespace

// ---- palette ----------------------------------------------------------------

void TPalette::save(TStream& stream) const {
    stream << m_name;
    writeColors(stream, m_table);
}

void TPalette::load(TStream& stream) {
    std::string name;
    stream >> name;
    // Name and colours are read into locals first, so a failed read leaves the palette unchanged.
    std::vector<RGB_PIXEL> table = readColors(stream, "TPalette::load");
    m_name = name;
    m_table.swap(table);
}

TBase* TPalette::clone() const {
    auto* p = new TPalette;
    // The copy constructor is deleted, so copying goes through assign.
    p->assign(*this);
    return p;
}

void TPalette::assign(const TPersist& source) {
    // A false-colour palette is accepted here too, since it derives from TPalette; its name and
    // computed table are taken, its keys are not.
    const auto* other = dynamic_cast<const TPalette*>(&source);
    if (!other) raiseError("TPalette::assign -> %s is not palette", source.className());
    if (other == this) return;
    m_name = other->m_name;
    m_table = other->m_table;
}

RGB_PIXEL TPalette::getColor(int32_t index) const {
    return index >= 0 && index < count() ? m_table[size_t(index)] : RGB_PIXEL();
}

RGB_PIXEL TPalette::colorAt(float x) const {
    if (m_table.empty()) return RGB_PIXEL();
    // Adding 0.5 before the cut rounds to the nearest entry: with 5 entries, x = 0.3 gives 1.7 and
    // entry 1, while x = 0.4 gives 2.1 and entry 2.
    const int32_t i = int32_t((count() - 1) * clampPosition(x) + 0.5);
    return m_table[size_t(std::clamp(i, 0, count() - 1))];
}

void TPalette::setCount(int32_t n) { m_table.resize(size_t(std::max(n, 0))); }

void TPalette::setColor(int32_t index, uint32_t rgb) {
    if (index >= 0 && index < count()) m_table[size_t(index)] = RGB_PIXEL::fromRgb(rgb);
}

void TPalette::generate(int32_t size, std::vector<RGB_PIXEL>& out) const {
    // A size of 1 would divide by zero in the loop below.
    if (size < 2) raiseError("TPalette::generate -> size = 0");
    out.resize(size_t(size));
    // The first entry lies at position 0 and the last at 1: size 5 samples 0, 0.25, 0.5, 0.75 and
    // 1.
    for (int32_t i = 0; i < size; ++i) out[size_t(i)] = colorAt(float(i) / float(size - 1));
}

// ---- false colour -------------------------------------------------------------

TFalseColor::TFalseColor() : m_keys{kBlue, kRed} { setCount(kFalseColorTable); }

void TFalseColor::save(TStream& stream) const {
    stream << m_name;
    writeColors(stream, m_keys);
}

void TFalseColor::load(TStream& stream) {
    std::string name;
    stream >> name;
    std::vector<RGB_PIXEL> keys = readColors(stream, "TFalseColor::load");
    // Interpolation needs two keys.
    if (keys.empty()) keys = {kBlue, kRed};
    // Two equal keys give a table of one uniform colour.
    if (keys.size() == 1) keys.push_back(keys[0]);
    m_name = name;
    m_keys.swap(keys);
    // The table's length is not stored, so the table is refilled at the length this object already
    // has.
    update();
}

TBase* TFalseColor::clone() const {
    auto* p = new TFalseColor;
    p->assign(*this);
    return p;
}

void TFalseColor::assign(const TPersist& source) {
    // A plain TPalette is refused, because it has no keys to take over.
    const auto* other = dynamic_cast<const TFalseColor*>(&source);
    if (!other) raiseError("TFalseColor::assign -> %s is not palette", source.className());
    if (other == this) return;
    m_name = other->m_name;
    m_keys = other->m_keys;
    update();
}

RGB_PIXEL TFalseColor::colorAt(float x) const {
    const int32_t k = keyCount();
    if (k == 0) return RGB_PIXEL();
    if (k == 1) return m_keys[0];
    // t measures the position in key steps: with 3 keys, x = 0.75 gives t = 1.5, halfway between
    // keys 1 and 2.
    const float t = float(k - 1) * clampPosition(x);
    int32_t d = int32_t(t);
    if (d < 0) d = 0;
    // At x = 1, t is k - 1, a key with no successor. Stepping back one key makes f = 1, which
    // yields exactly the last key.
    if (d >= k - 1) d = k - 2;
    const float f = t - float(d);
    const RGB_PIXEL& a = m_keys[size_t(d)];
    const RGB_PIXEL& b = m_keys[size_t(d + 1)];
    // The difference is taken in signed integers, as a channel may fall. Halfway from 255 to 0
    // gives 255 - 127.5 + 0.5 = 128.
    auto mix = [f](uint8_t from, uint8_t to) { return uint8_t(int32_t(from + (int32_t(to) - from) * f + 0.5)); };
    RGB_PIXEL c;
    c.blue = mix(a.blue, b.blue);
    c.green = mix(a.green, b.green);
    c.red = mix(a.red, b.red);
    return c;
}

RGB_PIXEL TFalseColor::getKey(int32_t index) const {
    return index >= 0 && index < keyCount() ? m_keys[size_t(index)] : RGB_PIXEL();
}

void TFalseColor::setKeyCount(int32_t n) {
    n = std::max(n, 2);
    const RGB_PIXEL last = m_keys.empty() ? kWhite : m_keys.back();
    // Growing blue, red to 4 keys gives blue, red, red, red; shrinking cuts keys from the end.
    m_keys.resize(size_t(n), last);
    update();
}

void TFalseColor::setKey(int32_t index, uint32_t rgb) {
    if (index < 0 || index >= keyCount()) return;
    m_keys[size_t(index)] = RGB_PIXEL::fromRgb(rgb);
    update();
}

void TFalseColor::update() {
    // generate writes into m_table while it samples. That works because colorAt of this class
    // reads the keys and not the table, and the table keeps its length. generate refuses fewer
    // than 2 entries, so a table of one takes the colour at position 0.
    if (count() >= 2)
        generate(count(), m_table);
    else
        std::fill(m_table.begin(), m_table.end(), colorAt(0));
}

// ---- palette list -------------------------------------------------------------

void TPaletteList::save(TStream& stream) const {
    stream << int32_t(m_items.size());
    for (const TPalette* p : m_items) TStorable::saveObject(stream, *p);
}

void TPaletteList::load(TStream& stream) {
    requireStoredBytes(stream, 4, "TPaletteList::load");
    int32_t n = 0;
    stream >> n;
    if (n < 0) throw PersistException("TPaletteList::load -> invalid palette count %d", n);
    // This is a lower bound, so the count is refused early if even the smallest palettes could not
    // fit; 1000 palettes need at least 14000 bytes.
    requireStoredBytes(stream, int64_t(n) * kMinStoredPalette, "TPaletteList::load");
    for (int32_t i = 0; i < n; ++i) {
        TBase* object = TStorable::createObject(stream);
        auto* palette = dynamic_cast<TPalette*>(object);
        // The object is not in the list yet, so it is deleted here, after its name has been taken
        // for the message. Palettes appended before it stay in the list.
        if (!palette) {
            const std::string name = object ? TBase::shortClassName(object) : std::string("null");
            delete object;
            raiseError("TPaletteList::loadFrom %s is not palette", name.c_str());
        }
        append(palette);
    }
}

TBase* TPaletteList::clone() const {
    auto* list = new TPaletteList;
    try {
        for (const TPalette* p : m_items) list->append(cloneItem(p));
    } catch (...) {
        // The half-filled copy has not been handed to a caller, so it is released here.
        delete list;
        throw;
    }
    return list;
}

void TPaletteList::assign(const TPersist& source) {
    const auto* other = dynamic_cast<const TPaletteList*>(&source);
    if (!other) raiseError("TPaletteList::assign -> %s is not palette list", source.className());
    if (other == this) return;
    for (int32_t i = 0; i < other->count(); ++i) {
        // The palette object at a common index is kept and only its contents change. The two
        // classes must therefore fit: a TFalseColor in this list refuses a plain TPalette from the
        // other.
        if (i < count()) {
            get(i)->assign(*other->get(i));
            notify(3, i);
        } else {
            append(cloneItem(other->get(i)));
        }
    }
    while (count() > other->count()) remove(count() - 1);
}

void registerPaletteClasses() {
    // Stored palettes carry these class names, and the length of "TPalette" is part of
    // kMinStoredPalette.
    registerClass<TPalette>("TPalette");
    registerClass<TFalseColor>("TFalseColor");
    registerClass<TPaletteList>("TPaletteList");
}

// ---- palette bars ---------------------------------------------------------------

namespace {

// The line callback is a plain function pointer, so the lambdas passed in cannot capture the
// rectangle and receive it through box.
void barLines(TCanvas& canvas, const TPalette& palette, bool reversed, int32_t n,
              void (*line)(TCanvas&, int32_t i, const int32_t* box), const int32_t* box) {
    canvas.Pen.Mode = pmCopy;
    canvas.Pen.Width = 1;
    for (int32_t i = 0; i < n; ++i) {
        float x = float(i) / float(n);
        if (reversed) x = 1 - x;
        canvas.Pen.Color = palette.colorAt(x).toColor();
        line(canvas, i, box);
    }
}

}  // namespace

void paintPaletteOnCanvas(TCanvas& canvas, const TPalette& palette, bool reversed) {
    const int32_t w = canvas.width(), h = canvas.height();
    if (w <= 0 || h <= 0) return;
    // One line of the palette's colour across the surface per column (a box
    // wider than high) or row, each ending at the surface's far edge, which
    // no canvas draws: the same pixels as filled rectangles, and a run of
    // lines of one colour (the colours step by whole units) as one. A bar
    // drawn a line at a time cost the window's first paint a call per pixel
    // of its height, three bars at once.
    const bool columns = w > h;
    const int32_t n = columns ? w : h;
    const TBrush brush = canvas.Brush;
    canvas.Brush.Style = bsSolid;
    TColor colour = 0;
    int32_t start = 0;
    // The loop goes one step past the last line to close the final run. With colours A A B B it
    // fills 0 .. 2 with A at i = 2 and 2 .. 4 with B at i = 4. At i = 0 nothing is filled, because
    // i > start fails.
    for (int32_t i = 0; i <= n; ++i) {
        TColor next = colour;
        if (i < n) {
            float x = float(i) / float(n);
            if (reversed) x = 1 - x;
            next = palette.colorAt(x).toColor();
        }
        if (i > start && (i == n || next != colour)) {
            canvas.Brush.Color = colour;
            canvas.fillRect(columns ? Rect(start, 0, i, h) : Rect(0, start, w, i));
            start = i;
        }
        colour = next;
    }
    canvas.Brush = brush;
    // the pen as the lines left it
    canvas.Pen.Mode = pmCopy;
    canvas.Pen.Width = 1;
    canvas.Pen.Color = colour;
}

void paintPaletteScale(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       const TPalette& palette, bool reversed) {
    const int32_t box[4] = {left, top, right, bottom};
    const int32_t w = right - left, h = bottom - top;
    if (w == 0 || h == 0) return;
    if (h > w) {
        if (h < 0) return;
        barLines(canvas, palette, reversed, h,
                 [](TCanvas& c, int32_t i, const int32_t* b) { c.lineFromTo(b[0], b[1] + i, b[2], b[1] + i); }, box);
    } else {
        if (w < 0) return;
        barLines(canvas, palette, reversed, w,
                 [](TCanvas& c, int32_t i, const int32_t* b) { c.lineFromTo(b[0] + i, b[1], b[0] + i, b[3]); }, box);
    }
}

}  // namespace ko

namespace verdilux {

void registerPalettes() { ko::registerSingleton<ko::TPaletteList>("TPalettes"); }

// The list is looked up by name, so registerPalettes must have run before.
ko::TPaletteList* GetPalettes() { return ko::checkedCast<ko::TPaletteList>(ko::createObject("TPalettes")); }

}  // namespace verdilux
