/*
 * Exercises attributes, attribute lists, nodes and whole trees: how values become text and
 * numbers, how names are looked up and refused, what copies share, and whether the storage holds
 * up across lengths, threads and large files. Children and attributes are created with new and
 * handed to their parent by add, while the outermost objects mostly live on the stack of a test.
 * Whole trees are compared through toString, which covers names, texts, attributes and order in
 * one step. Expected failures are compared by their message through messageOf, or by the type of
 * the exception.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "base/sanitizer.h"
#include "base/xml/xml_tree.h"
#include "test_util.h"

using namespace ko;

namespace {

// The message of the exception that `f` throws (empty when none).
template <class F>
std::string messageOf(F f) {
    try {
        // An exception of an unrelated type is not caught here and fails the test that made the
        // call.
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
    // A double's text has a decimal part even after an exponent, as in "1E20.0", and is cut to 15
    // significant digits, as 1.0 / 3 shows.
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
    // Each reading goes its own way over the same text and stops at the first character it can't
    // use. As an integer, "0x1F" is hexadecimal 31 and "010" is octal 8; as a double they are 0
    // and 10. "1E20.0" gives the integer 1, but the double 1e20, so a written double reads back.
    // Leading blanks are skipped for numbers but not for the words of a bool, and "1" is not true.
    // An integer too large becomes INT32_MAX.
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
    // Unlike an attribute, a node's text is read as decimal only: "010" is 10, and "0x1F" stops at
    // the x with 0.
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
    // Names differ by case, so this is a second attribute, and add returns its index.
    EXPECT_EQ(list.add(new TXmlAttr("X", "upper")), 1);
    EXPECT_EQ(list.indexOf("X"), 1);
    EXPECT_TRUE(list.exists("x"));
    EXPECT_FALSE(list.exists("y"));
    EXPECT_EQ(messageOf([&] { list["y"]; }), "TXmlAttrList::operator[] attr: y not exist");
    // The list holds two attributes, so 2 is the first index past its end.
    for (int bad : {-1, 2})
        EXPECT_EQ(messageOf([&] { list[bad]; }), "TNodeAttrList::operator[] index out of range");
}

TEST(XmlNode, LookupAddRemove) {
    TXmlNode root("r", "");
    root.add(new TXmlNode("a", "1"));
    root.add(new TXmlNode("b", ""));
    // Siblings may share a name, unlike attributes. A lookup by name then finds the first of them,
    // here the one with text "1".
    EXPECT_EQ(root.add(new TXmlNode("a", "3")), 2);
    EXPECT_EQ(root.indexOf("a"), 0);
    EXPECT_EQ(root.indexOf("A"), -1);
    EXPECT_EQ(root["a"]->getText(), "1");
    EXPECT_EQ(root[2]->getParent(), &root);
    EXPECT_EQ(messageOf([&] { root["NODE"]; }), "TXMLNode::operator[] node: NODE not exist");
    for (int bad : {-1, 3}) EXPECT_EQ(messageOf([&] { root[bad]; }), "TXMLNode::operator[] index out of range");
    EXPECT_EQ(messageOf([&] { root.remove(3); }), "TXMLNode::remove index out of range");
    EXPECT_EQ(messageOf([&] { root.remove("zz"); }), "TXMLNode::remove node: zz not exist");

    // Takes away only the first "a". The second moves from index 2 to 1, so indexes held from
    // before a removal no longer fit.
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
    // The first node has the same name, so a removal that went by name would take the wrong one;
    // it has to go by the node itself.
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

    // clone returns a pointer to the base class that the caller owns. The copy stands alone,
    // without a parent, while its children must point to the copy and not to the source.
    std::unique_ptr<TBase> c(src.clone());
    auto* copy = dynamic_cast<TXmlNode*>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(copy->toString(), src.toString());
    // A child copied as a plain node would lose its class and would no longer be written as a
    // comment.
    EXPECT_NE(dynamic_cast<TXmlComment*>((*copy)[0]), nullptr);
    EXPECT_EQ((*copy)[1]->getParent(), copy);

    (*copy)["e"]->setText("changed");
    (*copy)["e"]->remove("g");
    copy->attributes()["k"]->setValue("w");
    // The copy's text, children and attribute value were changed above; the source must show none
    // of it, which proves that the two share nothing that can be changed.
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
    // This child must vanish: assign replaces the content and does not add to it.
    dst.add(new TXmlNode("gone", ""));
    dst.assign(src);
    EXPECT_EQ(dst.toString(), src.toString());

    const TXmlAttr attr("a", "1");
    // Taken before the failing call, to show that the class is checked before anything in the
    // target is cleared.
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
    // The parent took kid over with add and now holds a copy of kid's child g instead, so the
    // checks below go through the parent and leave the old pointer alone.
    parent.assign(*kid);
    EXPECT_EQ(parent.getName(), "k");
    EXPECT_EQ(parent["g"]->getText(), "grand");
}

TEST(XmlNode, PrologAndCommentCopiesKeepAttributes) {
    TXmlProlog p;
    p.attributes().add(new TXmlAttr("version", "1.0"));
    // Cloning goes through the base class, so the cast that follows tells whether the copy is
    // still a prolog.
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
    // Puts all 600 attributes on one element, each value with an entity to decode.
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
    // A failing ASSERT leaves only this lambda, which must return void for it to compile; the
    // calling test goes on.
    const auto check = [](const TXmlTree& tree) {
        const TXmlNode* doc = tree["DOC"];
        // The WIDE element and 20000 frames. WIDE comes first, so child 20000 is the frame with
        // index 19999.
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
    // Joined at once, so the two threads don't use the tree at the same time, and the thread that
    // built it has ended before the tree is read or freed.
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
            // Built, checked and destroyed inside the thread, so its nodes are given back before
            // the thread ends.
            TXmlTree t;
            t.loadFromString(text);
            check(t);
        }).join();
    // A folder is no document: a clear error.
    TXmlTree folder;
    EXPECT_THROW(folder.loadFromFile(dir.path()), PersistException);
}

// Texts and values of every length around the sizes the storage treats
// differently (in place, a block of their own, a block beyond the pooled
// sizes), names shared and names too long to share: all read back as given,
// through copies, clones, assignments and renames.
TEST(XmlNode, TextsValuesAndNamesOfEveryLength) {
    std::vector<std::string> texts;
    for (size_t n : {size_t(0), size_t(1), size_t(14), size_t(15), size_t(16), size_t(17), size_t(255), size_t(256),
                     size_t(257), size_t(100000)}) {
        std::string t;
        // The letters run in a cycle, so a copy that is shifted or cut differs from the original.
        for (size_t i = 0; i < n; ++i) t += char('a' + i % 26);
        texts.push_back(t);
    }
    // The length 9 keeps the part after the zero byte. A text must be carried by its length here,
    // also through writing and reading back.
    texts.push_back(std::string("zero\0byte", 9));
    const std::string longName(300, 'N');
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        TXmlNode node(longName, t);
        node.attributes().add(new TXmlAttr(longName + "a", t));
        node.attributes().add(new TXmlAttr("v", t));
        node.add(new TXmlNode("CHILD", t));
        EXPECT_EQ(node.getText(), t);
        EXPECT_EQ(node.getName(), longName);
        EXPECT_EQ(node.attributes()["v"]->asString(), t);
        EXPECT_EQ(node.attributes()[0]->getName(), longName + "a");

        // Copied before the changes below, so that the old values expected from it show it to be
        // independent of the node.
        std::unique_ptr<TXmlNode> copy(checkedCast<TXmlNode>(node.clone()));
        // One character more carries some texts over a boundary: 15 becomes 16, 255 becomes 256
        // and 256 becomes 257. The new text is built from the old one before the old one is
        // replaced.
        node.setText(node.getText() + "!");  // the node's own text in, changed
        node.attributes()["v"]->setValue(node.attributes()["v"]->asString() + "!");
        node.setName("renamed");
        EXPECT_EQ(copy->getName(), longName);
        EXPECT_EQ(copy->getText(), t);
        EXPECT_EQ(copy->attributes()["v"]->asString(), t);
        EXPECT_EQ((*copy)[0]->getText(), t);
        EXPECT_EQ(node.getText(), t + "!");
        EXPECT_EQ(node.attributes()["v"]->asString(), t + "!");

        TXmlAttr attr = *copy->attributes()[0];
        const TXmlAttr& same = attr;
        // Releasing the old name and value before copying would lose them here, as source and
        // target are one object.
        attr = same;  // itself
        EXPECT_EQ(attr.getName(), longName + "a");
        EXPECT_EQ(attr.asString(), t);
        // Takes over the name along with the value, so the long name gives way to "v".
        attr.assign(*node.attributes()["v"]);
        EXPECT_EQ(attr.getName(), "v");
        EXPECT_EQ(attr.asString(), t + "!");

        // The copy already has a child and attributes. They are replaced, which is why the count
        // below stays 2, and the new child must name the copy as its parent and not the node it
        // came from.
        copy->assign(node);
        EXPECT_EQ(copy->getName(), "renamed");
        EXPECT_EQ(copy->getText(), t + "!");
        EXPECT_EQ(copy->attributes().count(), 2);
        EXPECT_EQ((*copy)["CHILD"]->getParent(), copy.get());

        // Written and read back whole.
        TXmlTree tree;
        // The node lives on the stack, so the tree is given a clone on the heap that it can own.
        tree.add(checkedCast<TXmlNode>(node.clone()));
        TXmlTree again;
        again.loadFromString(tree.toString());
        EXPECT_EQ(again.toString(), tree.toString());
    }
    // Attribute names compare by their text, shared or not.
    TXmlAttrList list;
    list.add(new TXmlAttr(longName, "1"));
    // Equal names too long to share lie in separate storage, so comparing their addresses would
    // miss the duplicate.
    EXPECT_EQ(messageOf([&] { list.add(new TXmlAttr(longName, "2")); }), "TXmlAttrList::add attr: " + longName + " exist");
    EXPECT_EQ(list.indexOf(longName), 0);
}

// A tree of a class of its own hears every event through its calls, as any
// other sink does.
TEST(XmlTree, ATreeOfItsOwnClassHearsEveryEvent) {
    // Each override notes the event and passes it on to TXmlTree; without that call the tree would
    // lack the element or attribute, and the last two checks would fail.
    class TCounting : public TXmlTree {
    public:
        void startTag(const std::string& name) override {
            starts += name + ",";
            TXmlTree::startTag(name);
        }
        void attribute(std::string&& name, std::string&& value) override {
            // Has to come before the next line, which moves both strings away.
            attributes += name + "=" + value + ",";
            TXmlTree::attribute(std::move(name), std::move(value));
        }
        std::string starts, attributes;
    };
    TCounting tree;
    tree.loadFromString("<a x=\"1 &amp; 2\"><b y='3'/>text</a>");
    EXPECT_EQ(tree.starts, "a,b,");
    // Values reach the tree decoded, with '&' in place of the entity.
    EXPECT_EQ(tree.attributes, "x=1 & 2,y=3,");
    EXPECT_EQ(tree["a"]->getText(), "text");
    EXPECT_EQ((*tree["a"])["b"]->attributes()["y"]->asString(), "3");
}

// A file larger than the steps in which the reader lets go of the pages it
// has read: the tree and the errors are those of the same text in memory,
// also for an end tag whose start tag lies in pages let go of long before.
TEST(XmlTree, ALargeFileReadsAsTheSameText) {
    std::string body;
    for (int i = 0; i < 40000; ++i)
        body += "  <FRAME index=\"" + std::to_string(i) + "\" note=\"&lt;" + std::to_string(i) +
                "&gt;\"><EVENT>pulse</EVENT></FRAME>\n";
    vxtest::TempDir dir;
    // Returns the path so that it can stand inside a load call. As the lambda returns a value, the
    // fatal ASSERT can't be used in it; the check for a null file takes its place.
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = dir / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path;
    };
    const std::string good = "<?xml version=\"1.0\"?>\n<DOCUMENT>\n" + body + "</DOCUMENT>\n";
    // Keeps the premise of the test: the text must exceed 2 << 20 = 2097152 bytes, or the steps in
    // question might not be reached.
    ASSERT_GT(good.size(), size_t(2) << 20);
    TXmlTree fromFile, fromText;
    fromFile.loadFromFile(write("good.xml", good));
    fromText.loadFromString(good);
    ASSERT_EQ(fromFile["DOCUMENT"]->count(), 40000);
    EXPECT_EQ((*fromFile["DOCUMENT"])[39999]->attributes()["note"]->asString(), "<39999>");
    EXPECT_EQ(fromFile.toString(), fromText.toString());

    // Only the last letter of the closing name is wrong, so the fault shows after the whole body
    // has been read. The message must then quote the start name, which stands at the very
    // beginning of the file.
    const std::string bad = "<DOCUMENT>\n" + body + "</DOCUMENX>\n";
    TXmlTree badTree;
    EXPECT_EQ(messageOf([&] { badTree.loadFromFile(write("bad.xml", bad)); }),
              "TXmlReader::parseEndTag -> DOCUMENT != DOCUMENX");
    EXPECT_EQ(badTree["DOCUMENT"]->count(), 40000);  // read up to the failure
}

// The sanitizer build keeps nodes on the heap, so AddressSanitizer reports a
// node used after it was freed (the fuzz build, with clang, checks the same
// through fuzz/sanitizer_check before every run).
#if VX_ASAN  // only AddressSanitizer reports the freed node
TEST(XmlNode, AFreedNodeIsReportedUnderAddressSanitizer) {
    // This style runs the test program anew for the child process instead of going on from a plain
    // fork, which matters once threads have been in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must die with the given words in its error output. The read after delete goes
    // through a volatile pointer, so the compiler can't drop it.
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
