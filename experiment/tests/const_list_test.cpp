// The constant list: numbers, series and float matrices in name order,
// stored in "/data.xml" and members of a real tar archive; every matrix
// lands on a member of its own whatever its name.
#include "base/range_error.h"
#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "exp_test_util.h"
#include "experiment/sections/const_list.h"
#include "numerix/fmtx_numerix.h"
#include "numerix/map_var.h"

using namespace verdilux;

namespace {

// Holds one list to save and another to load into, joined by the archive at `path` and the XML
// element. The element is handed over in memory, so these tests cover the node tree and the
// archive members but not the text of "/data.xml".
class ConstListTest : public vxtest::ExperimentTest {
protected:
    // saves into a fresh archive and the element, then loads into `back`
    void roundTrip() {
        {
            ko::TTarStorage tar;
            tar.openWrite(path);
            list.saveTo(&tar, &element);
            // The archive has to be closed before the second storage opens the same path, or the
            // reader could meet an unfinished file.
            tar.close();
        }
        ko::TTarStorage tar;
        tar.openRead(path);
        back.loadFrom(&tar, &element);
        tar.close();
    }
    ko::TXmlNode* constNode() { return element["CONST"]; }

    TConstList list, back;
    ko::TXmlNode element{"NUMERIX"};
    vxtest::TempDir dir;
    // Members are initialised in declaration order, so `dir` must stay declared above `path`.
    std::string path = dir / "c.tar";
};

// Gives the matrix to the new variable and returns that as a raw pointer; the tests pass it
// straight to a list or series and never release it themselves.
ko::TFloatMtxVar* matrixOf(float value, int32_t w = 2, int32_t h = 1) {
    auto* m = new ko::TFloatMatrix(w, h);
    m->fill(value);
    return new ko::TFloatMtxVar(m);
}

// One element is enough to identify a matrix, because matrixOf fills all of it with a single
// value.
float firstOf(ko::TNumerixVar* v) { return *ko::checkedCast<ko::TFloatMtxVar>(v)->getMatrix()->at(0, 0); }

// An element of a series (the lookups hand out a reference of their own).
ko::iptr<ko::TNumerixVar> taken(ko::TNumerixVar* owned) {
    // The smart pointer takes its reference before the lookup's one is released; the other way
    // round, the object could be destroyed before `v` holds it.
    ko::iptr<ko::TNumerixVar> v(owned);
    owned->release();
    return v;
}

TEST_F(ConstListTest, NumbersAndSeriesInNameOrder) {
    list.addDouble("gain", 2.5);
    list.addDouble("b", 1);
    list.addDouble("a", 1);
    list.addDouble("Z", 1);
    list.addDouble("b", 7);  // replaces
    list.addArray("seq", {1, 2, 3});
    // Six additions leave five names, as the second "b" replaces the first. The order is by
    // character code, so "Z" comes before "a", and index 2 is "b" with the value 7.
    ASSERT_EQ(list.count(), 5);
    EXPECT_EQ(list.getName(0), "Z");
    EXPECT_EQ(list.getName(1), "a");
    EXPECT_EQ(ko::checkedCast<ko::TDoubleVar>(list.get(2))->value, 7);
    auto* seq = ko::checkedCast<ko::TMapVar>(list.get(4));
    ASSERT_EQ(seq->size(), 3);
    EXPECT_EQ(seq->timeByIndex(2), ko::TIME(3));
    // The two indexes just outside the valid range 0 to 4.
    for (int32_t i : {-1, 5}) {
        EXPECT_EQ(vxtest::errorOf([&] { list.getName(i); }), "Index out of range");
        EXPECT_THROW(list.get(i), ERangeError);
    }

    roundTrip();
    ko::TXmlNode* c = constNode();
    ASSERT_EQ(c->count(), 5);
    EXPECT_EQ((*c)[2]->getName(), "DOUBLE");
    EXPECT_EQ(vxtest::attrOf(c, 3, "name"), "gain");
    EXPECT_EQ(vxtest::attrOf(c, 3, "value"), "2.5");
    ko::TXmlNode* array = (*c)[4];
    EXPECT_EQ(array->getName(), "ARRAY");
    ASSERT_EQ(array->count(), 3);
    EXPECT_EQ(vxtest::attrOf(array, 0, "name"), "1us");
    EXPECT_EQ(vxtest::attrOf(array, 2, "name"), "3us");
    ASSERT_EQ(back.count(), 5);
    EXPECT_EQ(back.getName(3), "gain");
    EXPECT_EQ(ko::checkedCast<ko::TDoubleVar>(back.get(3))->value, 2.5);
    auto* seqBack = ko::checkedCast<ko::TMapVar>(back.get(4));
    ASSERT_EQ(seqBack->size(), 3);
    EXPECT_EQ(ko::checkedCast<ko::TDoubleVar>(taken(seqBack->byTime(ko::TIME(2))).get())->value, 2);
}

TEST_F(ConstListTest, MatricesAreMembersUnderResult) {
    list.set("F0", matrixOf(4.5, 3, 2));
    ko::iptr<ko::TMapVar> series(new ko::TMapVar);
    series->add(ko::TIME(2), matrixOf(1.5));
    list.set("frames", series.get());
    roundTrip();
    // A matrix inside a series is named after its time, not after the series: TIME(2) in "frames"
    // becomes "2us". No "data.xml" is listed because roundTrip doesn't write the element into the
    // archive.
    EXPECT_EQ(vxtest::shellRun("tar -tf '" + path + "' | sort"), "./result/2us\n./result/F0\n");
    EXPECT_EQ(vxtest::attrOf(constNode(), 0, "file"), "/result/F0");
    ASSERT_EQ(back.count(), 2);
    ko::TFloatMatrix* m = ko::checkedCast<ko::TFloatMtxVar>(back.get(0))->getMatrix();
    EXPECT_EQ(m->width(), 3);
    EXPECT_EQ(m->height(), 2);
    // The last element of a 3 by 2 matrix, so the data must have come back up to its end.
    EXPECT_EQ(*m->at(2, 1), 4.5f);
    EXPECT_EQ(firstOf(taken(ko::checkedCast<ko::TMapVar>(back.get(1))->byTime(ko::TIME(2)))), 1.5f);
}

// Names that are no plain file name, or that another constant or another
// result member already takes, get a safe member of their own; plain names
// keep "/result/<name>"; every matrix reads back as itself.
TEST_F(ConstListTest, EveryMatrixGetsASafeMemberOfItsOwn) {
    const char* names[] = {"plain", "../../escape", "a/b", "a_b", ".", "..", "area0.mtx", "numerix.nmx",
                           "avgkin3.vct", "line\nbreak", ""};
    float value = 1;
    // The value goes up with every matrix, so two that were swapped or overwrote each other can't
    // compare equal below.
    for (const char* n : names) list.set(n, matrixOf(value++));
    // two series with a matrix at the same time
    for (const char* s : {"s1", "s2"}) {
        ko::iptr<ko::TMapVar> series(new ko::TMapVar);
        series->add(ko::TIME(5), matrixOf(value++));
        // The list needs a reference of its own: `series` ends with this pass of the loop, but the
        // list is saved and read afterwards.
        list.set(s, series.get());
    }
    roundTrip();
    const std::string members = vxtest::shellRun("tar -tf '" + path + "'");
    std::set<std::string> seen;
    size_t at = 0;
    for (size_t end; (end = members.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string m = members.substr(at, end - at);
        EXPECT_EQ(m.rfind("./result/", 0), 0u) << m;
        // "./result/" is nine characters long, so a slash from position 9 on would mean a deeper
        // folder.
        EXPECT_EQ(m.find('/', 9), std::string::npos) << m;
        EXPECT_NE(m, "./result/area0.mtx");
        EXPECT_NE(m, "./result/numerix.nmx");
        EXPECT_NE(m, "./result/avgkin3.vct");
        EXPECT_NE(m, "./result/.");
        EXPECT_NE(m, "./result/..");
        // A tar archive can hold the same name twice, and the listing would then repeat it; insert
        // reports that as false.
        EXPECT_TRUE(seen.insert(m).second) << m;
    }
    // Eleven names and two series make 13 members, so none is missing and none is extra.
    EXPECT_EQ(seen.size(), std::size(names) + 2) << members;
    EXPECT_TRUE(seen.count("./result/plain"));
    EXPECT_TRUE(seen.count("./result/a_b"));  // plain, though "a/b" would map there
    EXPECT_TRUE(seen.count("./result/5us"));
    ASSERT_EQ(back.count(), list.count());
    // Both lists are in name order, so equal indexes must mean the same constant.
    for (int32_t i = 0; i < list.count(); ++i) {
        ASSERT_EQ(back.getName(i), list.getName(i));
        ko::TNumerixVar* a = list.get(i);
        ko::TNumerixVar* b = back.get(i);
        if (auto* sa = dynamic_cast<ko::TMapVar*>(a)) {
            EXPECT_EQ(firstOf(taken(sa->byIndex(0))), firstOf(taken(ko::checkedCast<ko::TMapVar>(b)->byIndex(0)))) << i;
        } else {
            EXPECT_EQ(firstOf(a), firstOf(b)) << list.getName(i);
        }
    }
    // the mapping alone, in write order
    EXPECT_EQ(TConstList::memberNames({"x", "x", "a/b", "a_b"}),
              (std::vector<std::string>{"/result/x", "/result/x~1", "/result/a_b~1", "/result/a_b"}));
}

TEST_F(ConstListTest, OtherTagsAreSkippedAndNoConstLoadsNothing) {
    list.addDouble("kept", 1);
    back.addDouble("old", 1);
    ko::TXmlNode none("NUMERIX");
    // Loading empties the list even when the element has no CONST, so "old" goes. The null storage
    // works in this test because no matrix has to be read.
    back.loadFrom(nullptr, &none);
    EXPECT_EQ(back.count(), 0);
    auto* c = new ko::TXmlNode("CONST");
    element.add(c);
    auto* other = new ko::TXmlNode("STRING");
    other->attributes().add(new ko::TXmlAttr("name", "s"));
    c->add(other);
    auto* d = new ko::TXmlNode("DOUBLE");
    // The value is put before the name on purpose of the check: the attributes must be found by
    // name, not by position.
    d->attributes().add(new ko::TXmlAttr("value", "0.25"));
    d->attributes().add(new ko::TXmlAttr("name", "q"));
    c->add(d);
    back.loadFrom(nullptr, &element);
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(back.getName(0), "q");
    // a failure keeps what was read before it
    auto* broken = new ko::TXmlNode("DOUBLE");
    // This node has neither name nor value and stands after "q", so "q" is already loaded when the
    // error comes.
    c->add(broken);
    EXPECT_NE(vxtest::errorOf([&] { back.loadFrom(nullptr, &element); }), "no error");
    EXPECT_EQ(back.count(), 1);
}

}  // namespace
