#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "document/loader.h"
#include "loader_equality.h"
#include "error.h"
#include "test_support.h"

namespace {

const std::string defaultNode = "p=0.000000, Demand=0.000000, Elevation=0.000000, Type=0, HGL=0.000000\n";
const std::string defaultLine =
    "DN=0.000000, Length=0.000000, Flow=0.000000, Roughness=0.000000, From=0, To=0, Type=0\n";
const std::string warning = "WARNING: Constant Pressure Node with Demand. Setting Demand to 0.\n";

std::string nodeLine(double elevation, int type = 0) {
    char text[200];
    std::snprintf(text, sizeof text, "p=0.000000, Demand=0.000000, Elevation=%f, Type=%d, HGL=%f\n", elevation, type,
                  elevation);
    return text;
}

TEST(NodeRecord, PrintLinesAndTheDemandRule) {
    struct Case {
        const char* name;
        double pressure, demand, elevation;
        pnNodeType type;
        std::string output;
    } cases[] = {
        {"fixed pressure with demand", 200000, 5.5, 12, ConstantPressure,
         warning + "p=200000.000000, Demand=0.000000, Elevation=12.000000, Type=1, HGL=32.000000\n"},
        {"unknown pressure keeps demand", 200000, 5.5, 12, UnknownPressure,
         "p=200000.000000, Demand=5.500000, Elevation=12.000000, Type=0, HGL=32.000000\n"},
        {"negative zero demand stays", 0, -0.0, 0, ConstantPressure,
         "p=0.000000, Demand=-0.000000, Elevation=0.000000, Type=1, HGL=0.000000\n"},
        {"NaN demand is reset", 0, std::numeric_limits<double>::quiet_NaN(), 0, ConstantPressure,
         warning + "p=0.000000, Demand=0.000000, Elevation=0.000000, Type=1, HGL=0.000000\n"},
        {"grade", 25000, 0, 3, RegulatePressure,
         "p=25000.000000, Demand=0.000000, Elevation=3.000000, Type=2, HGL=5.500000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captureOutput([&] { pnNode(c.pressure, c.demand, c.elevation, c.type).print(); }), c.output);
    }
    EXPECT_EQ(captureOutput([] { pnLine(0.1, 100, 0.0001, 1, 2, PumpReverse).print(); }),
              "DN=0.100000, Length=100.000000, Flow=0.000000, Roughness=0.000100, From=1, To=2, Type=2\n");
}

struct EchoCase {
    const char* name;
    std::string document;
    std::string echo;
};

// Documents with the echo the library's tree gives them.
const std::vector<EchoCase>& echoCases() {
    static const std::vector<EchoCase> cases = {
        {"comment inside a node section is a node",
         "<r><nodes><!-- c --><n elevation='3'/></nodes></r>", "nodes\n" + defaultNode + nodeLine(3)},
        {"processing instruction inside a line section is a line", "<r><lines><?pi x?></lines></r>",
         "lines\n" + defaultLine},
        {"text inside a section is a node", "<r><nodes>x<n/></nodes></r>", "nodes\n" + defaultNode + defaultNode},
        {"comment, PI and CDATA between sections", "<r><!-- c --><?target data?><![CDATA[x]]><nodes/></r>",
         "text\ntarget\ntext\nnodes\n"},
        {"comment and PI outside the root", "<!-- c --><?pi?><r><nodes><n/></nodes></r><!-- d -->",
         "nodes\n" + defaultNode},
        {"blank-only section has one child", "<r><nodes>  \n </nodes></r>", "nodes\n" + defaultNode},
        {"empty sections have none", "<r><nodes/><lines></lines></r>", "nodes\nlines\n"},
        {"other children are echoed only", "<r><a/><b><nodes><n/></nodes></b></r>", "a\nb\n"},
        {"empty root", "<r/>", ""},
        {"repeated sections echo all", "<r><nodes><n/><n/><n/></nodes><nodes><n/><n/></nodes></r>",
         "nodes\n" + defaultNode + defaultNode + defaultNode + "nodes\n" + defaultNode + defaultNode},
        {"keywords are exact", "<r><nodes><n type='constantPressure'/><n type='ConstantPressure '/></nodes></r>",
         "nodes\n" + defaultNode + defaultNode},
        {"numbers read as atof reads them",
         "<r><nodes><n elevation='12.5m'/><n elevation='1e3'/><n elevation='abc'/><n elevation=''/></nodes></r>",
         "nodes\n" + nodeLine(12.5) + nodeLine(1000) + defaultNode + defaultNode},
        {"integers read as atoi reads them",
         "<r><lines><l from='2.9' to=' 3'/><l from='x' to=''/></lines></r>",
         "lines\nDN=0.000000, Length=0.000000, Flow=0.000000, Roughness=0.000000, From=2, To=3, Type=0\n" +
             defaultLine},
        {"line type keywords",
         "<r><lines><l type='PumpForward '/><l type='PRVStart'/><l type='pumpforward'/></lines></r>",
         "lines\n" + defaultLine +
             "DN=0.000000, Length=0.000000, Flow=0.000000, Roughness=0.000000, From=0, To=0, Type=4\n" +
             defaultLine},
        {"character references in values", "<r><nodes><n elevation='&#49;2'/></nodes></r>",
         "nodes\n" + nodeLine(12)},
        {"declared attribute default applies",
         "<!DOCTYPE r [<!ATTLIST n type CDATA 'ConstantPressure'>]><r><nodes><n/></nodes></r>",
         "nodes\n" + nodeLine(0, 1)},
        {"entity reference between sections",
         "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;<nodes/></r>", "e\nnodes\n"},
        {"declared prefix is not part of the name", "<r xmlns:k='urn:k'><k:nodes><n/></k:nodes></r>",
         "nodes\n" + defaultNode},
        {"fixed-pressure node with a demand warns first",
         "<r><nodes><n type='ConstantPressure' demand='4'/></nodes></r>", "nodes\n" + warning + nodeLine(0, 1)},
    };
    return cases;
}

TEST(Loader, EchoesTheDocumentAsTheLibraryBuildsIt) {
    for (const EchoCase& c : echoCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.document).echo, c.echo);
    }
}

TEST(Loader, EveryReaderReadsTheTableAlike) {
    for (const EchoCase& c : echoCases()) {
        SCOPED_TRACE(c.name);
        TempDocument document(c.document);
        const std::string tree = describeLoad(document.path(), pnReader::Tree);
        EXPECT_EQ(describeLoad(document.path(), pnReader::Plain), tree);
        EXPECT_EQ(describeLoad(document.path(), pnReader::Streaming), tree);
    }
}

TEST(Loader, LaterSectionsReplaceEarlierOnes) {
    Loaded loaded = load(
        "<r><lines><l/></lines><nodes><n/><n/><n/></nodes><nodes><n elevation='7'/><n/></nodes>"
        "<lines><l diameter='0.3' exponent='1.5' type='PumpForward'/><l exponent='3'/></lines></r>");
    const pnSystem& s = *loaded.system;
    EXPECT_EQ(s.nodeCount, 2);
    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.nodes[0].elevation, 7.0);
    EXPECT_EQ(s.lineCount, 2);
    EXPECT_EQ(s.lines[0].diameter, 0.3);
    EXPECT_EQ(s.lines[0].exponent, 1.5);
    EXPECT_EQ(s.lines[1].exponent, 2.0);  // only pumps have an exponent
}

TEST(Loader, ConstantsOfTheFluid) {
    Loaded loaded = load("<r/>");
    const pnSystem& s = *loaded.system;
    EXPECT_EQ(s.nodeCount, 0);
    EXPECT_EQ(s.lineCount, 0);
    EXPECT_EQ(s.fluid.minRoughness, 1e-5);
    EXPECT_EQ(s.fluid.density, 1000.0);
    EXPECT_EQ(s.fluid.viscosity, 1.1078309e-6f);
    EXPECT_EQ(s.fluid.temperature, 0.0f);
}

TEST(Loader, UnreadableDocumentsAreXmlErrors) {
    for (const char* text : {"", "<r><nodes></r>", "<r/><s/>", "<r>&undeclared;</r>"}) {
        SCOPED_TRACE(text);
        try {
            load(text);
            ADD_FAILURE() << "loaded";
        } catch (const pnError& error) {
            EXPECT_STREQ(error.what(), "XML Error");
            EXPECT_EQ(error.status, 1);
        }
    }
}

TEST(Loader, LineChecksReportTheFirstOffence) {
    struct Case {
        const char* name;
        std::string document;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"in range", "<r><nodes><n/><n/></nodes><lines><l from='1' to='2'/></lines></r>", nullptr},
        {"absent from", "<r><nodes><n/><n/></nodes><lines><l to='2'/></lines></r>",
         "ERROR: line 1: node 0 is not in 1..2\n"},
        {"from before to", "<r><nodes><n/></nodes><lines><l from='1' to='1'/><l from='-4' to='9'/></lines></r>",
         "ERROR: line 2: node -4 is not in 1..1\n"},
        {"no node section", "<r><lines><l from='1' to='1'/></lines></r>", "ERROR: line 1: node 1 is not in 1..0\n"},
        {"pump exponent zero",
         "<r><nodes><n/><n/></nodes><lines><l from='1' to='2' type='PumpReverse' exponent='0'/></lines></r>",
         "ERROR: line 1: pump exponent must be a nonzero finite number\n"},
        {"pump exponent infinite",
         "<r><nodes><n/><n/></nodes><lines><l from='1' to='2' type='PumpForward' exponent='inf'/></lines></r>",
         "ERROR: line 1: pump exponent must be a nonzero finite number\n"},
        {"ends before exponent",
         "<r><nodes><n/><n/></nodes><lines><l from='1' to='3' type='PumpForward' exponent='0'/></lines></r>",
         "ERROR: line 1: node 3 is not in 1..2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(c.document);
        try {
            loaded.system->checkLines();
            EXPECT_EQ(c.message, nullptr);
        } catch (const pnError& error) {
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace

namespace {

std::string describe(const pnRawRecord& raw) {
    std::string text = raw.section == pnRawRecord::Section::Nodes ? "nodes " : "lines ";
    text += std::to_string(raw.number) + " line " + std::to_string(raw.documentLine) + " kind " +
            std::to_string(static_cast<int>(raw.kind)) + " <" + std::string(raw.name) + ">";
    for (const auto& attribute : raw.attributes)
        text += " " + std::string(attribute.first) + "=" + std::string(attribute.second);
    return text;
}

TEST(Loader, QuietLoadPrintsNothing) {
    TempDocument document("<r><!-- c --><nodes><n type='ConstantPressure' demand='4'/></nodes><lines><l/></lines></r>");
    pnLoadOptions quiet;
    quiet.echo = false;
    pnDocument loaded;
    EXPECT_EQ(captureOutput([&] { loaded = pnLoadDocument(document.path(), quiet); }), "");
    ASSERT_EQ(loaded.nodes.size(), 1u);
    EXPECT_EQ(loaded.nodes[0].demand, 0.0);
    EXPECT_EQ(loaded.lines.size(), 1u);
    EXPECT_TRUE(loaded.info.nodes.empty());  // kept only when asked for
}

TEST(Loader, KeepsIdsCoordinatesAndDocumentLines) {
    TempDocument document(
        "<r>\n<nodes><n id='stale'/></nodes>\n<nodes>\n  <n id='J1' x='1.5' y='-2e1'/>\n"
        "  <n x='3'/>\n</nodes>\n<lines>\n  <l id='P 1'\n     from='1' to='2'/>\n</lines>\n</r>\n");
    pnLoadOptions options;
    options.echo = false;
    options.keepInfo = true;
    pnDocument loaded = pnLoadDocument(document.path(), options);
    EXPECT_EQ(loaded.info.fileName, document.path());
    ASSERT_EQ(loaded.info.nodes.size(), 2u);
    const pnElementInfo& first = loaded.info.nodes[0];
    EXPECT_EQ(first.id, "J1");
    EXPECT_TRUE(first.hasCoordinates);
    EXPECT_EQ(first.x, 1.5);
    EXPECT_EQ(first.y, -20.0);
    EXPECT_EQ(first.documentLine, 4);
    const pnElementInfo& second = loaded.info.nodes[1];
    EXPECT_EQ(second.id, "");
    EXPECT_FALSE(second.hasCoordinates);  // x without y
    EXPECT_EQ(second.documentLine, 5);
    ASSERT_EQ(loaded.info.lines.size(), 1u);
    EXPECT_EQ(loaded.info.lines[0].id, "P 1");
    EXPECT_EQ(loaded.info.lines[0].documentLine, 9);  // where the start tag ends
}

// Encodings beyond the parser's own (windows-1252, Shift_JIS) are converted
// by the Unicode library linked in with it.
TEST(Loader, IdsInDeclaredEncodingsComeOutAsUtf8) {
    const struct {
        const char* encoding;
        const char* id;
        const char* utf8;
    } cases[] = {
        {"ISO-8859-1", "\xe9", "\xc3\xa9"},
        {"windows-1252", "\x80", "\xe2\x82\xac"},
        {"Shift_JIS", "\x82\xa0", "\xe3\x81\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        TempDocument document(std::string("<?xml version='1.0' encoding='") + c.encoding + "'?>\n<r><nodes><n id='" +
                              c.id + "'/></nodes></r>\n");
        pnLoadOptions options;
        options.echo = false;
        options.keepInfo = true;
        pnDocument loaded = pnLoadDocument(document.path(), options);
        ASSERT_EQ(loaded.info.nodes.size(), 1u);
        EXPECT_EQ(loaded.info.nodes[0].id, c.utf8);
    }
}

TEST(Loader, HandsEveryChildOfASectionToTheChecks) {
    TempDocument document(
        "<!DOCTYPE r [<!ENTITY e '7'><!ATTLIST n type CDATA 'ConstantPressure'>]>\n"
        "<r><!-- ignored --><nodes><!-- c --><n elevation='&e;2' k:x='1' xmlns:k='urn:k'/>text</nodes>\n"
        "<lines><l from='1' to='&#50;'/></lines></r>");
    pnLoadOptions options;
    options.echo = false;
    std::vector<std::string> records;
    options.onRecord = [&](const pnRawRecord& raw) { records.push_back(describe(raw)); };
    pnLoadDocument(document.path(), options);
    const std::vector<std::string> expected = {
        "nodes 1 line 2 kind 2 <>",
        "nodes 2 line 2 kind 0 <n> elevation=72 x=1 type=ConstantPressure",
        "nodes 3 line 2 kind 1 <>",
        "lines 1 line 3 kind 0 <l> from=1 to=2",
    };
    EXPECT_EQ(records, expected);
}

// Every name a record reads has its own code; a name that differs in
// length, case or any one character has none.
TEST(Loader, AttributeNamesHaveOneCodeEach) {
    const struct {
        const char* name;
        pnAttribute code;
    } cases[] = {{"elevation", pnAttribute::Elevation}, {"pressure", pnAttribute::Pressure},
                 {"type", pnAttribute::Type},           {"demand", pnAttribute::Demand},
                 {"id", pnAttribute::Id},               {"x", pnAttribute::X},
                 {"y", pnAttribute::Y},                 {"diameter", pnAttribute::Diameter},
                 {"length", pnAttribute::Length},       {"roughness", pnAttribute::Roughness},
                 {"from", pnAttribute::From},           {"to", pnAttribute::To},
                 {"exponent", pnAttribute::Exponent},   {"", pnAttribute::Unknown},
                 {"z", pnAttribute::Unknown},           {"X", pnAttribute::Unknown},
                 {"ix", pnAttribute::Unknown},          {"tx", pnAttribute::Unknown},
                 {"ids", pnAttribute::Unknown},         {"tipe", pnAttribute::Unknown},
                 {"form", pnAttribute::Unknown},        {"lengths", pnAttribute::Unknown},
                 {"demanf", pnAttribute::Unknown},      {"lenght", pnAttribute::Unknown},
                 {"pressurE", pnAttribute::Unknown},    {"diametre", pnAttribute::Unknown},
                 {"exponant", pnAttribute::Unknown},    {"elevatiom", pnAttribute::Unknown},
                 {"roughnes", pnAttribute::Unknown},    {"roughnesss", pnAttribute::Unknown}};
    for (const auto& c : cases) EXPECT_EQ(pnAttributeNamed(c.name), c.code) << "'" << c.name << "'";
}

}  // namespace

namespace {

TEST(Loader, ReadsStandardInputAsAFile) {
    // A document the plain reader declines is read again by the streaming
    // reader, and one with a DOCTYPE once more by the tree reader, which
    // standard input allows only because what was read is kept.
    for (const char* text : {"<r><nodes><n elevation='4'/></nodes></r>",
                             "<r><nodes><n elevation='4'/></nodes></r><?pi?>",
                             "<!DOCTYPE r [<!ENTITY e '5'>]><r><nodes><n elevation='&e;'/></nodes></r>"})
        for (pnReader reader : {pnReader::Plain, pnReader::Streaming}) {
            SCOPED_TRACE(std::string(text) + " reader " + std::to_string(static_cast<int>(reader)));
            TempDocument document(text);
            ASSERT_TRUE(std::freopen(document.path(), "r", stdin));
            std::string fromInput = describeLoad("-", reader);
            ASSERT_TRUE(std::freopen("/dev/null", "r", stdin));
            EXPECT_EQ(fromInput, describeLoad(document.path(), pnReader::Tree));
        }
}

}  // namespace

namespace {

TEST(Loader, AFailureWhileReadingStopsTheParseAndComesOut) {
    for (const char* text : {"<r><nodes><n/><n/></nodes></r>", "<!DOCTYPE r><r><nodes><n/><n/></nodes></r>"}) {
        SCOPED_TRACE(text);
        TempDocument document(text);
        pnLoadOptions options;
        options.echo = false;
        int calls = 0;
        options.onRecord = [&](const pnRawRecord&) {
            ++calls;
            throw std::bad_alloc();
        };
        EXPECT_THROW(pnLoadDocument(document.path(), options), std::bad_alloc);
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
