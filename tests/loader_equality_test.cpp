// The streaming reader against the tree reader: every document gives both
// the same status, echo, records, side information and raw records.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "loader_equality.h"
#include "test_support.h"

namespace {

std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    if (DIR* directory = opendir(folder.c_str())) {
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(directory);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void expectSameReading(const char* path) {
    EXPECT_EQ(describeLoad(path, pnReader::Streaming), describeLoad(path, pnReader::Tree));
}

void expectSameReading(const std::string& text, const std::string& name) {
    SCOPED_TRACE(name + ": " + text);
    TempDocument document(text);
    expectSameReading(document.path());
}

TEST(ReaderEquality, Goldens) {
    const std::vector<std::string> files = filesIn(KALVEX_SOURCE_DIR "/tests/golden", ".xml");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        expectSameReading(path.c_str());
    }
}

TEST(ReaderEquality, FuzzSeeds) {
    const std::vector<std::string> files = filesIn(KALVEX_SOURCE_DIR "/tests/fuzz/corpus", ".xml");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        expectSameReading(path.c_str());
    }
}

TEST(ReaderEquality, PublicNetworks) {
    std::vector<std::string> files = filesIn(KALVEX_NETWORKS "/xml", ".xml");
    if (files.empty()) GTEST_SKIP() << "no " KALVEX_NETWORKS "/xml";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        expectSameReading(path.c_str());
    }
}

TEST(ReaderEquality, WhereTheParserDecides) {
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
    for (char c : std::string("<r><nodes><n elevation='3'/>\xe9</nodes></r>")) utf16 += std::string(1, c) + '\0';
    expectSameReading(utf16, "UTF-16");
    expectSameReading("<r><nodes><n id='" + std::string(11000000, 'a') + "'/></nodes></r>", "value beyond the parser's limit");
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
    explicit DocumentGenerator(unsigned seed) : random_(seed) {}

    std::string document() {
        std::string out;
        if (chance(0.2)) out += "<?xml version='1.0'?>";
        if (chance(0.1)) out += "<!DOCTYPE r [<!ENTITY e '" + pick(values) + "'><!ATTLIST n type CDATA 'ConstantPressure'>]>";
        if (chance(0.2)) out += "<!-- before -->";
        out += pick(blanks) + "<r" + (chance(0.3) ? " xmlns:k='urn:k'" : "") + ">";
        int children = below(6);
        for (int i = 0; i < children; ++i) {
            out += pick(blanks);
            switch (below(5)) {
            case 0: section(out, "nodes"); break;
            case 1: section(out, "lines"); break;
            default: content(out, 1); break;
            }
        }
        out += pick(blanks) + "</r>" + pick(blanks);
        if (chance(0.05)) out.resize(static_cast<std::size_t>(below(static_cast<int>(out.size()) + 1)));
        return out;
    }

private:
    void section(std::string& out, const char* name) {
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

    void content(std::string& out, int depth) {
        switch (below(6)) {
        case 0: out += "<!-- c -->"; break;
        case 1: out += "<?p i?>"; break;
        case 2: out += "<![CDATA[" + pick(blanks) + "]]>"; break;
        case 3: out += pick(texts); break;
        case 4: out += depth < 3 ? "<e>" + pick(blanks) + "</e>" : "x"; break;
        default: out += "<e/>"; break;
        }
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    const std::string& pick(const std::vector<std::string>& from) { return from[below(static_cast<int>(from.size()))]; }

    std::mt19937 random_;
    const std::vector<std::string> blanks = {"", "", " ", "\n  ", "\t", "\r\n", "\r", " \n\t "};
    const std::vector<std::string> texts = {"x", " x ", "&amp;", "&#32;", "&#10;", "a&lt;b", "\xc3\xa9", " "};
    const std::vector<std::string> names = {"elevation", "pressure", "type", "demand", "diameter", "length",
                                            "roughness", "from", "to", "exponent", "id", "x", "y", "k:type",
                                            "j:x", "xml:space", "elevaton"};
    const std::vector<std::string> values = {"", "0", "12.5", "-3", "1e3", " 7", "2.9", "abc", "0x1p4", "inf",
                                             "nan", "-0", "1e400", "ConstantPressure", "RegulatePressure",
                                             "PumpForward", "PRVEnd", "a&amp;b", "&#38;", "&#x9;1", "J 1",
                                             "4294967298", "+5", ".5", "5.", "1,5"};
};

TEST(ReaderEquality, GeneratedDocuments) {
    DocumentGenerator generator(20261222);
    for (int i = 0; i < 400; ++i) expectSameReading(generator.document(), "document " + std::to_string(i));
}

}  // namespace
