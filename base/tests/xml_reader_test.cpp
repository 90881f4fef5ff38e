/*
 * Feeds XML text to the reader and checks the events it sends, the tree built from them and the
 * messages of its errors. The recorder is a sink that must be set before parse; it turns each
 * event into a line, so order and nesting compare as a plain list. Faults show in two ways, and
 * there is a helper for each: loadError returns the message of an exception that ends the load,
 * while TCapture collects error lines logged by a reader that carries on. Fixture files and a
 * stream that yields single bytes cover the other sources of input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/logger.h"
#include "base/xml/xml_tree.h"

using namespace ko;

namespace {

const std::string kData = std::string(VX_TEST_DATA) + "/xml_reader/";

// Empty text means that the document loaded, so accepted and refused input can be checked alike.
// Each call uses a new tree, and nothing carries over from one case to the next.
std::string loadError(const std::string& text) {
    TXmlTree tree;
    try {
        tree.loadFromString(text);
    } catch (const Exception& e) {
        return e.Message;
    }
    return std::string();
}

// Records every event as one line.
class TRecorder : public TXmlEvent {
public:
    void startTag(const std::string& n) override { log.push_back("start " + n); }
    void endTag(const std::string& n) override { log.push_back("end " + n); }
    void prologStart() override { log.push_back("prolog"); }
    void prologEnd() override { log.push_back("prolog end"); }
    void comment(const std::string& b) override { log.push_back("comment [" + b + "]"); }
    void text(const std::string& t) override { log.push_back("text [" + t + "]"); }
    void attribute(const std::string& n, const std::string& v) override { log.push_back("attr " + n + "=" + v); }
    std::vector<std::string> log;
};

// Puts itself on the global logger list for its own lifetime; the destructor must take it off,
// since the object lives on the stack of a test and the list would keep a dangling pointer. Only
// error lines are kept.
class TCapture : public Logger {
public:
    TCapture() : Logger("capture") { Logger::add(this); }
    ~TCapture() override { Logger::remove(this); }
    void write(double, int level, const std::string& name, const std::string& message) override {
        if (level == LOG_ERROR) lines.push_back(name + ": " + message);
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST(XmlReader, EventsInDocumentOrder) {
    const std::string doc = "<?xml version=\"1.0\"?>\n<!-- c -->\n<a x='1'>t<b/>u</a>\n";
    TRecorder rec;
    TXmlReader reader;
    reader.setSink(&rec);
    TMStream m(doc.data(), int32_t(doc.size()), 0);
    reader.parse(m);
    // Line breaks between the top-level items give no text event. The self-closing b gives a start
    // and an end, and it splits the text of a into two events, "t" and "u".
    const std::vector<std::string> expected = {"prolog",     "attr version=1.0", "prolog end", "comment [ c ]",
                                               "start a",    "attr x=1",         "text [t]",   "start b",
                                               "end b",      "text [u]",         "end a"};
    EXPECT_EQ(rec.log, expected);
}

// Found by fuzzing: a comment holding a lone '<' swallowed the start tag after
// it, and the tree written from it could not be read back.
TEST(XmlReader, CommentEndsAtItsCloseWhateverItHolds) {
    const std::string doc = "<!-- a < b, <c> -->\n<a>t</a>\n<!-- > -->";
    TRecorder rec;
    TXmlReader reader;
    reader.setSink(&rec);
    reader.parse(doc.data(), doc.size());
    // The body arrives with its inner blanks, and neither '<', ',' nor '>' inside it ends the
    // comment.
    const std::vector<std::string> expected = {"comment [ a < b, <c> ]", "start a", "text [t]", "end a",
                                               "comment [ > ]"};
    EXPECT_EQ(rec.log, expected);
    EXPECT_EQ(loadError("<a/><!-- open"), "TXmlReader::readToken --> comment without its end");
}

TEST(XmlReader, LoadsTheDocumentsItAccepts) {
    TXmlTree tree;
    tree.loadFromString("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a b=\"1\"/>\n");
    // The prolog is a node of the tree like the element; the line break between them adds none.
    ASSERT_EQ(tree.count(), 2);
    auto* prolog = dynamic_cast<TXmlProlog*>(tree[0]);
    ASSERT_NE(prolog, nullptr);
    EXPECT_EQ(prolog->attributes().count(), 2);
    EXPECT_EQ(prolog->attributes()["encoding"]->asString(), "utf-8");
    EXPECT_EQ(tree["a"]->attributes()["b"]->asString(), "1");
    EXPECT_EQ(tree["a"]->count(), 0);

    struct Case {
        const char* doc;
        const char* value;
    };
    // The five named entities and the numbers 65 and hex 42 are decoded. References to 0, 150 and
    // 300 stay as written, as do a lone '&', an unknown name and "&amp" without its semicolon. A
    // quote of the other kind is plain text inside a value, and the next attribute may follow a
    // closing quote without a blank.
    const Case values[] = {
        {"<a v='x\"y'/>", "x\"y"},
        {"<a v=\"it's\"/>", "it's"},
        {"<a v = \n 'spaced' />", "spaced"},
        {"<a\n  w=\"0\"\n  v=\"line\nbreak\"/>", "line\nbreak"},
        {"<a w=\"0\"v=\"adjacent\"/>", "adjacent"},
        {"<a v=\"&lt;&gt;&amp;&quot;&apos;\"/>", "<>&\"'"},
        {"<a v=\"&#65;&#x42;&#0;&#300;&#150;\"/>", "AB&#0;&#300;&#150;"},
        {"<a v=\"R&D &amp R&amp;D &unknown; & \"/>", "R&D &amp R&D &unknown; & "},
    };
    for (const Case& c : values) {
        tree.loadFromString(c.doc);
        EXPECT_EQ(tree["a"]->attributes()["v"]->asString(), c.value) << c.doc;
    }

    // A tag name may begin with a digit; the last text token of an element wins.
    tree.loadFromString("<1a>x<b/>y</1a>");
    EXPECT_EQ(tree["1a"]->getText(), "y");
    // Texts keep UTF-8 and high bytes: only bytes 0-32 are blanks.
    tree.loadFromString("<a>\xc3\xa4rger \xb0</a>");
    EXPECT_EQ(tree["a"]->getText(), "\xc3\xa4rger \xb0");
    // Blanks before the text are dropped and those after it are kept; the entity inside does not
    // split the text.
    tree.loadFromString("<a>  lead&lt;trail  </a>");
    EXPECT_EQ(tree["a"]->getText(), "lead<trail  ");
}

TEST(XmlReader, EveryLoadReplacesTheTree) {
    TXmlTree tree;
    tree.loadFromString("<first><x/></first>");
    tree.loadFromString("<second/>");
    ASSERT_EQ(tree.count(), 1);
    EXPECT_EQ(tree[0]->getName(), "second");
    // Text without a document is no error, but it still replaces the tree: the first round removes
    // the node left from above.
    for (const char* nothing : {"", "   \n\t "}) {
        tree.loadFromString(nothing);
        EXPECT_EQ(tree.count(), 0);
    }
}

TEST(XmlReader, MalformedInputRaisesClearErrors) {
    struct Case {
        const char* doc;
        const char* message;
    };
    // Messages are compared whole, so a change of wording in the reader has to be made here too. A
    // raw '>' inside a value is refused with the same message as a missing or mismatched quote,
    // and text after the root element is reported as an empty stream because no further tag
    // follows it.
    const Case cases[] = {
        {"<a>", "TXmlReader::parse --> TagStack not empty"},
        {"<a><b></b>", "TXmlReader::parse --> TagStack not empty"},
        {"<a b=\"1\"", "TXmlReader::readToken --> stream is empty"},
        {"<a/>trailing text", "TXmlReader::readToken --> stream is empty"},
        {"<!DOCTYPE a><a/>", "TXmlReader::parseDoctype -> is not implementation"},
        {"<a><![CDATA[x]]></a>", "TXmlReader::parseCdata -> is not implementation"},
        {"< >", "TXmlReader::parseTag --> name is empty"},
        {"<?pi x?>", "TXmlReader::parseTag --> name is empty"},
        {"<a b=\"1\" #>", "TXmlReader::parseTag -> expect '>' or '/>'"},
        {"<a-b/>", "TXmlReader::parseTag -> expect '>' or '/>'"},
        {"<a></b>", "TXmlReader::parseEndTag -> a != b"},
        {"<a/></a>", "TXmlReader::parseEndTag -> a without start tag"},
        {"<?xml version=\"1.0\">", "TXmlReader::parseProlog -> expect '?>'"},
        {"<!-- a -- b -->", "TXmlReader::parseProlog -> expect '-->'"},
        {"<a b/>", "TXmlReader::parseAttribute -> expect '='"},
        {"<a b=1/>", "TXmlReader::parseAttribute -> expect ''"},
        {"<a b=\"1/>", "TXmlReader::parseAttribute -> expect ''"},
        {"<a b=\"x>y\"/>", "TXmlReader::parseAttribute -> expect ''"},
        {"<a b='1\"/>", "TXmlReader::parseAttribute -> expect ''"},
        {"<a b=\"1'/>", "TXmlReader::parseAttribute -> expect ''"},
    };
    for (const Case& c : cases) EXPECT_EQ(loadError(c.doc), c.message) << c.doc;

    // Exactly 1000 open elements are accepted.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    for (int i = 0; i < 1000; ++i) deep += "</a>";
    EXPECT_EQ(loadError(deep), "");
    std::string tooDeep;
    // No end tags follow, so without the limit this input would end in "TagStack not empty"; the
    // expected message shows that reading stops at the depth and not at the end of the text.
    for (int i = 0; i < 200000; ++i) tooDeep += "<a>";
    EXPECT_EQ(loadError(tooDeep), "TXmlReader::parseTag -> nesting deeper than 1000 levels");
}

// name="value" as it is mostly written and the same attributes with blanks
// around '=' read alike, into a tree and as events.
TEST(XmlReader, AttributesReadAlikeWithAndWithoutBlanks) {
    // The second text has blanks, a tab, a line feed and a carriage return on either side of '='
    // or between attributes.
    const char* const docs[] = {
        "<a b=\"1\" c='2' d=\"x'y\" e='x\"y' f=\"\" g=\"&amp;&lt;\"/>",
        "<a b = \"1\" c= '2' d =\"x'y\"\te='x\"y'\nf=  \"\" g\r=\"&amp;&lt;\" />",
    };
    // The empty value of f still counts as an attribute, so both texts must give six.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"b", "1"}, {"c", "2"}, {"d", "x'y"}, {"e", "x\"y"}, {"f", ""}, {"g", "&<"}};
    for (const char* doc : docs) {
        TXmlTree tree;
        tree.loadFromString(doc);
        const TXmlAttrList& attrs = tree["a"]->attributes();
        // Must hold before the loop, which indexes the list up to the expected size.
        ASSERT_EQ(attrs.count(), int(expected.size())) << doc;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(attrs[int(i)]->getName(), expected[i].first) << doc;
            EXPECT_EQ(attrs[int(i)]->asString(), expected[i].second) << doc;
        }
        // Reads the same text again with a sink of its own, so the events are checked apart from
        // the tree.
        TRecorder rec;
        TXmlReader reader;
        reader.setSink(&rec);
        const std::string text = doc;
        TMStream m(text.data(), int32_t(text.size()), 0);
        reader.parse(m);
        std::vector<std::string> events = {"start a"};
        for (const auto& [name, value] : expected) events.push_back("attr " + name + "=" + value);
        events.push_back("end a");
        EXPECT_EQ(rec.log, events) << doc;
    }
}

TEST(XmlReader, FailingSinkIsLoggedAndReadingGoesOn) {
    TCapture capture;
    TXmlTree tree;
    // The attribute list throws on the second x. The reader catches what the sink throws, logs one
    // line and goes on with y, which leaves two attributes and the first value of x.
    tree.loadFromString("<a x=\"first\" x=\"second\" y=\"3\"/>");
    const TXmlAttrList& attrs = tree["a"]->attributes();
    ASSERT_EQ(attrs.count(), 2);
    EXPECT_EQ(attrs["x"]->asString(), "first");
    EXPECT_EQ(attrs["y"]->asString(), "3");
    bool logged = false;
    // Other error lines may be there as well, so the line is searched for; the comparison is made
    // before its result is or-ed into the flag.
    for (const std::string& line : capture.lines) logged |= line == "TXmlReader: parseAttribute -> exception";
    EXPECT_TRUE(logged);
}

TEST(XmlReader, Fixtures) {
    TXmlTree tree;
    tree.loadFromFile(kData + "legacy.xml");
    // The node belongs to the tree, so this pointer is good only until the next load into the same
    // tree replaces the nodes.
    const TXmlNode* fs = tree["FSDATA"];
    EXPECT_EQ(fs->attributes()["version"]->asInt(), 7);
    EXPECT_DOUBLE_EQ((*fs)["CAMERAS"]->attributes()["pixelPS"]->asDouble(), 0.025);
    EXPECT_EQ((*fs)["AREA"]->attributes()["name"]->asString(), "R&D tray");
    EXPECT_EQ((*fs)["AREA"]->getText(), "leaf & stem");
    EXPECT_EQ((*fs)[2]->attributes()["name"]->asString(), "it's");
    EXPECT_EQ((*fs)["PROTOCOL"]->count(), 2);
    EXPECT_EQ((*fs)["PROTOCOL"]->getText(), "protocol text");
    // Written back, the raw ampersands come out as entities; read again, the
    // tree is the same.
    const std::string once = tree.toString();
    TXmlTree again;
    again.loadFromString(once);
    EXPECT_EQ(again.toString(), once);

    tree.loadFromFile(kData + "bom.xml");
    EXPECT_EQ(tree["a"]->attributes()["b"]->asInt(), 1);

    tree.loadFromFile(kData + "zero_byte.xml");
    ASSERT_EQ(tree.count(), 1);
    EXPECT_EQ(tree["a"]->count(), 1);

    tree.loadFromFile(kData + "empty.xml");
    EXPECT_EQ(tree.count(), 0);

    try {
        tree.loadFromFile(kData + "no such file.xml");
        FAIL();
    } catch (const PersistException& e) {
        // Only this part of the message is required, wherever it stands in the text.
        EXPECT_NE(e.Message.find("TFStream::open -> Cannot open file"), std::string::npos);
    }
}

TEST(XmlReader, ReadsAnyStreamFromItsPosition) {
    // A stream other than a memory stream is read to its end in chunks.
    class TSlowStream : public TStream {
    public:
        explicit TSlowStream(std::string bytes) : m_bytes(std::move(bytes)) {}
        int32_t write(const void*, int32_t) override { return 0; }
        // Hands out one byte however many are asked for and returns 0 only at the end (or when
        // nothing is asked for). The 17 bytes of the document thus need 17 reads, and a caller
        // that takes a short read for the end would see just "<".
        int32_t read(void* b, int32_t n) override {
            if (n <= 0 || m_pos >= m_bytes.size()) return 0;
            static_cast<char*>(b)[0] = m_bytes[m_pos++];
            return 1;
        }
        // Does not move but reports the position, so the load has to work without going back.
        int32_t seek(int32_t, int32_t) override { return int32_t(m_pos); }
        int32_t size() override { return int32_t(m_bytes.size()); }
        int32_t position() override { return int32_t(m_pos); }
        bool eof() override { return m_pos >= m_bytes.size(); }
        int32_t close() override { return 0; }
        size_t m_pos = 0;

    private:
        std::string m_bytes;
    };
    TSlowStream s("<x><y v=\"1\"/></x>");
    TXmlTree tree;
    tree.load(s);
    EXPECT_EQ((*tree["x"])["y"]->attributes()["v"]->asInt(), 1);
}
