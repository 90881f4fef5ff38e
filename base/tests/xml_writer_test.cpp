#include <gtest/gtest.h>

#include <cstdlib>

#include "base/xml/xml_tree.h"
#include "test_util.h"

using namespace ko;

namespace {

std::string text(const TXmlNode& node, int indent) {
    TMStream m;
    node.write(m, indent);
    return m.toBytes();
}

bool xmllintAccepts(const std::string& path) {
    const std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(XmlWriter, ExactTextForm) {
    TXmlNode empty("x", "");
    empty.attributes().add(new TXmlAttr("a", 1));
    empty.attributes().add(new TXmlAttr("b", ""));
    EXPECT_EQ(text(empty, 0), "<x a=\"1\" b=\"\"/>\n");

    TXmlNode hello("x", "hello");
    EXPECT_EQ(text(hello, 0), "<x>hello</x>\n");
    EXPECT_EQ(text(hello, 4), "    <x>hello</x>\n");

    TXmlNode parent("x", "");
    parent.add(new TXmlNode("y", ""));
    EXPECT_EQ(text(parent, 0), "<x>\n  <y/>\n</x>\n");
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
    tree.attributes().add(new TXmlAttr("never", "written"));
    EXPECT_EQ(text(tree, 0), "<?xml version=\"1.0\"?>\n<!--c-->\n<e>v</e>\n");
    EXPECT_EQ(tree.toString(), text(tree, 0));
    EXPECT_EQ(text(TXmlTree(), 0), "");
}

TEST(XmlWriter, MarkupCharactersAreEscapedOtherBytesKept) {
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
        TFStream f(path, "w");
        f.write(first.data(), int32_t(first.size()));
    }
    EXPECT_TRUE(xmllintAccepts(path));
}
