/*
 * Checks reading and writing of text over strings and byte streams, mostly by running the same
 * input through a string reader and a stream reader and expecting equal results. Helpers build a
 * rewound memory stream, a stub stream that fails on demand, and a line collector. The readers
 * take their stream as a counted reference, so a test may hand over a fresh stream and never
 * delete it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/text_io.h"

using namespace ko;

namespace {

// Returns a new stream that the caller must hand to a counting owner, as the tests do by passing
// it straight to a reader.
TMStream* memoryOf(const std::string& text) {
    auto* m = new TMStream;
    m->write(text.data(), int32_t(text.size()));
    // Writing leaves the position at the end, so without this rewind a reader would find nothing.
    m->seek(0, 0);
    return m;
}

// A stream that lies: it never reports its end but delivers nothing, and it
// takes at most `room` bytes. It also tells when it is deleted.
class TStubStream : public TStream {
public:
    explicit TStubStream(bool* deleted, int32_t room = 0) : m_deleted(deleted), m_room(room) {}
    ~TStubStream() override { *m_deleted = true; }
    int32_t write(const void*, int32_t count) override { return std::min(count, m_room); }
    int32_t read(void*, int32_t) override { return 0; }
    int32_t seek(int32_t, int32_t) override { return 0; }
    int32_t size() override { return 0; }
    int32_t position() override { return 0; }
    bool eof() override { return false; }
    int32_t close() override { return 0; }

private:
    // Points at a flag of the test, which must outlive the stream because the destructor writes to
    // it.
    bool* m_deleted;
    int32_t m_room;
};

// Calls readLine a fixed ten times, past the end on purpose, then drops the empty lines from the
// back. Inputs must therefore hold at most ten lines, and an expected list can't end in an empty
// one.
std::vector<std::string> linesOf(TTextReader& r) {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(readLine(r));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

// Lines read the same from a string and from a stream.
TEST(TextIO, ReadLine) {
    using L = std::vector<std::string>;
    // A line ends at the first CR or LF, and the whole run of breaks after it is swallowed:
    // "a\r\n\r\nb" gives two lines, while breaks at the very start still give one empty line.
    const struct {
        std::string text;
        L lines;
    } cases[] = {
        {"a\r\n\r\nb", {"a", "b"}},
        {"\r\n\nfirst\nsecond\n", {"", "first", "second"}},
        {"only", {"only"}},
        {"x\ry\n\rz\r\n", {"x", "y", "z"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TStringReader s(c.text);
        EXPECT_EQ(linesOf(s), c.lines) << c.text;
        TStreamReader f(memoryOf(c.text));
        EXPECT_EQ(linesOf(f), c.lines) << c.text;
        EXPECT_TRUE(f.eof());
        EXPECT_EQ(readLine(f), "");
    }

    TStringReader r("a\r\n\r\nb");
    EXPECT_EQ(readLine(r), "a");
    EXPECT_EQ(readLine(r), "b");
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(readLine(r), "");
}

TEST(TextIO, PeekThenReadGivesTheByteOnce) {
    const std::string text("\xE9z", 2);
    TStreamReader f(memoryOf(text));
    TStringReader s(text);
    for (TTextReader* r : {static_cast<TTextReader*>(&f), static_cast<TTextReader*>(&s)}) {
        EXPECT_EQ(r->peek(), -23);  // 0xE9 as a signed byte
        EXPECT_EQ(r->peek(), -23);
        EXPECT_FALSE(r->eof());
        EXPECT_EQ(r->read(), -23);
        EXPECT_EQ(r->read(), 'z');
        EXPECT_TRUE(r->eof());
        EXPECT_EQ(r->read(), -1);
        EXPECT_EQ(r->peek(), -1);
    }
    TStringReader empty("");
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.read(), -1);
}

TEST(TextIO, ReadAllKeepsEveryByte) {
    // The explicit length keeps the bytes from the zero onwards. As a signed byte 0xFF reads as
    // -1, the same value that marks the end, so the end can't be told from the value alone.
    const std::string text("x\r\ny\0\xFF", 6);
    TStreamReader f(memoryOf(text));
    EXPECT_EQ(readAll(f), text);
    TStringReader s(text);
    EXPECT_EQ(s.read(), 'x');
    EXPECT_EQ(readAll(s), text.substr(1));
}

TEST(TextIO, StreamFailuresAndOwnership) {
    bool deleted = false;
    {
        iptr<TStream> stream(new TStubStream(&deleted, 3));
        TStreamReader reader(stream);
        TStreamWriter writer(stream);
        // From here the last reference goes with the reader and the writer at the end of the
        // block, which is why the deletion is checked after it.
        stream = nullptr;  // the reader and the writer keep it alive
        EXPECT_FALSE(deleted);
        for (int i = 0; i < 2; ++i) {  // usable again after a failure
            try {
                reader.peek();
                FAIL();
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message, "Can not read from stream");
            }
            EXPECT_THROW(reader.read(), Exception);
        }
        writer.write("abc");
        // Zero bytes asked and zero taken counts as success, even on a stream that could take
        // more.
        writer.write("");
        try {
            // The stub takes 3 of the 4 bytes, and a short write is raised as an error.
            writer.write("abcd");
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Can not write to stream");
        }
    }
    EXPECT_TRUE(deleted);
}

TEST(TextIO, WriterWritesTheBytesAsTheyAre) {
    iptr<TMStream> m(new TMStream);
    TStreamWriter w(m.get());
    w.write("a\r\n");
    w.write(std::string("\0b", 2));
    EXPECT_EQ(m->toBytes(), std::string("a\r\n\0b", 5));
}
