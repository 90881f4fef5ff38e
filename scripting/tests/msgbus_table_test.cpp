/*
 * Compares the bytes putTable writes with bytes spelled out by hand. The helpers i32, text and
 * real each build a tag byte followed by the value, low byte first, and join strings the pieces
 * into the expected message. tableBytes runs the encoder into a fresh buffer, so nothing carries
 * over between tables. The layout under test is a tagged column count, the headings, and then the
 * cells row by row.
 */
#include "scripting/msgbus/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The bytes are copied out as ints, so the result outlives the local buffer.
std::vector<int> tableBytes(const msgbus::TTable& table) {
    msgbus::TMsgCreator buffer;
    msgbus::putTable(buffer, table);
    return std::vector<int>(buffer.data(), buffer.data() + buffer.count());
}

// Little helpers that spell the expected bytes the way the wire has them.
std::vector<int> i32(int32_t v) {
    // The unsigned form gives the two's complement bytes: -2 becomes 0xFFFFFFFE and so 1, 254,
    // 255, 255, 255.
    const auto u = static_cast<uint32_t>(v);
    return {1, int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF), int(u >> 24)};
}
std::vector<int> text(const std::string& s) {
    // Only the two low length bytes are computed, so the helper fits texts up to 65535 bytes.
    // "Fv/Fm" gives 3, 5, 0, 0, 0 and its five characters.
    std::vector<int> b = {3, int(s.size() & 0xFF), int((s.size() >> 8) & 0xFF), 0, 0};
    // Going through unsigned char keeps high bytes positive: 0xB5 becomes 181 even where plain
    // char is signed.
    for (unsigned char c : s) b.push_back(c);
    return b;
}
std::vector<int> real(double d) {
    unsigned char raw[8];
    std::memcpy(raw, &d, 8);
    std::vector<int> b = {2};
    for (unsigned char c : raw) b.push_back(c);  // the test machine is little-endian, as the wire
    return b;
}
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(MsgbusTable, Encoding) {
    const struct {
        const char* what;
        void (*build)(msgbus::TTable&);
        std::vector<int> bytes;
    } cases[] = {
        {"no headings: the count 0 alone, whatever rows it holds",
         [](msgbus::TTable& t) {
             t.addRow().addText("ignored");
             t.addRow().addDouble(2);
         },
         i32(0)},
        {"headings and no rows", [](msgbus::TTable& t) {
             t.header.addText("Area");
             t.header.addText("Fv/Fm");
         },
         join({i32(2), text("Area"), text("Fv/Fm")})},
        {"rows follow the headings without a row count",
         [](msgbus::TTable& t) {
             t.header.addText("Area");
             t.header.addText(std::string("Fv/Fm"));
             auto& r1 = t.addRow();
             r1.addText("disc 1");
             r1.addDouble(0.8);
             auto& r2 = t.addRow();
             r2.addText("");
             r2.addDouble(-1.5);
         },
         join({i32(2), text("Area"), text("Fv/Fm"), text("disc 1"), real(0.8), text(""), real(-1.5)})},
        {"a row longer than the header gives its first n cells",
         [](msgbus::TTable& t) {
             t.header.addText("A");
             auto& r = t.addRow();
             r.addDouble(1);
             r.addDouble(2);
             r.addText("extra");
         },
         join({i32(1), text("A"), real(1)})},
        {"int and byte-array cells with their tags; kinds 5 and 6 are left out",
         [](msgbus::TTable& t) {
             t.header.addText("a");
             t.header.addText("b");
             t.header.addText("c");
             t.header.addText("d");
             auto& r = t.addRow();
             r.cells.push_back(std::make_unique<msgbus::TIntVar>(-2));
             // The long here and the bool below are the kinds 5 and 6, so four headings are
             // followed by only two encoded cells.
             r.cells.push_back(std::make_unique<msgbus::TLongVar>(4294967296LL));
             auto bytes = std::make_unique<msgbus::TArrayVar>();
             bytes->value.add(7);
             bytes->value.add(0);
             r.cells.push_back(std::move(bytes));
             r.cells.push_back(std::make_unique<msgbus::TBoolVar>(true));
         },
         join({i32(4), text("a"), text("b"), text("c"), text("d"), i32(-2), {4, 2, 0, 0, 0, 7, 0}})},
    };
    for (const auto& c : cases) {
        msgbus::TTable table;
        c.build(table);
        EXPECT_EQ(tableBytes(table), c.bytes) << c.what;
    }
}

TEST(MsgbusTable, TextsAreTheirBytesWithTheByteLength) {
    msgbus::TTable table;
    const char* nullText = nullptr;
    // The hex escape stops at 'm', which is no hex digit, so the literal has four bytes.
    table.header.addText("\xB5mol");  // Windows-1252 micro sign: one byte
    table.header.addText(nullText);   // an absent C text is an empty cell
    EXPECT_EQ(tableBytes(table), join({i32(2), {3, 4, 0, 0, 0, 0xB5, 'm', 'o', 'l'}, text("")}));
}
