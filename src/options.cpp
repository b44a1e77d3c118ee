/*
 * Turns the command line into one pnOptions value. A single pass over argv stores options and
 * collects document names; checks that involve several arguments wait until the pass is over, so
 * the order of options does not matter to them. Errors do not throw: usage() builds a result that
 * carries the message, and the parser returns it at once.
 */
#include "options.h"

#include <cstring>
#include <vector>

#include "did_you_mean.h"

namespace {

// Holds the enum value as an int so that one table type and one choose() serve both Format and
// Units; the parser casts the number back.
struct Choice {
    const char* keyword;
    int value;
};

const Choice formats[] = {{"report", static_cast<int>(pnOptions::Format::Report)},
                          {"csv", static_cast<int>(pnOptions::Format::Csv)},
                          {"json", static_cast<int>(pnOptions::Format::Json)},
                          {"geojson", static_cast<int>(pnOptions::Format::GeoJson)}};
const Choice unitSystems[] = {{"si", static_cast<int>(pnOptions::Units::SI)},
                              {"us", static_cast<int>(pnOptions::Units::US)}};

// The value of keyword among choices; false when it is none of them.
template <std::size_t N>
bool choose(const Choice (&choices)[N], const std::string& keyword, int& value) {
    // The comparison is exact and case-sensitive, so "CSV" does not match "csv". On failure value
    // keeps what it had.
    for (const Choice& choice : choices)
        if (keyword == choice.keyword) {
            value = choice.value;
            return true;
        }
    return false;
}

// Used only for suggestions. The parser tests names separately, so a new option has to be added in
// both places.
const char* const optionNames[] = {"--format", "--units", "-o", "--output", "--map", "--strict", "--help", "--version"};

template <std::size_t N>
std::string nearestChoice(const std::string& keyword, const Choice (&choices)[N]) {
    return pnDidYouMean(keyword, choices, [](const Choice& choice) { return std::string_view(choice.keyword); });
}

// Starts from fresh defaults, so settings parsed before the error are not passed on.
pnOptions usage(std::string problem) {
    pnOptions options;
    options.action = pnOptions::Action::Usage;
    options.problem = std::move(problem);
    return options;
}

}  // namespace

// The extern declaration in options.h gives this constant external linkage; without it, a const at
// namespace scope would be local to this file.
const char* const pnHelpText =
    "       kalvex [OPTIONS] NETWORK.xml\n"
    "\n"
    "Solves the steady state of the water network NETWORK.xml (\"-\": standard\n"
    "input). Options come before the document; \"--\" ends them.\n"
    "\n"
    "  --format FORMAT   what to write:\n"
    "                      report   the banner, the echo of the document and every\n"
    "                               node and line as solved (the default)\n"
    "                      csv      tables PREFIX.nodes.csv and PREFIX.links.csv\n"
    "                      json     one JSON document: network, solver, nodes, links\n"
    "                      geojson  a GeoJSON FeatureCollection of node points and\n"
    "                               link lines (needs x and y on the nodes)\n"
    "                    csv, json and geojson print no banner and no echo, and a\n"
    "                    one-line summary of the solve on standard error\n"
    "  -o, --output FILE the json or geojson file (default: standard output);\n"
    "                    for csv the prefix of its two files (required)\n"
    "  --units UNITS     si: m, kPa, L/s, m/s (the default)\n"
    "                    us: ft, psi, US gpm, ft/s\n"
    "  --map FILE.svg    also draw the network: links coloured by velocity, nodes by\n"
    "                    pressure head, the lowest-pressure junction marked (needs x\n"
    "                    and y on the nodes)\n"
    "  --strict          document warnings are errors\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "Results by the document's id (else \"node N\", \"line N\"), units in the column\n"
    "names. Head is the true head, elevation + pressure / 9797.17 Pa per m (water\n"
    "less the air it displaces). Demand is drawn off the network positive, the supply\n"
    "of a fixed-pressure node fed into it positive; flow is positive from from_id to\n"
    "to_id, 1 kg/s being 1 L/s. Velocity for pipes and fittings, pump head for pumps.\n"
    "\n"
    "Exit status: 0 solved; 1 a document that cannot be read or solved, or an output\n"
    "that cannot be written (no results are written); 2 a usage error.\n";

pnOptions pnParseOptions(int argc, const char* const* argv) {
    pnOptions options;
    std::vector<std::string> documents;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // The size test lets "-" and an empty argument through as document names. After "--", even
        // "--strict" is one.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            documents.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            // Returns at once, so later arguments are not checked, while an error in an earlier
            // one has already been reported.
            options.action = pnOptions::Action::Help;
            return options;
        }
        if (argument == "--version") {
            options.action = pnOptions::Action::Version;
            return options;
        }
        if (argument == "--strict") {
            options.strict = true;
            continue;
        }
        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string name = argument, value;
        bool hasValue = false;
        // Splits at the first equals sign, so "--map=a=b.svg" gives the value "a=b.svg". Short
        // options are not split: "-o=x" stays whole and is rejected as unknown.
        std::size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        // Tested before a value is fetched, so an unknown last argument is reported as unknown,
        // not as lacking a value. "--strict=yes" also ends here, since its name takes no value.
        if (name != "--format" && name != "--units" && name != "-o" && name != "--output" && name != "--map")
            return usage("unknown option '" + argument + "'" + pnDidYouMean(name, optionNames));
        if (!hasValue) {
            if (i + 1 >= argc) return usage("option '" + name + "' needs a value");
            // Takes the next argument whatever it looks like and steps past it: "-o --strict"
            // names the output "--strict" and does not turn strict on.
            value = argv[++i];
        }
        int chosen = 0;
        if (name == "--format") {
            if (!choose(formats, value, chosen))
                return usage("unknown format '" + value + "' (report, csv, json or geojson)" +
                             nearestChoice(value, formats));
            options.format = static_cast<pnOptions::Format>(chosen);
        } else if (name == "--units") {
            if (!choose(unitSystems, value, chosen))
                return usage("unknown units '" + value + "' (si or us)" + nearestChoice(value, unitSystems));
            options.units = static_cast<pnOptions::Units>(chosen);
        } else if (name == "--map") {
            options.map = value;
        } else {
            options.output = value;
        }
        // Catches "--map=" and "-o" followed by an empty argument. An empty output or map means
        // the option was not given, so it must not pass as a value. An empty format or unit has
        // already failed in choose().
        if (value.empty()) return usage("option '" + name + "' needs a value");
    }
    // None or several documents give a usage error with an empty problem text.
    if (documents.size() != 1) return usage("");
    // Needs the final format: "-o out --format csv" is as good as the reverse order, and a
    // repeated option keeps its last value.
    if (options.format == pnOptions::Format::Csv && options.output.empty())
        return usage("--format csv writes two tables, PREFIX.nodes.csv and PREFIX.links.csv: give -o PREFIX");
    if (options.format == pnOptions::Format::Report && !options.output.empty())
        return usage("the report goes to standard output; -o is for --format csv, json or geojson");
    options.document = documents.front();
    return options;
}
