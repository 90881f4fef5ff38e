/*
 * Pins down the byte format of stored objects and the behaviour of the memory and file streams
 * that carry it. An object goes out through saveObject as its class name and its fields, and comes
 * back either into an existing object, whose class must match the name, or as a new one made by
 * the factory of that name. Fields carry no tags or lengths, so each load must read in the order
 * of the save, and a read that falls short raises and leaves its variable alone. The stream tests
 * cover seeking, growth, ownership of buffers and switching between reading and writing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/factory.h"
#include "base/stream.h"
#include "test_util.h"

namespace ko {
// Smallest storable class with a fixed-size field and a text. save and load must keep the same
// field order, as nothing in the bytes tells the fields apart.
class TNote : public TStorable, public TPersist {
public:
    void save(TStream& s) const override { s << value << text; }
    void load(TStream& s) override { s >> value >> text; }
    int32_t value = 0;
    std::string text;
};
// Same fields as TNote under another name, so a refused load can only be due to the name.
class TOtherNote : public TNote {};
}  // namespace ko

using namespace ko;

TEST(Streams, StoredObjectIsNameZeroThenBody) {
    TMStream m;
    TNote n;
    n.value = 0x01020304;
    n.text = "";
    TStream::saveObject(m, n);
    const std::string bytes = m.toBytes();
    // Eleven bytes: five letters and a zero for the name, four for the number with the lowest byte
    // first, and the lone zero of the empty text.
    EXPECT_EQ(bytes, std::string("TNote\0\x04\x03\x02\x01\0", 11));

    m.seek(0, 0);
    TOtherNote other;
    try {
        TStream::loadObject(m, other);
        FAIL();
    } catch (const PersistException& e) {
        EXPECT_EQ(e.Message, "TStream::loadObject -> Expect TOtherNote receive TNote");
    }
    // The name is compared before the body is read, so the object keeps its old value.
    EXPECT_EQ(other.value, 0);
}

TEST(Streams, CreateObjectThroughTheFactories) {
    // Cleared here and again at the end, so that the registration of TNote stays within this test.
    freeFactories();
    registerClass<TNote>("TNote");
    TMStream m;
    TNote n;
    n.value = 7;
    n.text = "seven";
    TStream::saveObject(m, n);
    m.seek(0, 0);
    // The name read from the stream picks the registered class, so it has to match the one given
    // to registerClass. The caller owns the new object and deletes it.
    TBase* o = TStream::createObject(m);
    auto* back = checkedCast<TNote>(o);
    EXPECT_EQ(back->value, 7);
    EXPECT_EQ(back->text, "seven");
    delete o;
    freeFactories();
}

TEST(Streams, ShortReadsFailAndLeaveTheVariable) {
    const uint8_t two[2] = {0xAA, 0xBB};
    TMStream m(two, 2, 0);
    // Two of four bytes copied straight into the variable would show as 0x1122BBAA on a
    // little-endian machine.
    int32_t v = 0x11223344;
    try {
        m >> v;
        FAIL();
    } catch (const PersistException& e) {
        EXPECT_EQ(e.Message, "TStream::read -> unexpected end of stream reading int (2 of 4 bytes)");
    }
    EXPECT_EQ(v, 0x11223344);

    // No zero byte ends this text, so the read runs out of data and the string must keep its old
    // content.
    const char unterminated[3] = {'a', 'b', 'c'};
    TMStream t(unterminated, 3, 0);
    std::string s = "x";
    EXPECT_THROW(t >> s, Exception);
    EXPECT_EQ(s, "x");

    TMStream empty;
    bool b = true;
    double d = 1.5;
    TRect r = Rect(1, 2, 3, 4);
    EXPECT_THROW(empty >> b, Exception);
    EXPECT_THROW(empty >> d, Exception);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 1.5);
    TMStream three;
    // Three of the four numbers a rectangle needs: the 12 bytes that could be read must not reach
    // r.
    three << int32_t(9) << int32_t(9) << int32_t(9);
    three.seek(0, 0);
    EXPECT_THROW(three >> r, Exception);
    EXPECT_EQ(r, Rect(1, 2, 3, 4));
}

// Every prefix of a stored object is truncated data: loading fails with an
// error and never yields a half-read object.
TEST(Streams, TruncatedStoredObjectFails) {
    TMStream whole;
    TNote n;
    n.value = 77;
    n.text = "seventy-seven";
    TStream::saveObject(whole, n);
    const std::string bytes = whole.toBytes();
    // The object takes 24 bytes: 6 for the name, 4 for the number, 14 for the text. Lengths 1 to 5
    // cut the name, 6 to 9 the number and 10 to 23 the text, the last one missing just the closing
    // zero.
    for (size_t len = 1; len < bytes.size(); ++len) {
        TMStream cut(bytes.data(), int32_t(len), TMStream::COPY);
        TNote back;
        EXPECT_THROW(TStream::loadObject(cut, back), Exception) << "length " << len;
    }
    TMStream full(bytes.data(), int32_t(bytes.size()), 0);
    TNote back;
    TStream::loadObject(full, back);
    EXPECT_EQ(back.text, "seventy-seven");
    // The complete object is used up to its last byte, so another one could follow directly.
    EXPECT_TRUE(full.eof());
}

TEST(Streams, MemorySeekAndGrowth) {
    uint8_t ten[10] = {};
    TMStream view(ten, 10, 0);
    // The second argument is the usual origin: 0 the start, 1 the current position, 2 the end. A
    // target before the start stops at 0 instead of failing.
    EXPECT_EQ(view.seek(0, 2), 10);
    EXPECT_EQ(view.seek(-3, 2), 7);  // size + offset, as for files
    EXPECT_EQ(view.seek(-20, 2), 0);
    EXPECT_EQ(view.seek(2, 1), 2);
    EXPECT_EQ(view.seek(-20, 1), 0);
    // A stream laid over the caller's bytes with flags 0 can be neither written nor enlarged.
    EXPECT_THROW(view.write("a", 1), Exception);
    try {
        view.setCapacity(100);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TMStream::setCapacity -> write not allowed");
    }

    TMStream m;
    // On a stream with its own buffer, seeking past the end enlarges it, and the new bytes must
    // read as zeros.
    EXPECT_EQ(m.seek(100000, 0), 100000);
    EXPECT_EQ(m.size(), 100000);
    m.seek(0, 0);
    std::string all(100000, 'x');
    EXPECT_EQ(m.read(all.data(), 100000), 100000);
    EXPECT_EQ(all, std::string(100000, '\0'));
    // The read left the position at the end, so this byte is appended.
    m.write("z", 1);
    EXPECT_EQ(m.size(), 100001);
    EXPECT_EQ(m.seek(4, 2), 100005);  // past the end from the end: zero-filled
    EXPECT_EQ(m.size(), 100005);
}

// Appending a large member re-allocates a bounded number of times: the
// capacity grows with the data, not in fixed steps.
TEST(Streams, MemoryStreamGrowsGeometrically) {
    TMStream m;
    const std::string chunk(65536, 'q');
    int32_t last = 0, changes = 0;
    for (int i = 0; i < 512; ++i) {  // 32 MiB
        m.write(chunk.data(), int32_t(chunk.size()));
        // Counts how often the capacity moves over 512 writes. Growing by one chunk each time
        // would give about 512 changes, doubling about ten; the limit of 40 leaves room for a
        // smaller factor.
        if (m.capacity() != last) ++changes, last = m.capacity();
        ASSERT_GE(m.capacity(), m.size());
    }
    EXPECT_EQ(m.size(), 512 * 65536);
    EXPECT_LT(changes, 40);
    m.seek(-1, 2);
    char c = 0;
    EXPECT_EQ(m.read(&c, 1), 1);
    EXPECT_EQ(c, 'q');
}

TEST(Streams, MemoryConstructorRules) {
    // Without a buffer there must be a size to allocate, and COPY needs bytes to copy from.
    EXPECT_THROW(TMStream(nullptr, 0, 0), Exception);
    EXPECT_THROW(TMStream(nullptr, 5, TMStream::COPY), Exception);
    char bytes[3] = {'a', 'b', 'c'};
    TMStream copy(bytes, 3, TMStream::COPY);
    // Changing the source after the constructor shows that the stream reads its own copy.
    bytes[0] = 'X';
    char got[3];
    copy.read(got, 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    // COPY only says how to start; afterwards the stream reports that it owns its buffer.
    EXPECT_EQ(copy.flags(), TMStream::OWNED);
    TMStream filled(nullptr, 4, 0);  // a buffer for the caller to fill, freed by the stream
    EXPECT_EQ(filled.flags(), TMStream::OWNED);
    filled.buffer()[3] = 'z';
    filled.seek(3, 0);
    filled.read(got, 1);
    EXPECT_EQ(got[0], 'z');
    TMStream fresh(nullptr, 4, 3);
    EXPECT_EQ(fresh.size(), 4);
    fresh.close();
    EXPECT_EQ(fresh.size(), 0);
    // close drops the content but keeps the flags given to the constructor.
    EXPECT_EQ(fresh.flags(), 3);
}

TEST(Streams, FileStream) {
    vxtest::TempDir dir;
    const std::string path = dir / "ten.bin";
    {
        std::ofstream f(path, std::ios::binary);
        f << "line\r\n12345";
    }
    TFStream f(path, "r");
    EXPECT_EQ(f.size(), 11);
    // Eleven bytes less three is offset 8. The line with its two end characters takes offsets 0 to
    // 5, so the digit there is '3'.
    EXPECT_EQ(f.seek(-3, 2), 8);
    EXPECT_FALSE(f.eof());
    char c;
    EXPECT_EQ(f.read(&c, 1), 1);
    EXPECT_EQ(c, '3');
    f.close();
    EXPECT_EQ(fileToString(path), "line\r\n12345");  // carriage return kept

    // Switching between reading and writing on one file keeps both right.
    {
        TFStream rw(dir / "rw.bin", "w+");
        rw.write("abcdef", 6);
        rw.seek(0, 0);
        char two[2];
        EXPECT_EQ(rw.read(two, 2), 2);
        // This write follows a read with no seek between, which plain C file streams do not allow,
        // so the class has to handle the switch. XY lands on "cd", and the next read goes on at
        // "ef".
        EXPECT_EQ(rw.write("XY", 2), 2);
        EXPECT_EQ(rw.read(two, 2), 2);
        EXPECT_EQ(std::string(two, 2), "ef");
    }
    EXPECT_EQ(fileToString(dir / "rw.bin"), "abXYef");

    // Asking for the end reads nothing away, between reads and before writes.
    {
        TFStream rw(dir / "ask.bin", "w+");
        rw.write("abcdef", 6);
        // eof tells whether the position is at the end, without a read having to fail first: true
        // right after the write, false after the seek back, true again once the last byte is read.
        EXPECT_TRUE(rw.eof());
        rw.seek(0, 0);
        char two[2];
        EXPECT_FALSE(rw.eof());
        EXPECT_EQ(rw.position(), 0);
        EXPECT_EQ(rw.read(two, 2), 2);
        EXPECT_FALSE(rw.eof());
        EXPECT_EQ(rw.position(), 2);
        EXPECT_EQ(rw.write("XY", 2), 2);
        EXPECT_FALSE(rw.eof());
        EXPECT_EQ(rw.read(two, 2), 2);
        EXPECT_EQ(std::string(two, 2), "ef");
        EXPECT_TRUE(rw.eof());
        EXPECT_EQ(rw.position(), 6);
    }
    EXPECT_EQ(fileToString(dir / "ask.bin"), "abXYef");

    // With no file open, the stream counts as ended and a write reports 0 bytes instead of
    // raising.
    TFStream empty;
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.write("a", 1), 0);
    std::ofstream(dir / "empty.bin").close();
    TFStream e(dir / "empty.bin", "r");
    EXPECT_TRUE(e.eof());
    try {
        TFStream bad(dir / "missing/x", "r");
        FAIL();
    } catch (const PersistException& ex) {
        EXPECT_EQ(ex.Message,
                  "TFStream::open -> Cannot open file '" + dir / "missing/x" + "' mode=r: " + std::strerror(ENOENT));
    }
}

TEST(Streams, StorableFiles) {
    vxtest::TempDir dir;
    TNote n;
    n.value = -5;
    n.text = "minus five";
    n.saveTo(dir / "n.bin");
    TNote back;
    back.loadFrom(dir / "n.bin");
    EXPECT_EQ(back.value, -5);
    EXPECT_EQ(back.text, "minus five");
    TOtherNote other;
    // The file starts with the name TNote, so another class refuses it before any field changes.
    EXPECT_THROW(other.loadFrom(dir / "n.bin"), PersistException);
    EXPECT_EQ(other.text, "");

    // The bytes never reach a full disk: the save says so.
    try {
        // /dev/full opens normally but fails each write with ENOSPC. So few bytes may wait in a
        // buffer until the file is flushed or closed, so a failure there has to be reported too.
        n.saveTo("/dev/full");
        FAIL();
    } catch (const PersistException& e) {
        EXPECT_EQ(e.Message,
                  std::string("TStorable::saveTo -> Cannot write file '/dev/full': ") + std::strerror(ENOSPC));
    }
}

TEST(Streams, PointsRectsDoublesStrings) {
    TMStream m;
    m << Point(1, -2) << Rect(3, 4, 5, 6) << 2.5 << std::string("ab") << uint32_t(7);
    m.printf("%d;", 42);
    // Two numbers for the point, four for the rectangle, the double, "ab" with its zero, the
    // unsigned number, and "42;" from printf, which adds no closing zero.
    EXPECT_EQ(m.size(), 8 + 16 + 8 + 3 + 4 + 3);
    m.seek(0, 0);
    TPoint p;
    TRect r;
    double d;
    std::string s;
    uint32_t u;
    m >> p >> r >> d >> s >> u;
    EXPECT_EQ(p, Point(1, -2));
    EXPECT_EQ(r, Rect(3, 4, 5, 6));
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(u, 7u);
}

// A stored string ends at its zero byte, so one holding a zero byte itself
// would read back cut short with every field after it out of place: it is
// refused and nothing is written; every other byte reads back as written.
TEST(Streams, StoredStringsReadBackWhatWasWritten) {
    struct Case {
        std::string text;
        bool storable;
    };
    const Case cases[] = {
        {"", true},
        {"plain text", true},
        {std::string("\xB0\xFF\x01\n\r\t", 6), true},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
        {std::string("tail\0", 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        TMStream m;
        m << int32_t(1);
        if (!c.storable) {
            EXPECT_THROW(m << c.text, PersistException);
            // Only the number written before is there: the text is checked before its first byte
            // goes out.
            EXPECT_EQ(m.size(), 4);
            continue;
        }
        m << c.text << int32_t(2);
        m.seek(0, 0);
        int32_t before = 0, after = 0;
        std::string back;
        m >> before >> back >> after;
        EXPECT_EQ(back, c.text);
        // The number behind the text comes out right only if the read stopped exactly after the
        // closing zero.
        EXPECT_EQ(after, 2);
        EXPECT_TRUE(m.eof());
    }
}
