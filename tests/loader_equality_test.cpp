// The readers against each other: every document gives the plain reader
// the same status, echo, records, side information and raw records as the
// streaming reader, and the streaming reader the same as the tree reader.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document/readers.h"
#include "loader_equality.h"
#include "test_support.h"

namespace {

// Returns the full paths of the files in a folder whose names end in the suffix. A folder that
// cannot be opened gives an empty list, and the caller decides what that means: the goldens and
// fuzz seeds fail on it, the public networks are skipped.
std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    if (DIR* directory = opendir(folder.c_str())) {
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            // The name must be longer than the suffix: this keeps the subtraction from wrapping
            // round for short names, and leaves out a file called just ".xml".
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(directory);
    }
    // readdir promises no order; sorting makes runs and their failures come in the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

// Piece counts the plain reader is held to beside its own choice.
constexpr int pieceCounts[] = {2, 3, 5, 8};

// The streaming reader's description is the middle term: the plain reader is held to it with its
// own choice of pieces and with each fixed count, and it is held to the tree reader, so agreement
// carries over to all three. describeLoad turns errors into text, so a document that fails to load
// must fail alike everywhere.
void expectSameReading(const char* path) {
    const std::string streaming = describeLoad(path, pnReader::Streaming);
    EXPECT_EQ(describeLoad(path, pnReader::Plain), streaming);
    for (int pieces : pieceCounts) EXPECT_EQ(describeLoad(path, pnReader::Plain, pieces), streaming) << pieces << " pieces";
    EXPECT_EQ(streaming, describeLoad(path, pnReader::Tree));
}

// The readers take a path, so the text goes into a temporary document that stays in scope until
// the last of them is done. The trace shows just the first 300 bytes, which keeps a document of
// millions of bytes from flooding a failure message.
void expectSameReading(const std::string& text, const std::string& name) {
    SCOPED_TRACE(name + ": " + text.substr(0, 300));
    TempDocument document(text);
    expectSameReading(document.path());
}

bool isPlain(const std::string& path) {
    // Read in binary so that the check sees the bytes as stored: a carriage return decides whether
    // a document is plain. A file that cannot be opened reads as empty, which does not count as
    // plain.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return pnIsPlainDocument(bytes.str());
}

TEST(ReaderEquality, Goldens) {
    const std::vector<std::string> files = filesIn(KALVEX_SOURCE_DIR "/tests/golden", ".xml");
    // Without this check a wrong folder would let the test pass with no document read.
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        expectSameReading(path.c_str());
        // Each golden but malformed.xml must be inside the plain form, so a new golden outside it
        // has to be named here too. The slash makes the whole file name count: a file called
        // "not-malformed.xml" would not be exempt.
        EXPECT_EQ(isPlain(path), path.find("/malformed.xml") == std::string::npos);
    }
}

TEST(ReaderEquality, FuzzSeeds) {
    const std::vector<std::string> files = filesIn(KALVEX_SOURCE_DIR "/tests/fuzz/corpus", ".xml");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        // Seeds may lie inside the plain form or outside it, so only agreement is asked of them.
        expectSameReading(path.c_str());
    }
}

TEST(ReaderEquality, PublicNetworks) {
    std::vector<std::string> files = filesIn(KALVEX_NETWORKS "/xml", ".xml");
    // These networks are optional: a checkout without them skips the test, whereas missing goldens
    // or seeds fail theirs.
    if (files.empty()) GTEST_SKIP() << "no " KALVEX_NETWORKS "/xml";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        expectSameReading(path.c_str());
        EXPECT_TRUE(isPlain(path));
    }
}

TEST(ReaderEquality, WhereTheParserDecides) {
    // A case states no expected result: whatever the tree reader makes of the document, an error
    // included, is what the other two must make of it. Many of these lie outside the plain form,
    // so they also show that the plain reader answers correctly for documents it cannot scan
    // itself.
    struct Case {
        const char* name;
        std::string document;
    } cases[] = {
        {"blank runs of every kind", "<r>\r\n<nodes>\t<n/> \r <n/>\n</nodes> <lines>\r</lines></r>"},
        {"blank after text is text", "<r><nodes>x <n/>  <n/></nodes></r>"},
        {"blank after a first text child", "<r><nodes>x<!--c-->  <n/></nodes></r>"},
        {"blank before a reference is text", "<r><nodes>  &amp;<n/>  &#32;<n/></nodes></r>"},
        {"preserved space", "<r xml:space='preserve'><nodes> <n/> </nodes><lines xml:space='default'> <l/> </lines></r>"},
        {"CDATA runs join", "<r><![CDATA[a]]><![CDATA[]]><nodes><![CDATA[x]]><![CDATA[y]]>z<n/></nodes></r>"},
        {"processing instructions", "<?a?><r><?b c?><nodes><?d?></nodes></r><?e?>"},
        {"prefixes declared and not", "<r xmlns:k='urn:k'><k:nodes><n k:type='ConstantPressure' j:type='x'/></k:nodes>"
                                      "<j:lines><l/></j:lines></r>"},
        {"same local name in two namespaces", "<r xmlns:a='urn:a' xmlns:b='urn:b'><nodes>"
                                              "<n b:elevation='2' a:elevation='3' elevation='4'/></nodes></r>"},
        {"ampersands and references in values", "<r><nodes><n id='a&amp;b&#38;c&#x26;&lt;&#60;' demand='&#45;1'/></nodes></r>"},
        {"normalised value blanks", "<r><nodes><n id='a\tb\nc\r\nd' elevation=' 5\t'/></nodes></r>"},
        {"non-ASCII text and values", "<r><nodes>\xc3\xa9<n id='\xe2\x82\xac'/></nodes></r>"},
        {"declared encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><r><nodes><n id='\xe9'/></nodes></r>"},
        {"byte order mark", "\xef\xbb\xbf<r><nodes><n/></nodes></r>"},
        {"DOCTYPE goes to the tree", "<!DOCTYPE r [<!ENTITY e '5'>]><r><nodes><n elevation='&e;'/>&e;</nodes></r>"},
        {"DOCTYPE with element content", "<!DOCTYPE r [<!ELEMENT nodes (n*)>]><r><nodes> <n/> </nodes></r>"},
        {"external DOCTYPE is not fetched", "<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/x.dtd'><r><nodes><n/></nodes></r>"},
        {"truncated", "<r><nodes><n/><n"},
        {"mismatched", "<r><nodes></lines></r>"},
        {"undeclared entity", "<r><nodes>&x;</nodes></r>"},
        {"empty", ""},
        {"text only", "hello"},
        {"nested sections are not sections", "<r><a><nodes><n/></nodes></a></r>"},
    };
    for (const Case& c : cases) expectSameReading(c.document, c.name);
    std::string utf16 = "\xff\xfe";  // little-endian UTF-16 with its byte order mark
    // Each byte is followed by a zero high byte, which is UTF-16 for characters below 256, so \xe9
    // stands for U+00E9 here although it would be malformed alone in UTF-8. The zero is appended
    // as a char, because a string literal "\0" would count as empty.
    for (char c : std::string("<r><nodes><n elevation='3'/>\xe9</nodes></r>")) utf16 += std::string(1, c) + '\0';
    expectSameReading(utf16, "UTF-16");
    // The value has to stay longer than the parser accepts, or the case turns into an ordinary
    // long attribute.
    expectSameReading("<r><nodes><n id='" + std::string(11000000, 'a') + "'/></nodes></r>", "value beyond the parser's limit");
    // The depth counts the d elements alone; r and nodes add two, so depth 254 has 256 elements
    // open at once. The values step across that neighbourhood one at a time, with 250 and 300 well
    // to either side.
    for (int depth : {250, 254, 255, 256, 257, 258, 300}) {
        std::string deep = "<r><nodes>";
        for (int i = 0; i < depth; ++i) deep += "<d>";
        for (int i = 0; i < depth; ++i) deep += "</d>";
        expectSameReading(deep + "</nodes></r>", "depth " + std::to_string(depth));
    }
}

// Random documents built from the pieces the parser treats differently.
class DocumentGenerator {
public:
    // A fixed seed repeats the same documents from run to run of one build, so the number in a
    // failure's trace leads back to its document.
    explicit DocumentGenerator(unsigned seed) : random_(seed) {}

    // Builds a document from the outside in: optional prologue, a root with up to five children,
    // and blanks between them. Section children are filled by section, the others by content. The
    // result need not be well formed, since readers must agree on errors too.
    std::string document() {
        std::string out;
        if (chance(0.2)) out += "<?xml version='1.0'?>";
        // The attribute default gives an n without a type one that is written nowhere in its tag,
        // so readers must agree on attributes that come from the DOCTYPE as well.
        if (chance(0.1)) out += "<!DOCTYPE r [<!ENTITY e '" + pick(values) + "'><!ATTLIST n type CDATA 'ConstantPressure'>]>";
        if (chance(0.2)) out += "<!-- before -->";
        // The prefix k is declared in about three documents of ten, yet k: names are drawn
        // regardless, so prefixes turn up both bound and unbound.
        out += pick(blanks) + "<r" + (chance(0.3) ? " xmlns:k='urn:k'" : "") + ">";
        int children = below(6);
        for (int i = 0; i < children; ++i) {
            out += pick(blanks);
            // One child in five is a nodes section, one in five a lines section, and the rest is
            // other content.
            switch (below(5)) {
            case 0: section(out, "nodes"); break;
            case 1: section(out, "lines"); break;
            default: content(out, 1); break;
            }
        }
        out += pick(blanks) + "</r>" + pick(blanks);
        // One document in twenty is cut at a random byte. The + 1 lets the cut fall anywhere from
        // 0, an empty document, to the full length, which leaves it whole.
        if (chance(0.05)) out.resize(static_cast<std::size_t>(below(static_cast<int>(out.size()) + 1)));
        return out;
    }

private:
    void section(std::string& out, const char* name) {
        // Built once so that the end tag repeats the prefix of the start tag; a prefix drawn twice
        // would often mismatch.
        const std::string tag = (chance(0.1) ? "k:" : "") + std::string(name);
        out += "<" + tag + (chance(0.1) ? " xml:space='preserve'" : "") + ">";
        int records = below(6);
        for (int i = 0; i < records; ++i) {
            out += pick(blanks);
            if (chance(0.7)) {
                out += "<n";
                int attributes = below(5);
                for (int a = 0; a < attributes; ++a) {
                    std::string attribute = pick(names);
                    // Skips a name the tag already has, as a repeated attribute would end the
                    // parse there and leave the rest of the document untested. The search starts
                    // at the last '<', which is this tag's own because no value holds one. The
                    // leading blank and the '=' make whole names match: " type=" is not found in "
                    // k:type='0'".
                    if (out.find(" " + attribute + "=", out.rfind('<')) != std::string::npos) continue;
                    out += " " + attribute + "='" + pick(values) + "'";
                }
                out += chance(0.5) ? "/>" : ">" + pick(blanks) + "</n>";
            } else {
                content(out, 2);
            }
        }
        out += pick(blanks) + "</" + tag + ">";
    }

    // Puts in one item that is not a record. It serves the root and the sections alike, so stray
    // text, comments and foreign elements appear beside sections as well as between records.
    void content(std::string& out, int depth) {
        switch (below(6)) {
        case 0: out += "<!-- c -->"; break;
        case 1: out += "<?p i?>"; break;
        // Blanks in CDATA are character data by declaration, while the same blanks between tags
        // may be dropped, so the two must not be confused.
        case 2: out += "<![CDATA[" + pick(blanks) + "]]>"; break;
        case 3: out += pick(texts); break;
        case 4: out += depth < 3 ? "<e>" + pick(blanks) + "</e>" : "x"; break;
        default: out += "<e/>"; break;
        }
    }

    // The distribution yields values from 0 up to but not including 1, so p is the share of true
    // results: 0 never happens and 1 always does.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    // Gives 0 to n - 1, both ends included, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Entries are equally likely, so a repeated entry weighs more: the empty string fills two of
    // the eight blanks and comes up one time in four.
    const std::string& pick(const std::vector<std::string>& from) { return from[below(static_cast<int>(from.size()))]; }

    std::mt19937 random_;
    // Includes carriage returns, alone and before a line feed, which XML turns into line feeds on
    // reading.
    const std::vector<std::string> blanks = {"", "", " ", "\n  ", "\t", "\r\n", "\r", " \n\t "};
    // The references &#32; and &#10; stand for blanks but are written as text, so a reader that
    // drops blank runs before resolving references could differ here.
    const std::vector<std::string> texts = {"x", " x ", "&amp;", "&#32;", "&#10;", "a&lt;b", "\xc3\xa9", " "};
    // Beside the attributes of records there are prefixed names, xml:space and "elevaton", one
    // letter short of "elevation", which must not be taken for it.
    const std::vector<std::string> names = {"elevation", "pressure", "type", "demand", "diameter", "length",
                                            "roughness", "from", "to", "exponent", "id", "x", "y", "k:type",
                                            "j:x", "xml:space", "elevaton"};
    // Chosen to part one number conversion from another: hexadecimal, a leading plus or blank, a
    // missing digit before or after the point, a decimal comma, an exponent beyond double (1e400)
    // and an integer too large for 32 bits (4294967298).
    const std::vector<std::string> values = {"", "0", "12.5", "-3", "1e3", " 7", "2.9", "abc", "0x1p4", "inf",
                                             "nan", "-0", "1e400", "ConstantPressure", "RegulatePressure",
                                             "PumpForward", "PRVEnd", "a&amp;b", "&#38;", "&#x9;1", "J 1",
                                             "4294967298", "+5", ".5", "5.", "1,5"};
};

TEST(ReaderEquality, GeneratedDocuments) {
    DocumentGenerator generator(20261222);
    for (int i = 0; i < 400; ++i) expectSameReading(generator.document(), "document " + std::to_string(i));
}

// Documents at the edges of the plain reader's form, each with whether it
// is inside the form; all are read alike by every reader.
TEST(ReaderEquality, ThePlainFormAndItsEdges) {
    // Exactly as long as the form allows. The cases inside the form use them as they are, and
    // those outside add one byte: 101 bytes of name, 1001 of value, 201 blanks.
    const std::string name100(100, 'n'), value1000(1000, 'v'), blanks200(200, ' ');
    // Nests d elements below r and nodes, so nested(29) has 31 elements open and is inside the
    // form, while nested(31) has 33 and is outside.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<d>";
            // End tags go in front, though with a single name the order does not show.
            close = "</d>" + close;
        }
        return "<r><nodes>" + open + close + "</nodes></r>";
    };
    auto attributes = [](int count) {
        std::string out = "<r><nodes><n";
        // Numbered names keep the attributes distinct; otherwise the case of 51 would fail as a
        // duplicate and not for its count.
        for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        return out + "/></nodes></r>";
    };
    struct Case {
        const char* name;
        // The case with a NUL passes its length, 27 bytes, because a string made from the bare
        // literal would stop at the NUL.
        std::string document;
        // Whether the document is inside the form. It says nothing of whether it is valid: text
        // between records is outside the form and still loads.
        bool plain;
    } cases[] = {
        {"attributes over lines", "<r>\n<nodes>\n<n\n elevation='1'\n\n  demand=\"2\"/>\n<n id='a'\n></n>\n</nodes>\n</r>\n", true},
        {"/> on a line of its own", "<r><nodes><n elevation='1'\n\n/><n\n>\n\n</n></nodes></r>", true},
        {"quotes inside the other quotes", "<r><nodes><n id=\"a'b\" x='c\"d' y=\"\"/></nodes></r>", true},
        {"blanks around = and before >", "<r ><nodes\t><n elevation \t= \n '5'  \n demand=\n\"1\" ></n ></nodes\n></r\t>", true},
        {"blank runs of every plain kind", "<r>\t\n <nodes>\n\n\t<n/>\t \t<n/>\n </nodes> \t <lines/>\n</r>", true},
        {"blank contents are text", "<r><nodes> </nodes><lines>\n\t\n</lines><x>\n</x><nodes><n>\n</n></nodes></r>", true},
        {"blank content of the root", "<r>\n\n</r>", true},
        {"empty contents are not", "<r><nodes></nodes><lines/><nodes><n></n></nodes></r>", true},
        {"comments everywhere", "<!-- a\n- b -->\n<r><!---->\n<nodes>\n<!-- c\n\n-->\n<n/><!--d--> </nodes><lines> <!-- e --> </lines><x><!--f--></x></r>\n<!-- g -->\n", true},
        {"characters a value may hold", "<r><nodes><n id='a>b=c/d?e!f]]>g' x='' y=' 1 '/></nodes></r>", true},
        {"name characters", "<r><_n.o-d3s><nodes/></_n.o-d3s><nodes><N_1 e.l-v='1' _='2'/></nodes><Nodes/><nodesx/></r>", true},
        {"records below records", "<r><nodes><n elevation='1'><m elevation='2'><k/></m></n><n/></nodes></r>", true},
        {"repeated sections", "<r><nodes><n/><n/></nodes><lines><l from='1' to='2'/></lines><nodes><n/></nodes></r>", true},
        {"attributes of the root and a section", "<r a='1' b='2'><nodes c='3'><n/></nodes></r>", true},
        {"declaration", "<?xml version=\"1.0\"?><r/>", true},
        {"declaration in full", "<?xml version='1.0' encoding='utf-8' standalone='no' ?>\n<r/>", true},
        {"declaration over lines", "<?xml\nversion = \"1.0\"\n\tencoding=\"UTF-8\"\nstandalone=\"yes\"\n?>\n\n<r>\n<nodes>\n<n/></nodes></r>", true},
        {"long name", "<r><nodes><" + name100 + " " + name100 + "='1'/></nodes></r>", true},
        {"long value", "<r><nodes><n id='" + value1000 + "'/></nodes></r>", true},
        {"long blank run", "<r><nodes>" + blanks200 + "<n/>" + blanks200 + "</nodes>" + blanks200 + "</r>", true},
        {"deep", nested(29), true},
        {"many attributes", attributes(50), true},
        {"empty", "", false},
        {"blanks only", " \n ", false},
        {"text", "<r><nodes>x<n/></nodes></r>", false},
        {"text at the end", "<r><nodes><n/></nodes></r>x", false},
        {"a second root", "<r/><r/>", false},
        {"carriage return", "<r>\r\n<nodes><n/></nodes></r>", false},
        {"carriage return after the root", "<r/>\r", false},
        {"tab in a value", "<r><nodes><n elevation='\t1'/></nodes></r>", false},
        {"line feed in a value", "<r><nodes><n id='a\nb'/></nodes></r>", false},
        {"control byte in a value", "<r><nodes><n id='a\x01'/></nodes></r>", false},
        {"delete in a value", "<r><nodes><n id='a\x7f'/></nodes></r>", false},
        {"NUL", std::string("<r><nodes><n/>\0</nodes></r>", 27), false},
        {"non-ASCII value", "<r><nodes><n id='\xc3\xa9'/></nodes></r>", false},
        {"byte order mark", "\xef\xbb\xbf<r/>", false},
        {"gzip", "\x1f\x8b\x08\x00", false},
        {"reference in a value", "<r><nodes><n elevation='&#49;'/></nodes></r>", false},
        {"reference in content", "<r><nodes>&#32;<n/></nodes></r>", false},
        {"< in a value", "<r><nodes><n id='a<b'/></nodes></r>", false},
        {"processing instruction", "<r><?pi?><nodes/></r>", false},
        {"processing instruction before the root", "<?pi?><r/>", false},
        {"CDATA", "<r><nodes><![CDATA[ ]]></nodes></r>", false},
        {"DOCTYPE", "<!DOCTYPE r><r/>", false},
        {"double hyphen in a comment", "<r><!-- a -- b --><nodes/></r>", false},
        {"comment ending in a hyphen", "<r><!-- a ---><nodes/></r>", false},
        {"unterminated comment", "<r><!-- a", false},
        {"prefixed element", "<r xmlns:k='urn:k'><k:nodes><n/></k:nodes></r>", false},
        {"prefixed attribute", "<r><nodes><n k:type='ConstantPressure'/></nodes></r>", false},
        {"default namespace", "<r xmlns='urn:k'><nodes><n/></nodes></r>", false},
        {"xml:space", "<r><nodes xml:space='preserve'> <n/> </nodes></r>", false},
        {"name beginning with xml", "<r><XmLnodes/></r>", false},
        {"attribute beginning with xml", "<r><nodes><n xmlid='1'/></nodes></r>", false},
        {"duplicate attribute", "<r><nodes><n elevation='1' elevation='2'/></nodes></r>", false},
        {"duplicate attribute of the root", "<r a='1' a='2'><nodes><n id='1'/></nodes></r>", false},
        {"duplicate attribute of a section", "<r><nodes a='1' b='2' a='3'><n id='1'/></nodes></r>", false},
        {"duplicate attribute deeper", "<r><nodes><n id='1'><m a='1' a='2'/></n></nodes></r>", false},
        {"names alike but for a letter", "<r ab='1' ac='2'><nodes n='1' m='1'><n ab='1' ac='2' x='3'/></nodes></r>",
         true},
        {"no blank between attributes", "<r><nodes><n id='1'x='2'/></nodes></r>", false},
        {"unquoted value", "<r><nodes><n id=1/></nodes></r>", false},
        {"blank inside />", "<r><nodes><n / ></nodes></r>", false},
        {"mismatched end", "<r><nodes></lines></r>", false},
        {"truncated", "<r><nodes><n/>", false},
        {"truncated tag", "<r><nodes><n id='1", false},
        {"name too long", "<r><nodes><n" + name100 + "/></nodes></r>", false},
        {"value too long", "<r><nodes><n id='" + value1000 + "v'/></nodes></r>", false},
        {"blank run too long", "<r><nodes>" + blanks200 + " <n/></nodes></r>", false},
        {"too deep", nested(31), false},
        {"too many attributes", attributes(51), false},
        {"declaration of another version", "<?xml version='1.1'?><r/>", false},
        {"declaration of another encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><r/>", false},
        {"declaration of UTF8", "<?xml version='1.0' encoding='UTF8'?><r/>", false},
        {"declaration without version", "<?xml encoding='UTF-8'?><r/>", false},
        {"declaration after a blank", " <?xml version='1.0'?><r/>", false},
        {"declaration with another name", "<?xml version='1.0' encodings='UTF-8'?><r/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // First the verdict on the form, then the reading. Documents outside the form go through
        // the plain reader as well, since leaving the form must not change the result.
        EXPECT_EQ(pnIsPlainDocument(c.document), c.plain);
        expectSameReading(c.document, c.name);
    }
}

// The library keeps a blank run between tags as text when it does not
// find the run's end in its input buffer: runs as long as the plain
// reader takes, at every offset in the buffer, must all be dropped.
TEST(ReaderEquality, BlankRunsAtEveryOffset) {
    // Each run is 200 bytes, the longest the form takes: 200 blanks, then 1 + 198 + 1, then 2 +
    // 196 + 2, with line feeds and a tab at the ends.
    for (const std::string& run : {std::string(200, ' '), "\n" + std::string(198, ' ') + "\t",
                                   " \n" + std::string(196, ' ') + "\n "}) {
        // The declaration goes before the runs that begin with a blank and is left out for the one
        // that begins with a line feed, which shifts all later offsets.
        std::string document = (run[0] == ' ' ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "") + std::string("<r><nodes>");
        // Ids of 0 to 36 letters make each record with its run 210 to 246 bytes long, so the runs
        // start at ever different places in a buffer of fixed size. The 6000 records come to about
        // 1.4 million bytes.
        for (int k = 0; k < 6000; ++k) document += run + "<n id='" + std::string(k % 37, 'a') + "'/>";
        document += "</nodes></r>";
        // Checked first, because a document outside the form would not show how the plain reader
        // treats these runs.
        ASSERT_TRUE(pnIsPlainDocument(document));
        expectSameReading(document, "runs");
    }
}

// The plain reader cut into pieces at the starts of lines, every way: the
// pieces join up into the one scan of the whole, or the whole is scanned
// at once; either way every reader reads alike.
TEST(ReaderEquality, PiecesJoinWhereverTheyAreCut) {
    // Writes a section with one record to a line, which gives the plain reader many line starts to
    // cut at. The text in between follows each fourth record: 24 records take it in six times.
    auto records = [](const char* section, int count, const std::string& between) {
        std::string out = std::string("<") + section + ">\n";
        for (int i = 1; i <= count; ++i)
            out += "  <n id='" + std::to_string(i) + "' elevation='" + std::to_string(i * 0.25) +
                   "' from='" + std::to_string(i) + "' to='2'/>\n" + (i % 4 == 0 ? between : "");
        return out + "</" + section + ">\n";
    };
    // Lines within the comment look like the start of a record or a section. A piece that begins
    // at one of them sees tags where the whole document has none, so joining must notice that the
    // piece began inside a comment.
    const std::string tagsInComment = "<!--\n  <n id='c'/>\n  <lines>\n-->\n";
    struct Case {
        const char* name;
        std::string document;
        bool plain;
    } cases[] = {
        {"records a line each", "<?xml version='1.0'?>\n<r>\n" + records("nodes", 30, "") + records("lines", 30, "") + "</r>\n", true},
        {"sections begun and ended mid-line", "<r><x/>" + records("nodes", 20, "") + "<x>\n<y/>\n</x>" + records("lines", 20, "") + "</r>", true},
        {"tags inside comments", "<r>\n" + records("nodes", 24, tagsInComment) + "</r>\n" + tagsInComment, true},
        {"records with children", "<r>\n" + records("nodes", 12, "  <n>\n    <m a='1'/>\n    <m/>\n  </n>\n") + "</r>", true},
        {"start tags over lines", "<r>\n" + records("lines", 24, "  <n\n    id='x'\n  elevation='3'/>\n  <n\n>\n</n>\n") + "</r>", true},
        {"blank sections between", "<r>\n" + records("nodes", 16, "") + "<nodes>\n\n</nodes>\n<lines>\n</lines>\n" + records("lines", 16, "") + "</r>", true},
        {"many blank lines", "<r>\n" + records("nodes", 20, std::string(40, '\n')) + "</r>\n\n\n", true},
        {"more levels open", "<r>\n<a>\n" + records("nodes", 20, "") + "</a>\n" + records("lines", 20, "") + "</r>", true},
        {"root ended early", "<r>\n" + records("nodes", 20, "") + "</r>\n<!--\n" + records("lines", 20, "") + "-->\n", true},
        {"a later piece outside the form", "<r>\n" + records("nodes", 30, "") + records("lines", 30, "") + "  <n id='&#49;'/>\n</r>", false},
        {"the first piece outside the form", "<r>\r\n" + records("nodes", 30, "") + "</r>", false},
        {"a section ended by another name", "<r>\n" + records("nodes", 30, "").substr(0, 900) + "</lines>\n</r>\n", false},
        {"the root ended by another name", "<r>\n" + records("nodes", 30, "") + "</q>\n", false},
        {"an end tag too many", "<r>\n" + records("nodes", 30, "") + "</r>\n</r>\n", false},
        {"text after the root", "<r>\n" + records("nodes", 30, "") + "</r>\n<n/>\n", false},
        {"a record left open", "<r>\n" + records("nodes", 30, "") + "<n>\n</r>\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pnIsPlainDocument(c.document), c.plain);
        TempDocument file(c.document);
        // Read once by the streaming reader and compared with 1 to 16 pieces, so that the cuts
        // fall at different lines of the same file. One piece is the whole scanned at once.
        const std::string streaming = describeLoad(file.path(), pnReader::Streaming);
        for (int pieces = 1; pieces <= 16; ++pieces)
            EXPECT_EQ(describeLoad(file.path(), pnReader::Plain, pieces), streaming) << pieces << " pieces";
    }
}

// Documents just under and over the size from which the plain reader
// works on several threads of its own choice.
TEST(ReaderEquality, AroundTheSizeForThreads) {
    // The threshold is 2^18 = 262144 bytes. The loop stops with the first record that reaches the
    // size, and a record has at most 35 bytes and the closing tags 14, so the overshoot stays
    // under 50. The first document therefore ends below the threshold and the second above it.
    for (std::size_t size : {(std::size_t{1} << 18) - 200, (std::size_t{1} << 18) + 200}) {
        std::string document = "<r>\n<nodes>\n";
        for (int i = 1; document.size() < size; ++i)
            document += "  <n id='J" + std::to_string(i) + "' elevation='" + std::to_string(i % 97) + ".5'/>\n";
        document += "</nodes>\n</r>\n";
        expectSameReading(document, std::to_string(document.size()) + " bytes");
    }
}

// Beyond line 65535 the tree gives an element without children no line of
// its own (65535 stands for any later line), the other readers the true one.
TEST(ReaderEquality, LinesBeyond65535) {
    std::string document = "<r><x>";
    for (int i = 0; i < 700; ++i) document += std::string(100, '\n') + "<y/>";
    document += "</x><nodes>\n<n id='a'\n/>\n\n<n/><!--\n-->\n</nodes></r>";
    ASSERT_TRUE(pnIsPlainDocument(document));
    TempDocument file(document);
    const std::string plain = describeLoad(file.path(), pnReader::Plain);
    // The tree reader is not compared here, since its line numbers differ by design.
    EXPECT_EQ(plain, describeLoad(file.path(), pnReader::Streaming));
    EXPECT_NE(plain.find("line 70003 <n>"), std::string::npos) << plain;
}

// Random plain documents, and the same with a byte changed, put in or taken
// out, mostly by one that leaves the form.
class PlainDocumentGenerator {
public:
    explicit PlainDocumentGenerator(unsigned seed) : random_(seed) {}

    // Each part is drawn from lists that stay inside the plain form, so every document must be
    // plain, and the test counts on it. An entry added to those lists has to be inside the form as
    // well.
    std::string document() {
        std::string out;
        // The declaration comes before any blanks, since one that follows a blank is outside the
        // form.
        if (chance(0.3)) out += pick(declarations);
        if (chance(0.2)) out += pick(blanks) + "<!--" + pick(blanks) + "-->";
        out += pick(blanks) + "<r" + attributes() + ">";
        for (int i = below(5); i > 0; --i) {
            out += pick(blanks);
            if (chance(0.8))
                section(out, chance(0.5) ? "nodes" : "lines");
            else
                element(out, 1);
        }
        out += pick(blanks) + "</r" + pick(blanks) + ">" + pick(blanks);
        return out;
    }

    // Takes a copy and changes it in one place, so the caller can mutate the same document again.
    // The result may be inside the form, outside it or not XML at all.
    std::string mutated(std::string document) {
        // The position may equal the length. Inserting or replacing there appends the piece, and
        // erasing there removes nothing; an erase that runs past the end stops at it.
        const std::size_t at = static_cast<std::size_t>(below(static_cast<int>(document.size()) + 1));
        const std::string& piece = pick(pieces);
        switch (below(3)) {
        case 0: document.insert(at, piece); break;
        case 1: document.erase(at, 1 + below(3)); break;
        default: document.replace(at, 1, piece); break;
        }
        return document;
    }

private:
    void section(std::string& out, const char* name) {
        out += std::string("<") + name + attributes() + ">";
        for (int i = below(6); i > 0; --i) {
            out += pick(blanks);
            if (chance(0.85))
                element(out, 2);
            else
                out += "<!--" + pick(blanks) + "c-->";
        }
        out += pick(blanks) + "</" + name + ">";
    }

    // Writes an n element that is either closed in its own tag or holds at most one child.
    // Children stop at depth 4, so an element below the root nests four deep and a record of a
    // section three, well within the depth the form allows.
    void element(std::string& out, int depth) {
        out += "<n" + attributes();
        if (chance(0.5)) {
            // Blanks may stand before "/>" but not between its two characters, which would leave
            // the form.
            out += pick(blanks) + "/>";
            return;
        }
        out += ">";
        if (depth < 4 && chance(0.3)) element(out, depth + 1);
        out += pick(blanks) + "</n" + pick(blanks) + ">";
    }

    std::string attributes() {
        std::string out;
        std::vector<std::string> used;
        for (int i = below(6); i > 0; --i) {
            const std::string& name = pick(names);
            // A repeated attribute would take the document out of the form, so the name is passed
            // over and the tag gets fewer attributes than drawn.
            if (std::find(used.begin(), used.end(), name) != used.end()) continue;
            used.push_back(name);
            // Either quote will do because none of the values contains one.
            const char quote = chance(0.5) ? '"' : '\'';
            out += pick(separators) + name + pick(equals) + quote + pick(values) + quote;
        }
        return out;
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    const std::string& pick(const std::vector<std::string>& from) { return from[below(static_cast<int>(from.size()))]; }

    std::mt19937 random_;
    const std::vector<std::string> declarations = {"<?xml version='1.0'?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                                                   "<?xml version='1.0' standalone='yes'?>"};
    // No carriage returns here, unlike the blanks of the other generator: they are outside the
    // plain form.
    const std::vector<std::string> blanks = {"", "", " ", "\n  ", "\t", "\n\n", " \n\t "};
    // No empty entry, because attributes must be parted by at least one blank.
    const std::vector<std::string> separators = {" ", " ", "\n ", "\t", "  \n\n  "};
    const std::vector<std::string> equals = {"=", "=", " = ", "\n=\t"};
    const std::vector<std::string> names = {"elevation", "pressure", "type", "demand", "diameter", "length",
                                            "roughness", "from", "to", "exponent", "id", "x", "y", "other"};
    // Values keep clear of '&', '<', tabs and line feeds, which the form rules out, while '>' is
    // allowed.
    const std::vector<std::string> values = {"", "0", "12.5", "-3", "1e3", " 7", "2.9", "abc", "inf", "nan",
                                             "ConstantPressure", "PumpForward", "PRVEnd", "J 1", "1,5", "a>b"};
    // Some pieces, such as a blank or "x", often leave a document plain; others, such as "&", "\r"
    // or "\x80", take it out of the form wherever they land outside a comment.
    const std::vector<std::string> pieces = {" ", "\n", "\r", "\t", "<", ">", "/", "&", "'", "\"", "=", "-",
                                             "x", ":", "\x80", "<!--", "-->", "<?p?>", "</n>", "<n/>", "xml"};
};

TEST(ReaderEquality, GeneratedPlainDocumentsAndTheirMutations) {
    PlainDocumentGenerator generator(20261223);
    int plain = 0, mutatedPlain = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string document = generator.document();
        plain += pnIsPlainDocument(document);
        expectSameReading(document, "document " + std::to_string(i));
        // Three mutations of each document make 900 in all.
        for (int m = 0; m < 3; ++m) {
            const std::string mutated = generator.mutated(document);
            mutatedPlain += pnIsPlainDocument(mutated);
            expectSameReading(mutated, "document " + std::to_string(i) + " mutated");
        }
    }
    // Every generated document is plain; the mutations are both.
    EXPECT_EQ(plain, 300);
    // Of the 900 mutations more than 100 must stay plain and more than 100 must leave the form, so
    // that both paths through the plain reader are really exercised.
    EXPECT_GT(mutatedPlain, 100);
    EXPECT_LT(mutatedPlain, 800);
}

}  // namespace
