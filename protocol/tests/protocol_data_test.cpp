/*
 * Checks the protocol container: its stored form, copying, and lookups by name. One helper fills a
 * protocol with known values and another compares two of them part by part; the tests pass that
 * content through streams, edited bytes and copies. The comparison leaves out the time step and
 * the compiled flag, because loading does not carry them, so tests that care check these
 * separately.
 */
#include "protocol/protocol_data.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace verdilux;

namespace {

// A protocol with something in every part.
void fill(TProtocolData& p) {
    const uint16_t low[] = {1, 2, 3, 4};
    const uint16_t high[] = {0, 1, 1, 0};
    const uint8_t macro[] = {5, 0, 1, 2, 3};
    TVxString cp("Fm", 1.4);
    TVxVar a("Shutter", 2), b("Shutter", 3);
    TVxSeq seq("Pulses", {1, 2, 3});
    p.setSource("TS=20ms\n");
    p.setLowWords(low, 4);
    p.setHighWords(high, 4);
    p.setMacroBytes(macro, 5);
    p.setStrings({&cp});
    p.setVariables({&a, &b});
    p.setSequences({&seq});
    p.setTimeStep(20);
    p.setCompiled(true);
}

// A failed ASSERT leaves only this helper, not the calling test. Counts are asserted before the
// loops so that no index runs past the shorter side.
void expectSameContent(const TProtocolData& a, const TProtocolData& b) {
    ASSERT_EQ(a.getStepCount(), b.getStepCount());
    for (int i = 0; i < a.getStepCount(); ++i) {
        EXPECT_EQ(a.getLowWords()[i], b.getLowWords()[i]);
        EXPECT_EQ(a.getHighWords()[i], b.getHighWords()[i]);
    }
    ASSERT_EQ(a.getMacroSize(), b.getMacroSize());
    // Without macros the pointer is null, and memcmp must not be given null even for zero bytes.
    if (a.getMacroSize()) {
        EXPECT_EQ(0, std::memcmp(a.getMacroBytes(), b.getMacroBytes(), size_t(a.getMacroSize())));
    }
    ASSERT_EQ(a.getStringCount(), b.getStringCount());
    for (int i = 0; i < a.getStringCount(); ++i) EXPECT_EQ(*a.getString(i), *b.getString(i));
    ASSERT_EQ(a.getVariableCount(), b.getVariableCount());
    for (int i = 0; i < a.getVariableCount(); ++i) EXPECT_EQ(*a.getVariableAt(i), *b.getVariableAt(i));
    ASSERT_EQ(a.getSequenceCount(), b.getSequenceCount());
    for (int i = 0; i < a.getSequenceCount(); ++i) EXPECT_EQ(*a.getSequenceAt(i), *b.getSequenceAt(i));
    EXPECT_EQ(a.getSource(), b.getSource());
}

std::string saved(const TProtocolData& p) {
    ko::TMStream s;
    p.save(s);
    return s.toBytes();
}

TEST(TProtocolData, EmptyProtocolStoresIn29Bytes) {
    TProtocolData p;
    // Version 2 in four bytes, low byte first, then 25 zero bytes: one ends the empty source, and
    // six 4-byte counts stand for variables, sequences, strings, low words, high words and macro
    // bytes.
    EXPECT_EQ(saved(p), std::string("\x02\0\0\0", 4) + std::string(25, '\0'));
    EXPECT_EQ(p.getLowWords(), nullptr);
    EXPECT_EQ(p.getMacroBytes(), nullptr);
}

// The target starts with step 40 and the flag set. Loading replaces the content, keeps the 40 and
// clears the flag, and it reads the stream exactly to its end.
TEST(TProtocolData, SaveAndLoadKeepsContentButNotFlagOrStep) {
    TProtocolData a, b;
    fill(a);
    b.setTimeStep(40);
    b.setCompiled(true);
    ko::TMStream s;
    a.save(s);
    s.seek(0, 0);
    b.load(s);
    expectSameContent(a, b);
    EXPECT_FALSE(b.isCompiled());
    EXPECT_EQ(b.getTimeStep(), 40);
    EXPECT_EQ(s.position(), s.size());
}

TEST(TProtocolData, OlderAndNewerVersions) {
    TProtocolData full;
    fill(full);
    const std::string v2 = saved(full);
    // version 1: the same form without the sequence part
    TProtocolData noSeq;
    fill(noSeq);
    noSeq.setSequences({});
    std::string v1 = saved(noSeq);
    // The sequences come last, so with none of them the form ends in a 4-byte zero count. Taking 8
    // off the size drops that count and the old version. The appended "tail" must stay unread,
    // which is why the position ends 4 before the size.
    v1 = std::string("\x01\0\0\0", 4) + v1.substr(4, v1.size() - 8) + "tail";

    TProtocolData p;
    ko::TMStream s1(v1.data(), int32_t(v1.size()), 0);
    p.load(s1);
    expectSameContent(noSeq, p);
    EXPECT_EQ(s1.position(), int32_t(v1.size() - 4));

    // Version 0 and below empty the protocol, and only the 4 version bytes are consumed although a
    // whole form follows.
    for (int32_t version : {0, -1}) {
        fill(p);
        std::string v0(reinterpret_cast<const char*>(&version), 4);
        v0 += v2.substr(4);
        ko::TMStream s0(v0.data(), int32_t(v0.size()), 0);
        p.load(s0);
        expectSameContent(TProtocolData(), p);
        EXPECT_EQ(s0.position(), 4);
    }

    // a newer form is left alone: only its version is read
    fill(p);
    // Only the lowest byte of the version changes, from 2 to 3; the rest is still a valid form, so
    // the content would load if the version were ignored.
    std::string v3 = "\x03" + v2.substr(1);
    ko::TMStream s3(v3.data(), int32_t(v3.size()), 0);
    p.load(s3);
    expectSameContent(full, p);
    EXPECT_TRUE(p.isCompiled());
    EXPECT_EQ(s3.position(), 4);
}

TEST(TProtocolData, DamagedFormsFailAndLeaveTheProtocolAsItWas) {
    TProtocolData full;
    fill(full);
    const std::string good = saved(full);
    // Overwrites four bytes of a good form in place, so the length stays the same and just the one
    // number is wrong.
    auto patchInt = [&](size_t at, int32_t v) {
        std::string s = good;
        std::memcpy(s.data() + at, &v, 4);
        return s;
    };
    const size_t vars = 4 + 8;  // version, "TS=20ms\n" and its zero byte
    // Finds the high words by their bytes: the count 4, then the words 0 and 1, each low byte
    // first. Doubling the patched count 0x40000000 into bytes no longer fits a signed 32-bit
    // number.
    const size_t high = good.find(std::string("\x04\0\0\0\0\0\x01\0", 8));
    ASSERT_NE(high, std::string::npos);
    TProtocolData odd;
    fill(odd);
    const uint16_t three[] = {1, 2, 3};
    // Three high words against four low ones: every part can be read, but a step needs one of
    // each, so the load must refuse the form.
    odd.setHighWords(three, 3);
    const std::string unequal = saved(odd);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in the source", good.substr(0, 7)},
        {"cut in the low words", good.substr(0, good.size() - 30)},
        {"negative variable count", patchInt(vars, -1)},
        {"variable count beyond the end", patchInt(vars, 1000000)},
        {"high word count beyond the end", patchInt(high, 0x40000000)},
        {"high and low word counts differ", unequal},
    };
    // The protocol is full before each load. Content and flag must both survive the exception, so
    // nothing may be replaced until the whole form has been read and checked.
    for (const auto& c : cases) {
        TProtocolData p;
        fill(p);
        ko::TMStream s(c.bytes.data(), int32_t(c.bytes.size()), 0);
        EXPECT_THROW(p.load(s), Exception) << c.what;
        expectSameContent(full, p);
        EXPECT_TRUE(p.isCompiled()) << c.what;
    }
}

// Unlike a stored form, assignment also takes the time step and the compiled flag.
TEST(TProtocolData, AssignAndCopyTakeEverything) {
    TProtocolData a;
    fill(a);
    TProtocolData b;
    b.assign(a);
    expectSameContent(a, b);
    EXPECT_TRUE(b.isCompiled());
    EXPECT_EQ(b.getTimeStep(), 20);
    TProtocolData c(a);
    expectSameContent(a, c);
    EXPECT_EQ(c.getTimeStep(), 20);

    struct NotAProtocol : ko::TPersist {};
    NotAProtocol other;
    // The source of an assignment is checked for its type first; after the refusal the target
    // still has its former content.
    EXPECT_THROW(b.assign(other), EInvalidCast);
    expectSameContent(a, b);
}

TEST(TProtocolData, LookupsByExactName) {
    TProtocolData p;
    fill(p);
    double v = -1;
    EXPECT_TRUE(p.getVariable("Shutter", v));
    EXPECT_EQ(v, 2);  // the first of the two
    v = -1;
    // Names match by case and in full, so neither "shutter" nor the prefix "Shut" is found, and a
    // failed lookup leaves the caller's value untouched.
    EXPECT_FALSE(p.getVariable("shutter", v));
    EXPECT_FALSE(p.getVariable("Shut", v));
    EXPECT_EQ(v, -1);

    std::vector<double> values{9};
    EXPECT_FALSE(p.getSequence("pulses", values));
    EXPECT_EQ(values, std::vector<double>{9});
    EXPECT_TRUE(p.getSequence("Pulses", values));
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
    TVxSeq empty("Empty", {});
    p.setSequences({&empty});
    // An empty sequence that exists returns true and clears the caller's list, which tells it
    // apart from a missing name.
    EXPECT_TRUE(p.getSequence("Empty", values));
    EXPECT_TRUE(values.empty());

    TVxString cp("x", 1);
    p.setStrings({&cp});
    // Setting the list again replaces it; appending would give 2.
    p.setStrings({&cp});
    EXPECT_EQ(p.getStringCount(), 1);
    p.setStrings({});
    EXPECT_EQ(p.getStringCount(), 0);
}

}  // namespace
