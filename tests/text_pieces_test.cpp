// Text formatted in pieces by a team of threads must be the bytes one thread
// writes: for texts that end in the middle of a piece or of a round, and for
// echoes whose sections, warnings and text between them straddle pieces.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "document/loader.h"
#include "test_support.h"
#include "text_pieces.h"
#include "workers.h"

namespace {

// Item k is its number and, every seventh item, a long line.
void numberItems(std::size_t first, std::size_t last, pnTextSink& out) {
    for (std::size_t k = first; k < last; ++k) {
        out.putInteger(static_cast<int>(k));
        if (k % 7 == 0) out.put(std::string(300, 'x'));
        out.put('\n');
        out.spill();
    }
}

TEST(TextPieces, TeamWritesTheBytesOfOneThread) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{5000},
                              std::size_t{65536}, std::size_t{150001}}) {
        SCOPED_TRACE(count);
        const std::string alone = captureOutput([&] { pnWriteItems(stdout, count, numberItems, nullptr); });
        for (int helpers : {1, 3}) {
            pnWorkers team(helpers);
            EXPECT_EQ(captureOutput([&] { pnWriteItems(stdout, count, numberItems, &team); }), alone);
        }
    }
}

TEST(TextPieces, PiecesFormattedOrNotWriteTheSameBytes) {
    const std::string alone = captureOutput([&] { pnWriteItems(stdout, 3000, numberItems, nullptr); });
    pnTextPieces untouched(0, 3000, 7, numberItems);
    EXPECT_EQ(captureOutput([&] { untouched.write(stdout); }), alone);
    pnTextPieces formatted(0, 3000, 7, numberItems);
    formatted.formatSome();
    EXPECT_TRUE(formatted.complete());
    EXPECT_EQ(captureOutput([&] { formatted.write(stdout); }), alone);
}

// Sections of several sizes, replaced ones included, with comments and
// other children between them and dropped demands here and there.
std::string manySections() {
    std::string text = "<?xml version='1.0'?>\n<network>\n<!-- first -->\n";
    for (int nodes : {700, 1, 0, 2300}) {
        text += "<nodes>";
        for (int k = 0; k < nodes; ++k)
            text += k % 97 == 3 ? "<n type='ConstantPressure' pressure='1e5' demand='2'/>"
                                : "<n elevation='" + std::to_string(k % 13) + "' demand='-0.5'/>";
        text += "</nodes>\n<other/>\n";
    }
    for (int lines : {900, 2600}) {
        text += "<lines>";
        for (int k = 0; k < lines; ++k)
            text += "<l diameter='0.1' length='" + std::to_string(k + 1) + "' from='1' to='" +
                    std::to_string(k % 2300 + 1) + "'/>";
        text += "</lines>\n<?target data?>\n";
    }
    return text + "</network>\n";
}

TEST(TextPieces, EchoOfATeamIsTheEchoOfOneThread) {
    TempDocument document(manySections());
    const std::string alone = captureOutput([&] { pnLoadDocument(document.path(), pnLoadOptions()); });
    pnLoadOptions later;
    later.echoLater = true;
    for (int helpers : {1, 3}) {
        pnDocument loaded = pnLoadDocument(document.path(), later);
        pnWorkers team(helpers);
        EXPECT_EQ(captureOutput([&] { loaded.echo.write(loaded.nodes, loaded.lines, &team); }), alone);
    }
}

}  // namespace
