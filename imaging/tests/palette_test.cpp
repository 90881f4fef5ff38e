/*
 * Exercises palettes from single pixel values up to stored lists and painted bars. A plain palette
 * holds its entries directly, while a false-colour one computes a table of 4096 entries from a few
 * keys; both answer by index and by a position from 0 to 1, and the bar painters draw from those
 * positions. Lists own and store mixed palettes and report changes to handlers, which the tests
 * record as code and index pairs. Class registration comes before the tests that load a list or
 * create a palette from its stored class name.
 */
#include "imaging/palette.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "base/factory.h"
#include "base/raster_canvas.h"
#include "imaging/area.h"
#include "test_util.h"

using namespace ko;
using vxtest::errorOf;

namespace {

const RGB_PIXEL kBlue(0, 0, 255), kRed(255, 0, 0), kBlack, kWhite(255, 255, 255);

// Writes the bytes to a new, uniquely named file and returns its path; the calling test removes
// the file. After a short write the first character is zeroed, so the returned name is empty and
// the load that follows fails instead of reading half a fixture.
std::string tempFile(const std::string& bytes) {
    char name[] = "/tmp/vxcolors-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) {
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) name[0] = 0;
        ::close(fd);
    }
    return name;
}

// Records list notifications in the order they arrive. The data pointer given to addHandler must
// be the Codes object itself, because the handler casts it back. In the tests below code 1 goes
// with an appended palette, 2 with a removed one and 3 with one assigned in place.
struct Codes {
    std::vector<std::pair<int, int>> seen;
    static void handler(void* data, int32_t code, int32_t index) {
        static_cast<Codes*>(data)->seen.emplace_back(code, index);
    }
};

// Entry i has all three channels equal to i, which holds up to i = 255. The count is set before
// the colours because setColor ignores an index the palette does not have. The caller owns the
// result or hands it to a list.
TPalette* grey(int32_t n, const std::string& name) {
    auto* p = new TPalette;
    p->setName(name);
    p->setCount(n);
    for (int32_t i = 0; i < n; ++i) p->setColor(i, uint32_t(i * 0x010101));
    return p;
}

}  // namespace

// The two integer forms order the channels differently: fromRgb takes red from the high byte,
// toColor puts red in the low byte. So 0x123456 read by fromRgb comes back from toColor as
// 0x563412.
TEST(Palette, PixelsAndColourValues) {
    EXPECT_EQ(RGB_PIXEL::fromRgb(0x123456), RGB_PIXEL(0x12, 0x34, 0x56));
    EXPECT_EQ(RGB_PIXEL(0x12, 0x34, 0x56).toColor(), 0x563412u);
    EXPECT_EQ(toRgbPixel(0x563412), RGB_PIXEL(0x12, 0x34, 0x56));
    const RGB_PIXEL p(1, 2, 3);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&p)[0], 3);  // blue first, as in a bitmap row
}

TEST(Palette, FalseColourTables) {
    TFalseColor fc;
    EXPECT_EQ(fc.count(), 4096);
    EXPECT_EQ(fc.getColor(100), kBlack);  // not computed yet
    std::vector<RGB_PIXEL> t;
    fc.generate(2, t);
    EXPECT_EQ(t, (std::vector<RGB_PIXEL>{kBlue, kRed}));
    fc.generate(3, t);
    // The middle of three entries lies at position 0.5, where red and blue are both 127.5 and
    // round up to 128.
    EXPECT_EQ(t, (std::vector<RGB_PIXEL>{kBlue, RGB_PIXEL(128, 0, 128), kRed}));
    EXPECT_EQ(errorOf([&] { fc.generate(1, t); }), "TPalette::generate -> size = 0");

    fc.setKey(0, 0x000000);
    fc.setKey(1, 0xFFFFFF);
    fc.generate(256, t);
    // From black to white over 256 entries each step is exactly 1, so entry i must equal i with no
    // rounding error along the way.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[size_t(i)], RGB_PIXEL(uint8_t(i), uint8_t(i), uint8_t(i))) << i;
    // The own table follows the keys.
    EXPECT_EQ(fc.getColor(0), kBlack);
    EXPECT_EQ(fc.getColor(4095), kWhite);
    // Indexes run to 4095; the count itself is outside and reads as black, even though the last
    // entry is white.
    EXPECT_EQ(fc.getColor(4096), kBlack);
    // Positions outside 0 .. 1 are clamped to the nearer end of the table.
    EXPECT_EQ(fc.colorAt(2.0f), kWhite);
    EXPECT_EQ(fc.colorAt(-1.0f), kBlack);

    // Three keys: red, green, blue; positions between them interpolate.
    fc.setKeyCount(3);
    fc.setKey(0, 0xFF0000);
    fc.setKey(1, 0x00FF00);
    fc.setKey(2, 0x0000FF);
    // With three keys the middle one sits at 0.5, so 0.25 is halfway from red to green: 127.5 in
    // both channels, rounded to 128.
    EXPECT_EQ(fc.colorAt(0.25f), RGB_PIXEL(128, 128, 0));
    EXPECT_EQ(fc.colorAt(1.0f), kBlue);
}

TEST(Palette, KeyCounts) {
    TFalseColor fc;
    fc.setKeyCount(1);
    // A gradient needs a colour at each end, so a count of 1 is raised to 2.
    EXPECT_EQ(fc.keyCount(), 2);
    fc.setKeyCount(3);
    fc.setKey(2, 0x102030);
    fc.setKeyCount(5);
    // Growing from three keys to five repeats the colour of the last old key in the new ones.
    EXPECT_EQ(fc.getKey(3), RGB_PIXEL(0x10, 0x20, 0x30));
    EXPECT_EQ(fc.getKey(4), RGB_PIXEL(0x10, 0x20, 0x30));
    fc.setKey(5, 0xFFFFFF);  // the key count itself: nothing
    EXPECT_EQ(fc.keyCount(), 5);
    EXPECT_EQ(fc.getKey(5), kBlack);
}

TEST(Palette, PlainPalettesPickTheNearestEntry) {
    std::unique_ptr<TPalette> p(grey(3, "grey"));
    // Three entries sit at 0, 0.5 and 1. Position 0.24 scales to 0.48 and picks entry 0, 0.26
    // scales to 0.52 and picks entry 1; nothing is blended as between false-colour keys.
    EXPECT_EQ(p->colorAt(0.24f), RGB_PIXEL());
    EXPECT_EQ(p->colorAt(0.26f), RGB_PIXEL(1, 1, 1));
    EXPECT_EQ(p->colorAt(7.0f), RGB_PIXEL(2, 2, 2));
    // An empty palette gives black instead of reading a missing entry.
    TPalette empty;
    std::vector<RGB_PIXEL> t;
    empty.generate(4, t);
    EXPECT_EQ(t, std::vector<RGB_PIXEL>(4, kBlack));
    EXPECT_EQ(empty.getColor(0), kBlack);
    // Setting a colour does not grow the palette; that takes setCount.
    empty.setColor(0, 0xFFFFFF);
    EXPECT_EQ(empty.count(), 0);
}

TEST(Palette, PaletteFileReadsAndWritesByteForByte) {
    registerPaletteClasses();
    const std::string bytes = vxtest::fixture("palette/colors");
    const std::string path = tempFile(bytes);
    TPaletteList list;
    list.loadFrom(path);
    ASSERT_EQ(list.count(), 2);
    auto* fc = checkedCast<TFalseColor>(static_cast<TBase*>(list.get(0)));
    EXPECT_EQ(fc->getName(), "false colors");
    EXPECT_EQ(fc->getColor(0), kBlue);  // loading computes the table
    EXPECT_EQ(fc->getColor(4095), kRed);
    EXPECT_EQ(list.get(1)->getName(), "grey");
    EXPECT_EQ(list.get(1)->getColor(1), RGB_PIXEL(0x80, 0x80, 0x80));

    list.saveTo(path);
    EXPECT_EQ(vxtest::fixture("palette/colors").size(), bytes.size());
    std::ifstream in(path, std::ios::binary);
    // Comparing the whole file also shows that saving replaces the old content instead of adding
    // to it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    // Loading appends to what the list holds.
    Codes codes;
    list.addHandler(&Codes::handler, &codes);
    list.loadFrom(path);
    EXPECT_EQ(list.count(), 4);
    // The list already held two palettes, so the new ones are reported at indexes 2 and 3.
    EXPECT_EQ(codes.seen, (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}}));
    std::remove(path.c_str());

    const std::string wrong = tempFile(vxtest::fixture("area/one_line.stored"));
    EXPECT_EQ(errorOf([&] { list.loadFrom(wrong); }), "TStorable::loadFrom -> Expect TPaletteList receive TArea");
    std::remove(wrong.c_str());
}

TEST(Palette, DamagedPaletteFiles) {
    registerPaletteClasses();
    registerAreaClasses();
    // Skips the class name "TPaletteList" and its terminating zero, 12 + 1 bytes, because load
    // expects the stream to stand behind the name.
    const std::string body = vxtest::fixture("palette/colors").substr(13);
    // Every prefix fails cleanly; the palettes read before stay.
    for (size_t n = 0; n < body.size(); ++n) {
        vxtest::Reader r(body.substr(0, n));
        TPaletteList list;
        EXPECT_ANY_THROW(list.load(r.stream)) << n;
        // The count takes 4 bytes and the first palette 35 (12 for its class name with the zero,
        // 23 for its content), so it is complete from 39 bytes on. The second is cut short in
        // every prefix.
        EXPECT_LE(list.count(), n >= 39 ? 1 : 0);
    }
    // An object that is not a palette.
    std::string mixed = std::string("\x02\0\0\0", 4) + body.substr(4, 35) + vxtest::fixture("area/one_line.stored");
    // The stream announces two objects: the first palette's 35 bytes unchanged, then an area. The
    // palette read before the error stays in the list.
    vxtest::Reader r(mixed);
    TPaletteList list;
    EXPECT_EQ(errorOf([&] { list.load(r.stream); }), "TPaletteList::loadFrom TArea is not palette");
    EXPECT_EQ(list.count(), 1);
    // Counts that promise more than is there.
    for (const std::string& lying : {std::string("\xff\xff\xff\x7f", 4), std::string("\xff\xff\xff\xff", 4)}) {
        // Counts are stored low byte first, so these are 2147483647 and, read as a signed number,
        // -1. Both must end in the exception.
        vxtest::Reader l(lying);
        EXPECT_THROW(list.load(l.stream), PersistException);
        // A plain palette stores its name with a terminating zero before the count, hence the
        // short name in front.
        vxtest::Reader p(std::string("n\0", 2) + lying);
        TPalette plain;
        EXPECT_THROW(plain.load(p.stream), PersistException);
    }

    // A false-colour palette stored with a single key gets a second one.
    vxtest::Reader one(vxtest::fixture("palette/one_key.stored"));
    std::unique_ptr<TBase> o(TStorable::createObject(one.stream));
    auto* fc = checkedCast<TFalseColor>(o.get());
    EXPECT_EQ(fc->keyCount(), 2);
    // The added key repeats the single stored colour, so the middle and the end of the table are
    // the same.
    EXPECT_EQ(fc->colorAt(0.5f), RGB_PIXEL(0x30, 0x20, 0x10));
    EXPECT_EQ(fc->getColor(4095), RGB_PIXEL(0x30, 0x20, 0x10));
}

TEST(Palette, StoredFalseColourAndAssign) {
    TFalseColor fc;
    // 13 bytes of name with its zero, 4 of key count, then 3 per key with blue first: ff 00 00 is
    // blue and 00 00 ff is red. The length is given because the text contains zeros.
    EXPECT_EQ(vxtest::stored(fc), std::string("false colors\0\x02\0\0\0\xff\0\0\0\0\xff", 23));

    std::unique_ptr<TPalette> plain(grey(2, "g"));
    TFalseColor target;
    target.setName("t");
    EXPECT_EQ(errorOf([&] { target.assign(*plain); }), "TFalseColor::assign -> ko::TPalette is not palette");
    // The refusal comes before anything is copied, so even the name is untouched.
    EXPECT_EQ(target.getName(), "t");
    TArea area;
    EXPECT_EQ(errorOf([&] { plain->assign(area); }), "TPalette::assign -> ko::TArea is not palette");
    TPaletteList list;
    EXPECT_EQ(errorOf([&] { list.assign(area); }), "TPaletteList::assign -> ko::TArea is not palette list");

    fc.setKey(1, 0x00FF00);
    std::unique_ptr<TBase> c(fc.clone());
    auto* copy = checkedCast<TFalseColor>(c.get());
    EXPECT_EQ(copy->getColor(4095), RGB_PIXEL(0, 255, 0));
    // A plain palette takes a false colour's name and table.
    plain->assign(fc);
    EXPECT_EQ(plain->count(), 4096);
    EXPECT_EQ(plain->getColor(0), kBlue);
}

TEST(Palette, ListAssignInPlaceAppendAndRemove) {
    TPaletteList three, two;
    for (int i = 0; i < 3; ++i) three.append(grey(2, "old" + std::to_string(i)));
    two.append(grey(3, "a"));
    two.append(new TFalseColor);
    Codes codes;
    three.addHandler(&Codes::handler, &codes);
    TPalette* first = three.get(0);
    three.assign(two);
    // Two palettes replace the first two in place, then the surplus third is removed at index 2.
    EXPECT_EQ(codes.seen, (std::vector<std::pair<int, int>>{{3, 0}, {3, 1}, {2, 2}}));
    ASSERT_EQ(three.count(), 2);
    EXPECT_EQ(three.get(0), first);  // assigned in place
    EXPECT_EQ(three.get(0)->getName(), "a");
    EXPECT_EQ(three.get(0)->count(), 3);

    TPaletteList grow;
    Codes g;
    grow.addHandler(&Codes::handler, &g);
    grow.assign(two);
    EXPECT_EQ(g.seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}));
    // Places that were missing get copies of their own, and the copies keep the class of their
    // source.
    EXPECT_NE(grow.get(1), two.get(1));
    EXPECT_NE(dynamic_cast<TFalseColor*>(grow.get(1)), nullptr);

    std::unique_ptr<TBase> c(two.clone());
    auto* copy = checkedCast<TPaletteList>(c.get());
    EXPECT_EQ(copy->count(), 2);
    EXPECT_EQ(TBase::shortClassName(copy), "TPaletteList");
}

TEST(Palette, BarsAlongTheLongerSide) {
    TFalseColor fc;
    fc.setKey(0, 0x000000);
    fc.setKey(1, 0xFFFFFF);
    TRasterCanvas tall(50, 257);
    paintPaletteOnCanvas(tall, fc, true);
    EXPECT_EQ(tall.pixel(0, 0), clWhite);   // reversed: position 1 at the top
    EXPECT_EQ(tall.pixel(49, 0), clWhite);
    // Row y of 257 stands for y / 257, so the last row reversed is 1 / 257 and not quite position
    // 0.
    EXPECT_EQ(tall.pixel(25, 256), fc.colorAt(1.0f - 256.0f / 257).toColor());
    // Every row is one colour: 257 horizontal lines.
    for (int32_t y = 0; y < 257; ++y) ASSERT_EQ(tall.pixel(0, y), tall.pixel(49, y)) << y;

    TRasterCanvas wide(100, 10);
    paintPaletteOnCanvas(wide, fc, false);
    EXPECT_EQ(wide.pixel(0, 9), clBlack);
    EXPECT_EQ(wide.pixel(50, 0), fc.colorAt(0.5f).toColor());

    // A surface without width has no columns to paint and must simply be accepted.
    TRasterCanvas none(0, 10);
    paintPaletteOnCanvas(none, fc, false);

    // In a rectangle: columns when it is square, only inside the rectangle.
    TRasterCanvas bmp(30, 30, clRed);
    paintPaletteScale(bmp, 5, 5, 15, 15, fc, false);
    EXPECT_EQ(bmp.pixel(5, 5), clBlack);
    EXPECT_EQ(bmp.pixel(5, 14), clBlack);
    // The rectangle is 10 columns wide from x = 5, so column 14 is 9 / 10 of the way. Right and
    // bottom edges are exclusive, which leaves 15 red.
    EXPECT_EQ(bmp.pixel(14, 5), fc.colorAt(0.9f).toColor());
    EXPECT_EQ(bmp.pixel(15, 5), clRed);
    EXPECT_EQ(bmp.pixel(5, 15), clRed);
    paintPaletteScale(bmp, Rect(20, 20, 20, 29), fc, false);
    paintPaletteScale(bmp, Rect(25, 25, 22, 20), fc, false);  // negative: nothing
    EXPECT_EQ(bmp.pixel(22, 22), clRed);
}

// The bar is the palette's line per row (column) of the surface, whatever
// runs of one colour it draws as one.
TEST(Palette, BarsAreTheLinesOfEveryRowOrColumn) {
    TFalseColor fc;
    fc.setKey(0, 0x000000);
    fc.setKey(0.3f, 0x0000FF);
    fc.setKey(0.31f, 0x00FF00);
    fc.setKey(1, 0xFFFFFF);
    // The sizes cover both directions and a square; 5000 rows exceed the 4096 table entries, so
    // some neighbouring rows must share a colour.
    for (const auto& [w, h] : {std::pair{20, 666}, std::pair{700, 12}, std::pair{3, 3}, std::pair{1, 5000}}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (reversed ? " reversed" : ""));
            TRasterCanvas bar(w, h, clRed), lines(w, h, clRed);
            paintPaletteOnCanvas(bar, fc, reversed);
            // A square surface gets rows here, unlike paintPaletteScale, which fills a square with
            // columns.
            const int32_t n = w > h ? w : h;
            for (int32_t i = 0; i < n; ++i) {
                float x = float(i) / float(n);
                if (reversed) x = 1 - x;
                lines.Pen.Color = fc.colorAt(x).toColor();
                if (w > h)
                    lines.lineFromTo(i, 0, i, h);
                else
                    lines.lineFromTo(0, i, w, i);
            }
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) ASSERT_EQ(bar.pixel(x, y), lines.pixel(x, y)) << x << "," << y;
            // The brush must be white afterwards, whichever end of the palette the bar finished
            // on.
            EXPECT_EQ(bar.Brush.Color, clWhite);
        }
    }
}

TEST(Palette, ProgramSingleton) {
    registerPaletteClasses();
    verdilux::registerPalettes();
    TPaletteList* p = verdilux::GetPalettes();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(verdilux::GetPalettes(), p);
    const std::string path = tempFile(vxtest::fixture("palette/colors"));
    p->loadFrom(path);
    // Loading appends, so a count of 2 also shows that the program's list started empty.
    EXPECT_EQ(p->count(), 2);
    std::remove(path.c_str());
    freeFactories();
}
