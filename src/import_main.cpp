// kalvex-import: an EPANET .inp model as a Kalvex network document.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "did_you_mean.h"
#include "error.h"
#include "importer.h"
#include "output_file.h"

namespace {

// Printed to standard output for --help and to standard error after a bad command line. A new
// option needs a line here, an entry in optionNames and a branch in main.
const char* const usage =
    "usage: kalvex-import MODEL.inp [-o DOCUMENT.xml] [--roughness-mm R] [--reference-velocity V]\n"
    "                    [--no-resolve [--lossy]]\n"
    "  -o FILE                 write the document to FILE (default: standard output)\n"
    "  --roughness-mm R        every pipe Darcy-Weisbach with roughness R mm\n"
    "  --reference-velocity V  velocity (m/s) at which Hazen-Williams and Chezy-Manning pipes get\n"
    "                          the Darcy-Weisbach roughness of equal head loss (default 1)\n"
    "  --no-resolve            write every element as it is given, without solving the model:\n"
    "                          check valves as pipes, PRVs and PSVs always regulating\n"
    "  --lossy                 with --no-resolve: PBV, FCV and GPV valves as open pipes instead\n"
    "                          of failing\n"
    "By default the model is solved and every element written in the state EPANET's status\n"
    "checks give it at the solution, at its operating point there.\n";

// The candidates for spelling suggestions. --resolve-valves is accepted by main but is not in this
// list, so it is never suggested.
const char* const optionNames[] = {"-o", "--roughness-mm", "--reference-velocity", "--no-resolve",
                                   "--lossy", "--help", "--version"};

// What is wrong with an argument that is none of the accepted forms.
std::string problemWith(const std::string& arg, bool hasNext) {
    // Called only for arguments that main has refused. A value option that does have a next
    // argument therefore had a value of the wrong kind, which the two messages below explain.
    const bool takesValue = arg == "-o" || arg == "--roughness-mm" || arg == "--reference-velocity";
    if (takesValue && !hasNext) return "option '" + arg + "' needs a value";
    if (arg == "--roughness-mm") return "option '--roughness-mm' needs a number of millimetres, 0 or more";
    if (arg == "--reference-velocity") return "option '--reference-velocity' needs a positive number of m/s";
    // A lone "-" is too short to be an option and is reported as an unexpected argument.
    if (arg.size() > 1 && arg[0] == '-') return "unknown option '" + arg + "'" + pnDidYouMean(arg, optionNames);
    return "unexpected argument '" + arg + "'";
}

// The whole text must be a number, so "0.5mm" is refused. Zero passes, which suits the roughness;
// main adds its own test above zero for the velocity.
bool positiveNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0.0;
}

}  // namespace

// Exits with 0 on success, 1 when reading, converting or writing fails, and 2 for a bad command
// line.
int main(int argc, char** argv) {
    pnImporter::Options options;
    const char* input = nullptr;
    const char* output = nullptr;
    // An option with a missing or malformed value fails its own condition and falls through to the
    // last branch, and so does a second input file. The branches that take a value step i past it.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        double value = 0.0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("kalvex-import 0.2.1");
            return 0;
        } else if (arg == "--lossy") {
            options.lossy = true;
        } else if (arg == "--no-resolve") {
            options.resolve = false;
        } else if (arg == "--resolve-valves") {
            // The default now; still accepted for the scripts that give it.
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--roughness-mm" && i + 1 < argc && positiveNumber(argv[i + 1], value)) {
            options.roughnessMm = value;
            ++i;
        } else if (arg == "--reference-velocity" && i + 1 < argc && positiveNumber(argv[i + 1], value) && value > 0) {
            options.referenceVelocity = value;
            ++i;
        } else if (arg.size() > 0 && arg[0] != '-' && !input) {
            input = argv[i];
        } else {
            std::fprintf(stderr, "kalvex-import: %s\n%s", problemWith(arg, i + 1 < argc).c_str(), usage);
            return 2;
        }
    }
    if (!input) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Binary mode leaves carriage returns in the text; the importer strips them itself.
    std::ifstream model(input, std::ios::binary);
    if (!model) {
        std::fprintf(stderr, "kalvex-import: cannot open %s\n", input);
        return 1;
    }
    pnImporter importer(options);
    bool converted;
    try {
        converted = importer.convert(model);
    } catch (const std::bad_alloc&) {
        std::fputs("FATAL Error: Couldn't allocate memory.\n", stderr);
        return 1;
    }
    // Messages are printed before the result is tested, so warnings appear for a failed conversion
    // too.
    for (const std::string& w : importer.warnings()) std::fprintf(stderr, "%s: warning: %s\n", input, w.c_str());
    for (const std::string& e : importer.errors()) std::fprintf(stderr, "%s: error: %s\n", input, e.c_str());
    if (!converted) {
        std::fprintf(stderr, "kalvex-import: %s cannot be converted (%zu errors)\n", input, importer.errors().size());
        return 1;
    }
    // The document is built in memory first, so running out of memory while composing it leaves no
    // partial output.
    std::string text;
    try {
        std::ostringstream document;
        importer.writeDocument(document);
        text = document.str();
    } catch (const std::bad_alloc&) {
        std::fputs("FATAL Error: Couldn't allocate memory.\n", stderr);
        return 1;
    }
    if (!output) {
        // The output is buffered, so a full disk or closed pipe may show only when it is flushed.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "kalvex-import: cannot write the document\n");
            return 1;
        }
        return 0;
    }
    // A pnError thrown in this block ends as a message and exit code 1.
    try {
        pnOutputFile file(output);
        std::fwrite(text.data(), 1, text.size(), file.stream());
        file.commit();
    } catch (const pnError& error) {
        std::fprintf(stderr, "kalvex-import: %s\n", error.what());
        return 1;
    }
    return 0;
}
