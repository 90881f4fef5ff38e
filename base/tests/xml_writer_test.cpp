/*
 * Checks the XML writer by comparing its output byte for byte with expected strings, then by
 * reading that output back and running the external xmllint program over written files. Small
 * document classes with a normal, an empty and a throwing save drive the TXmlDoc tests, which
 * cover streams, files, failed saves and creation by element name. Streams and temporary
 * directories are local to a test, but the class factories outlive one, so the test that registers
 * classes clears them before and after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "base/factory.h"
#include "base/xml/xml_doc.h"
#include "test_util.h"

namespace ko {
// A document object with a few typed fields and a list of children.
class TSampleDoc : public TXmlDoc {
public:
    void save(TXmlNode& node) const override {
        node.attributes().add(new TXmlAttr("name", name.c_str()));
        node.attributes().add(new TXmlAttr("count", count));
        node.attributes().add(new TXmlAttr("scale", scale));
        // The order of the items is kept only as the order of the child nodes; load reads them
        // back by position.
        for (const std::string& item : items) node.add(new TXmlNode("ITEM", item));
    }
    void load(TXmlNode& node) override {
        name = node.attributes()["name"]->asString();
        count = node.attributes()["count"]->asInt();
        scale = node.attributes()["scale"]->asDouble();
        // Loading into an object already in use must replace its items; without this they would
        // pile up.
        items.clear();
        for (int i = 0; i < node.count(); ++i) items.push_back(node[i]->getText());
    }
    std::string name;
    int count = 0;
    double scale = 0;
    std::vector<std::string> items;
};
// Adds nothing of its own, so the saved text shows just what saveTo writes: the declaration and
// the class element.
class TEmptyDoc : public TXmlDoc {
public:
    void save(TXmlNode&) const override {}
    void load(TXmlNode&) override {}
};
// Throws from inside saveTo, so the tests can check that the target stream or file is left as it
// was.
class TFailingDoc : public TXmlDoc {
public:
    void save(TXmlNode&) const override { throw Exception("save failed"); }
    void load(TXmlNode&) override { throw Exception("load failed"); }
};
// Can be registered with the factory but is no TXmlDoc, which separates the wrong-type error from
// the unknown-name error.
class TNotADoc : public TPersist {};
}  // namespace ko

using namespace ko;

namespace {

std::string text(const TXmlNode& node, int indent) {
    TMStream m;
    node.write(m, indent);
    return m.toBytes();
}

// True when xmllint exits with 0. A machine without xmllint also gives false, so the tests that
// call this need it installed. The single quotes keep a path with spaces in one argument.
bool xmllintAccepts(const std::string& path) {
    const std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(XmlWriter, ExactTextForm) {
    TXmlNode empty("x", "");
    empty.attributes().add(new TXmlAttr("a", 1));
    // An empty attribute value is still written, as b="", while an element with neither text nor
    // children takes the short closing form.
    empty.attributes().add(new TXmlAttr("b", ""));
    EXPECT_EQ(text(empty, 0), "<x a=\"1\" b=\"\"/>\n");

    TXmlNode hello("x", "hello");
    EXPECT_EQ(text(hello, 0), "<x>hello</x>\n");
    EXPECT_EQ(text(hello, 4), "    <x>hello</x>\n");

    TXmlNode parent("x", "");
    parent.add(new TXmlNode("y", ""));
    EXPECT_EQ(text(parent, 0), "<x>\n  <y/>\n</x>\n");
    // Once an element has children, its text moves to a line of its own after them, two spaces
    // deeper than the element.
    parent.setText("t");
    EXPECT_EQ(text(parent, 0), "<x>\n  <y/>\n  t\n</x>\n");
    EXPECT_EQ(text(parent, 2), "  <x>\n    <y/>\n    t\n  </x>\n");

    TXmlComment comment;
    comment.setText(" note ");
    EXPECT_EQ(text(comment, 2), "  <!-- note -->\n");

    TXmlProlog bare;
    EXPECT_EQ(text(bare, 0), "<?xml?>\n");
}

TEST(XmlWriter, TreeWritesTopLevelNodesOnly) {
    TXmlTree tree;
    auto* prolog = new TXmlProlog;
    prolog->attributes().add(new TXmlAttr("version", "1.0"));
    tree.add(prolog);
    auto* comment = new TXmlComment;
    comment->setText("c");
    tree.add(comment);
    tree.add(new TXmlNode("e", "v"));
    // Attributes set on the tree itself must not appear in the output; only the nodes added to it
    // do.
    tree.attributes().add(new TXmlAttr("never", "written"));
    EXPECT_EQ(text(tree, 0), "<?xml version=\"1.0\"?>\n<!--c-->\n<e>v</e>\n");
    EXPECT_EQ(tree.toString(), text(tree, 0));
    EXPECT_EQ(text(TXmlTree(), 0), "");
}

TEST(XmlWriter, MarkupCharactersAreEscapedOtherBytesKept) {
    // Double quotes are escaped in attribute values but kept in element text; apostrophes are kept
    // in both.
    TXmlNode n("AREA", "a < b & c > d \"q\" 'a'");
    n.attributes().add(new TXmlAttr("name", "Leaf \"A\" <1> & 'B'"));
    EXPECT_EQ(text(n, 0),
              "<AREA name=\"Leaf &quot;A&quot; &lt;1&gt; &amp; 'B'\">a &lt; b &amp; c &gt; d \"q\" 'a'</AREA>\n");
    // UTF-8 and other high bytes pass unchanged.
    TXmlNode u("x", "Bl\xc3\xa4tter \xb0");
    EXPECT_EQ(text(u, 0), "<x>Bl\xc3\xa4tter \xb0</x>\n");
}

TEST(XmlWriter, SpecialCharactersRoundTripAndStayStable) {
    TXmlTree tree;
    auto* prolog = new TXmlProlog;
    prolog->attributes().add(new TXmlAttr("version", "1.0"));
    prolog->attributes().add(new TXmlAttr("encoding", "utf-8"));
    tree.add(prolog);
    auto* doc = new TXmlNode("FSDATA", "after the children");
    tree.add(doc);
    // The entry "&amp; literal" has to be written as "&amp;amp; literal", or reading it back would
    // give "& literal".
    const std::string names[] = {"plain", "\"quoted\"", "a<b", "a>b", "R&D", "&amp; literal", "it's", "x&y;z",
                                 "Gr\xc3\xbcn"};
    for (const std::string& name : names) {
        auto* area = new TXmlNode("AREA", name);
        area->attributes().add(new TXmlAttr("name", name));
        doc->add(area);
    }
    const std::string first = tree.toString();

    TXmlTree back;
    back.loadFromString(first);
    const TXmlNode* fs = back["FSDATA"];
    // A wrong count ends the test here, because the loop below uses the child's position as an
    // index into names.
    ASSERT_EQ(fs->count(), int(std::size(names)));
    for (int i = 0; i < fs->count(); ++i) {
        EXPECT_EQ((*fs)[i]->attributes()["name"]->asString(), names[i]);
        EXPECT_EQ((*fs)[i]->getText(), names[i]);
    }
    EXPECT_EQ(fs->getText(), "after the children");
    // Load and save again: the same bytes, the text of the element with
    // children does not grow.
    EXPECT_EQ(back.toString(), first);
    TXmlTree third;
    third.loadFromString(back.toString());
    EXPECT_EQ(third.toString(), first);

    vxtest::TempDir dir;
    const std::string path = dir / "data.xml";
    {
        // The inner block destroys the stream before xmllint opens the same path.
        TFStream f(path, "w");
        f.write(first.data(), int32_t(first.size()));
    }
    EXPECT_TRUE(xmllintAccepts(path));
}

TEST(XmlDoc, SaveWritesDeclarationAndClassElement) {
    TEmptyDoc empty;
    TMStream m;
    TXmlDoc::saveTo(empty, m);
    EXPECT_EQ(m.toBytes(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TEmptyDoc/>\n");

    TFailingDoc failing;
    // For this to stay empty, saveTo may not write even the declaration until save has returned.
    TMStream untouched;
    EXPECT_THROW(TXmlDoc::saveTo(failing, untouched), Exception);
    EXPECT_EQ(untouched.size(), 0);
}

TEST(XmlDoc, RoundTripThroughFileAndXmllint) {
    TSampleDoc doc;
    doc.name = "Tray <1> & \"2\"";
    doc.count = -3;
    // 0.25 has an exact binary form, so the trip through text cannot lose digits.
    doc.scale = 0.25;
    doc.items = {"a", "b & c", "3 < 4"};
    vxtest::TempDir dir;
    const std::string path = dir / "doc.xml";
    TXmlDoc::saveTo(doc, path);
    EXPECT_TRUE(xmllintAccepts(path));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Mode 0044 is read access for group and others, and one of the two bits is enough. A umask of
    // 077 would fail this check.
    EXPECT_NE(st.st_mode & 0044, 0u);  // made like any other file, not private

    TSampleDoc back;
    TFStream f(path, "r");
    TXmlDoc::loadFrom(back, f);
    EXPECT_EQ(back.name, doc.name);
    EXPECT_EQ(back.count, -3);
    EXPECT_DOUBLE_EQ(back.scale, 0.25);
    EXPECT_EQ(back.items, doc.items);

    // A save that fails leaves the earlier file as it was.
    const std::string before = vxtest::readFile(path);
    TFailingDoc failing;
    EXPECT_THROW(TXmlDoc::saveTo(failing, path), Exception);
    EXPECT_EQ(vxtest::readFile(path), before);
    EXPECT_THROW(TXmlDoc::saveTo(doc, dir / "missing/doc.xml"), PersistException);
}

TEST(XmlDoc, LoadNeedsTheClassElement) {
    TSampleDoc doc;
    const std::string other = "<?xml version=\"1.0\"?>\n<!-- c -->\n<TOther/>\n";
    TMStream m(other.data(), int32_t(other.size()), 0);
    try {
        TXmlDoc::loadFrom(doc, m);
        // Reached only if loadFrom did not throw; FAIL also leaves the test at once.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TXMLNode::operator[] node: TSampleDoc not exist");
    }
    // Loading starts at the stream's position.
    TMStream two;
    // Two bytes that are not XML stand before the document, and the seek to 2 below puts the
    // stream just past them.
    two.write("xx", 2);
    TSampleDoc src;
    src.name = "n";
    TXmlDoc::saveTo(src, two);
    two.seek(2, 0);
    TXmlDoc::loadFrom(doc, two);
    EXPECT_EQ(doc.name, "n");
}

TEST(XmlDoc, CreateByElementName) {
    // Drops registrations left by earlier tests, so that the lookups below see only these two
    // classes.
    freeFactories();
    registerClass<TSampleDoc>("TSampleDoc");
    registerClass<TNotADoc>("TNotADoc");
    TXmlNode node("TSampleDoc", "");
    TSampleDoc src;
    src.name = "made";
    // Calling save directly fills the node as the class element itself, which is the form create
    // takes.
    src.save(node);
    std::unique_ptr<TXmlDoc> made(TXmlDoc::create(node));
    EXPECT_EQ(dynamic_cast<TSampleDoc*>(made.get())->name, "made");

    TXmlNode wrong("TNotADoc", "");
    // A registered class of the wrong type and a name nobody registered give different exceptions.
    EXPECT_THROW(TXmlDoc::create(wrong), EInvalidCast);
    TXmlNode unknown("TNobody", "");
    EXPECT_THROW(TXmlDoc::create(unknown), PersistException);
    freeFactories();
}
