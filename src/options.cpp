#include "options.h"

#include <cstring>
#include <vector>

namespace {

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
    for (const Choice& choice : choices)
        if (keyword == choice.keyword) {
            value = choice.value;
            return true;
        }
    return false;
}

pnOptions usage(std::string problem) {
    pnOptions options;
    options.action = pnOptions::Action::Usage;
    options.problem = std::move(problem);
    return options;
}

}  // namespace

pnOptions pnParseOptions(int argc, const char* const* argv) {
    pnOptions options;
    std::vector<std::string> documents;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            documents.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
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
        std::size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        if (name != "--format" && name != "--units" && name != "-o" && name != "--output" && name != "--map")
            return usage("unknown option '" + argument + "'");
        if (!hasValue) {
            if (i + 1 >= argc) return usage("option '" + name + "' needs a value");
            value = argv[++i];
        }
        int chosen = 0;
        if (name == "--format") {
            if (!choose(formats, value, chosen))
                return usage("unknown format '" + value + "' (report, csv, json or geojson)");
            options.format = static_cast<pnOptions::Format>(chosen);
        } else if (name == "--units") {
            if (!choose(unitSystems, value, chosen)) return usage("unknown units '" + value + "' (si or us)");
            options.units = static_cast<pnOptions::Units>(chosen);
        } else if (name == "--map") {
            options.map = value;
        } else {
            options.output = value;
        }
        if (value.empty()) return usage("option '" + name + "' needs a value");
    }
    if (documents.size() != 1) return usage("");
    options.document = documents.front();
    return options;
}
