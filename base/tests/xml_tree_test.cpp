#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "base/sanitizer.h"
#include "base/xml/xml_tree.h"
#include "test_util.h"

using namespace ko;

namespace {

// The message of the exception that `f` throws (empty when none).
template <class F>
std::string messageOf(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return std::string();
}

}  // namespace

TEST(XmlAttr, TypedValuesAsText) {
    struct Case {
        TXmlAttr attr;
        const char* text;
    };
    const Case cases[] = {
        {TXmlAttr("a", 3.0), "3.0"},
        {TXmlAttr("a", 0.1), "0.1"},
        {TXmlAttr("a", 2.5), "2.5"},
        {TXmlAttr("a", 1.0 / 3), "0.333333333333333"},
        {TXmlAttr("a", 1e20), "1E20.0"},
        {TXmlAttr("a", -12), "-12"},
        {TXmlAttr("a", 1024u), "1024"},
        {TXmlAttr("a", 4294967295u), "-1"},  // taken as a signed 32-bit number
        {TXmlAttr("a", -7L), "-7"},
        {TXmlAttr("a", std::string("x y")), "x y"},
        {TXmlAttr("a", AnsiString()), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.attr.asString(), c.text);
}

TEST(XmlAttr, ReadingTypedValues) {
    struct Case {
        const char* text;
        int asInt;
        double asDouble;
        bool asBool;
    };
    const Case cases[] = {
        {"3.0", 3, 3.0, false},
        {"12", 12, 12.0, false},
        {"0x1F", 31, 0.0, false},
        {"010", 8, 10.0, false},
        {"", 0, 0.0, false},
        {"abc", 0, 0.0, false},
        {"  -5z", -5, -5.0, false},
        {"1E20.0", 1, 1e20, false},
        {"2.5e-3", 2, 0.0025, false},
        {"1e", 1, 1.0, false},
        {"inf", 0, 0.0, false},
        {"true", 0, 0.0, true},
        {"TRUE", 0, 0.0, true},
        {"Yes", 0, 0.0, true},
        {"1", 1, 1.0, false},
        {"on", 0, 0.0, false},
        {" TRUE", 0, 0.0, false},
        {"99999999999", INT32_MAX, 99999999999.0, false},
    };
    for (const Case& c : cases) {
        const TXmlAttr a("v", c.text);
        EXPECT_EQ(a.asInt(), c.asInt) << c.text;
        EXPECT_DOUBLE_EQ(a.asDouble(), c.asDouble) << c.text;
        EXPECT_EQ(a.asBool(), c.asBool) << c.text;
    }
    TXmlNode n("x", "010");
    EXPECT_EQ(n.getTextAsInt(), 10);
    n.setText("0x1F");
    EXPECT_EQ(n.getTextAsInt(), 0);
    n.setText(" -42 ");
    EXPECT_EQ(n.getTextAsInt(), -42);
}

TEST(XmlAttrList, NamesAreUniqueAndExact) {
    TXmlAttrList list;
    EXPECT_EQ(list.add(new TXmlAttr("x", "first")), 0);
    EXPECT_EQ(messageOf([&] { list.add(new TXmlAttr("x", "second")); }), "TXmlAttrList::add attr: x exist");
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list["x"]->asString(), "first");
    EXPECT_EQ(list.add(new TXmlAttr("X", "upper")), 1);
    EXPECT_EQ(list.indexOf("X"), 1);
    EXPECT_TRUE(list.exists("x"));
    EXPECT_FALSE(list.exists("y"));
    EXPECT_EQ(messageOf([&] { list["y"]; }), "TXmlAttrList::operator[] attr: y not exist");
    for (int bad : {-1, 2})
        EXPECT_EQ(messageOf([&] { list[bad]; }), "TNodeAttrList::operator[] index out of range");
}

TEST(XmlNode, LookupAddRemove) {
    TXmlNode root("r", "");
    root.add(new TXmlNode("a", "1"));
    root.add(new TXmlNode("b", ""));
    EXPECT_EQ(root.add(new TXmlNode("a", "3")), 2);
    EXPECT_EQ(root.indexOf("a"), 0);
    EXPECT_EQ(root.indexOf("A"), -1);
    EXPECT_EQ(root["a"]->getText(), "1");
    EXPECT_EQ(root[2]->getParent(), &root);
    EXPECT_EQ(messageOf([&] { root["NODE"]; }), "TXMLNode::operator[] node: NODE not exist");
    for (int bad : {-1, 3}) EXPECT_EQ(messageOf([&] { root[bad]; }), "TXMLNode::operator[] index out of range");
    EXPECT_EQ(messageOf([&] { root.remove(3); }), "TXMLNode::remove index out of range");
    EXPECT_EQ(messageOf([&] { root.remove("zz"); }), "TXMLNode::remove node: zz not exist");

    root.remove("a");
    ASSERT_EQ(root.count(), 2);
    EXPECT_EQ(root[0]->getName(), "b");
    EXPECT_EQ(root[1]->getText(), "3");
    root.remove(0);
    ASSERT_EQ(root.count(), 1);
    EXPECT_EQ(root[0]->getText(), "3");
}

TEST(XmlNode, RemoveFromParentRemovesThisNode) {
    TXmlNode root("r", "");
    root.add(new TXmlNode("a", "first"));
    TXmlNode* second = new TXmlNode("a", "second");
    root.add(second);
    root.add(new TXmlNode("c", ""));
    second->removeFromParent();
    ASSERT_EQ(root.count(), 2);
    EXPECT_EQ(root[0]->getText(), "first");
    EXPECT_EQ(root[1]->getName(), "c");

    TXmlNode free("lonely", "");
    EXPECT_EQ(messageOf([&] { free.removeFromParent(); }), "TXMLNode::remove node: lonely  parent is NULL");
}

TEST(XmlNode, CloneIsDeepAndKeepsNodeKinds) {
    TXmlNode src("s", "text");
    src.attributes().add(new TXmlAttr("k", "v"));
    auto* comment = new TXmlComment;
    comment->setText(" note ");
    src.add(comment);
    auto* child = new TXmlNode("e", "inner");
    child->add(new TXmlNode("g", ""));
    src.add(child);

    std::unique_ptr<TBase> c(src.clone());
    auto* copy = dynamic_cast<TXmlNode*>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(copy->toString(), src.toString());
    EXPECT_NE(dynamic_cast<TXmlComment*>((*copy)[0]), nullptr);
    EXPECT_EQ((*copy)[1]->getParent(), copy);

    (*copy)["e"]->setText("changed");
    (*copy)["e"]->remove("g");
    copy->attributes()["k"]->setValue("w");
    EXPECT_EQ(src["e"]->getText(), "inner");
    EXPECT_EQ(src["e"]->count(), 1);
    EXPECT_EQ(src.attributes()["k"]->asString(), "v");
}

TEST(XmlNode, ClearKeepsNameAndText) {
    TXmlNode n("n", "t");
    n.attributes().add(new TXmlAttr("a", 1));
    n.add(new TXmlNode("c", ""));
    n.clear();
    EXPECT_EQ(n.getName(), "n");
    EXPECT_EQ(n.getText(), "t");
    EXPECT_EQ(n.count(), 0);
    EXPECT_EQ(n.attributes().count(), 0);
}

TEST(XmlNode, AssignCopiesAndRefusesOtherClasses) {
    TXmlNode src("s", "t");
    src.attributes().add(new TXmlAttr("a", "1"));
    src.add(new TXmlNode("c", "x"));
    TXmlNode dst("d", "old");
    dst.add(new TXmlNode("gone", ""));
    dst.assign(src);
    EXPECT_EQ(dst.toString(), src.toString());

    const TXmlAttr attr("a", "1");
    const std::string before = dst.toString();
    try {
        dst.assign(attr);
        FAIL();
    } catch (const EInvalidCast& e) {
        EXPECT_EQ(e.Message, "Can not cast from: TXmlAttr to: ko::TXmlNode");
    }
    EXPECT_EQ(dst.toString(), before);

    // A node assigned from its own child copies the child before clearing.
    TXmlNode parent("p", "");
    auto* kid = new TXmlNode("k", "kid");
    kid->add(new TXmlNode("g", "grand"));
    parent.add(kid);
    parent.assign(*kid);
    EXPECT_EQ(parent.getName(), "k");
    EXPECT_EQ(parent["g"]->getText(), "grand");
}

TEST(XmlNode, PrologAndCommentCopiesKeepAttributes) {
    TXmlProlog p;
    p.attributes().add(new TXmlAttr("version", "1.0"));
    std::unique_ptr<TBase> c(p.clone());
    auto* copy = dynamic_cast<TXmlProlog*>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->attributes()["version"]->asString(), "1.0");
}

// Nodes and attributes come from pooled blocks: a large document of many
// attributes reads the same from a file as from text, a tree built on one
// thread is freed on another, and blocks freed by one tree serve the next.
TEST(XmlTree, ManyNodesAndAttributesFromFileAndTextAcrossThreads) {
    std::string text = "<?xml version=\"1.0\"?>\n<DOC>\n  <WIDE";
    for (int i = 0; i < 600; ++i) text += " a" + std::to_string(i) + "=\"value &amp; " + std::to_string(i) + "\"";
    text += "/>\n";
    for (int i = 0; i < 20000; ++i)
        text += "  <FRAME index=\"" + std::to_string(i) + "\" name=\"a rather long name of frame " + std::to_string(i) +
                "\"><EVENT>saturation pulse number " + std::to_string(i) + "</EVENT></FRAME>\n";
    text += "</DOC>\n";
    vxtest::TempDir dir;
    const std::string path = dir / "doc.xml";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const auto check = [](const TXmlTree& tree) {
        const TXmlNode* doc = tree["DOC"];
        ASSERT_EQ(doc->count(), 20001);
        const TXmlAttrList& wide = (*doc)["WIDE"]->attributes();
        ASSERT_EQ(wide.count(), 600);
        EXPECT_EQ(wide["a599"]->asString(), "value & 599");
        EXPECT_EQ(wide[17]->getName(), "a17");
        const TXmlNode* last = (*doc)[20000];
        EXPECT_EQ(last->attributes()["index"]->asInt(), 19999);
        EXPECT_EQ(last->attributes()["name"]->asString(), "a rather long name of frame 19999");
        EXPECT_EQ((*last)["EVENT"]->getText(), "saturation pulse number 19999");
    };
    auto fromFile = std::make_unique<TXmlTree>();
    std::thread([&] { fromFile->loadFromFile(path); }).join();
    check(*fromFile);
    TXmlTree fromText;
    fromText.loadFromString(text);
    check(fromText);
    EXPECT_EQ(fromFile->toString(), fromText.toString());
    fromFile.reset();  // built on the other thread, freed here
    for (int round = 0; round < 2; ++round) {
        TXmlTree again;
        again.loadFromFile(path);
        check(again);
    }
    // Threads that come and go leave their blocks to the next one.
    for (int round = 0; round < 3; ++round)
        std::thread([&] {
            TXmlTree t;
            t.loadFromString(text);
            check(t);
        }).join();
    // A folder is no document: a clear error.
    TXmlTree folder;
    EXPECT_THROW(folder.loadFromFile(dir.path()), PersistException);
}

// The sanitizer build keeps nodes on the heap, so AddressSanitizer reports a
// node used after it was freed (the fuzz build, with clang, checks the same
// through fuzz/sanitizer_check before every run).
#if VX_ASAN  // only AddressSanitizer reports the freed node
TEST(XmlNode, AFreedNodeIsReportedUnderAddressSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* node = new TXmlNode("NODE", "text");
            delete node;
            const volatile char* bytes = reinterpret_cast<const volatile char*>(node);
            std::printf("%d\n", int(bytes[sizeof(void*)]));
        },
        "heap-use-after-free");
}
#endif  // VX_ASAN
