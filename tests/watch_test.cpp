// The plain iteration's watch for a state it has been in before.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "test_support.h"
#include "watch.h"

namespace {

// Five nodes and three lines: odd counts, so every section ends in a word
// of its own.
Loaded started() {
    Loaded loaded = load(
        "<r><nodes><n type='ConstantPressure' pressure='300000'/><n pressure='250000' demand='-2'/>"
        "<n pressure='240000' demand='-1'/><n pressure='230000'/><n pressure='220000' demand='-0.5'/></nodes>"
        "<lines><l diameter='0.2' length='100' roughness='1e-4' from='1' to='2'/>"
        "<l diameter='0.2' length='100' roughness='1e-4' from='2' to='3'/>"
        "<l diameter='0.2' length='100' roughness='1e-4' from='3' to='4'/></lines></r>");
    loaded.system->startIteration();
    return loaded;
}

// Each case builds a fresh system and a fresh watch, so one change can't leak into the next. The
// watch is asked three times: before the change, after it, and once more with nothing touched.
TEST(PlainWatch, ACallThatChangesAnyPartOfTheStateIsNoRepeat) {
    struct Case {
        const char* name;
        std::function<void(pnSystem&)> change;
    };
    const Case cases[] = {
        {"first pressure", [](pnSystem& s) { s.nodes[0].pressure += 1.0; }},
        {"last demand", [](pnSystem& s) { s.nodes[4].demand = -0.25; }},
        {"last flow", [](pnSystem& s) { s.lines[2].flow = 1e-300; }},
        {"last pending correction", [](pnSystem& s) { s.matrix.rhs(5) = 2.0; }},
        {"pivot order", [](pnSystem& s) { std::swap(s.rowOrder[3], s.rowOrder[4]); }},
        {"sign of a flow", [](pnSystem& s) { s.lines[0].flow = -s.lines[0].flow; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = started();
        pnSystem& s = *loaded.system;
        // The flow must be nonzero for the sign case: negating 0.0 gives -0.0, which the watch
        // counts as the same state, so that case would fail.
        s.lines[0].flow = 0.125;
        pnPlainWatch watch;
        // Nothing has been seen yet, so the first call can't report a repeat; it gives the next
        // call a state to compare with.
        EXPECT_FALSE(watch.repeats(s));
        c.change(s);
        EXPECT_FALSE(watch.repeats(s));
        // True only if the call before took in the changed state.
        EXPECT_TRUE(watch.repeats(s));
    }
}

TEST(PlainWatch, NegativeZeroIsTheSameStateAsZero) {
    Loaded loaded = started();
    pnSystem& s = *loaded.system;
    pnPlainWatch watch;
    s.nodes[3].demand = 0.0;
    s.lines[1].flow = 0.0;
    EXPECT_FALSE(watch.repeats(s));
    // -0.0 equals 0.0 in a floating-point comparison but differs in its sign bit, so comparing raw
    // bytes would report a change here.
    s.nodes[3].demand = -0.0;
    s.lines[1].flow = -0.0;
    EXPECT_TRUE(watch.repeats(s));
}

}  // namespace
