#ifndef KALVEX_OPTIONS_H
#define KALVEX_OPTIONS_H

// The command line of kalvex: options first, then the one document.

#include <string>

struct pnOptions {
    enum class Action { Run, Help, Version, Usage };
    enum class Format { Report, Csv, Json, GeoJson };
    enum class Units { SI, US };

    Action action = Action::Run;
    std::string problem;  // Usage: what was wrong, empty for a plain usage error
    Format format = Format::Report;
    Units units = Units::SI;
    std::string output;  // -o: the file (or, for csv, the prefix); empty for standard output
    std::string map;     // --map: the SVG picture to write; empty for none
    bool strict = false;  // document warnings are errors
    std::string document;
};

// What --help prints after the usage line: every option, the formats, the
// units and the exit statuses.
extern const char* const pnHelpText;

// Reads argv[1..argc-1]. "--" ends the options; "-" alone is a document
// name (standard input). Never throws for bad arguments: they give Usage.
pnOptions pnParseOptions(int argc, const char* const* argv);

#endif
