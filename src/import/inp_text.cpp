/*
 * Splits the text into records of whitespace-separated fields grouped by section, and turns single
 * fields into numbers or hours. Sections are stored under the first four letters of their header
 * in upper case, and lookups must use that key, such as JUNC. Each record keeps its line number so
 * that later errors can point back to the text. A bad line is logged and reading goes on, so one
 * run can report several.
 */
#include "inp_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

void pnImportLog::error(const char* section, const pnInpRecord& record, const std::string& text) {
    std::string id = record.fields.empty() ? "" : " " + record.fields[0];
    errors.push_back("line " + std::to_string(record.line) + ": [" + section + "]" + id + ": " + text);
}

std::string upperCase(std::string text) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void pnInpText::read(std::istream& model, pnImportLog& log) {
    std::string text, section;
    std::vector<std::string> skipped;
    int line = 0;
    while (std::getline(model, text)) {
        ++line;
        // This has to precede the control character test, which would otherwise reject every line
        // ending in CR LF.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // No control character can be written into the document.
        if (std::any_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
            log.error("line " + std::to_string(line) + ": the line holds a control character");
            continue;
        }
        std::string data = text.substr(0, text.find(';'));
        std::istringstream words(data);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.empty()) continue;
        if (fields[0][0] == '[') {
            // [JUNCTIONS] and [junc] both give JUNC, while the three-letter [END] keeps its
            // bracket as "END]".
            section = upperCase(fields[0].substr(1, 4));
            if (section == "END]" || section == "END") break;
            static const std::set<std::string> known = {"TITL", "JUNC", "RESE", "TANK", "PIPE", "PUMP", "VALV",
                                                        "DEMA", "PATT", "CURV", "STAT", "OPTI", "COOR", "CONT", "TIME", "EMIT"};
            if (!known.count(section)) {
                skipped.push_back(fields[0] + " (line " + std::to_string(line) + ")");
                section = "";
            }
            continue;
        }
        // Records before the first header or under an unknown one have an empty section and are
        // dropped. A section that appears twice adds to the same list.
        if (!section.empty() && section != "TITL") sections_[section].push_back({fields, line});
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& name : skipped) names += " " + name;
        log.warn(std::to_string(skipped.size()) + " sections are not imported:" + names);
    }
    // The end of the text, [END] or a failure to read on: only the last is
    // an error (a directory, an I/O error, a line too long for memory).
    if (model.bad() || (model.fail() && !model.eof()))
        log.error("line " + std::to_string(line + 1) + ": the model cannot be read from here on");
}

const std::vector<pnInpRecord>& pnInpText::section(const std::string& key) const {
    // A section that is absent reads as an empty list, and being static it outlives the returned
    // reference.
    static const std::vector<pnInpRecord> none;
    auto it = sections_.find(key);
    return it == sections_.end() ? none : it->second;
}

bool parseNumber(pnImportLog& log, const char* section, const pnInpRecord& record, size_t field, double& value) {
    if (field >= record.fields.size()) {
        log.error(section, record, "missing field " + std::to_string(field + 1));
        return false;
    }
    const std::string& text = record.fields[field];
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole field must be one finite number: "12abc" stops early and "1e999" overflows to
    // infinity, so both are refused.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
        log.error(section, record, "'" + text + "' is not a number");
        return false;
    }
    return true;
}

// Each colon divides the weight of the next part by 60, so "1:30" gives 1 + 30/60 = 1.5 hours. A
// missing field gives 0.
double hoursOf(const std::vector<std::string>& fields, size_t at) {
    if (at >= fields.size()) return 0.0;
    const std::string& text = fields[at];
    double hours = 0.0, scale = 1.0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        hours += std::strtod(text.substr(start, colon - start).c_str(), nullptr) * scale;
        if (colon == std::string::npos) break;
        scale /= 60.0;
        start = colon + 1;
    }
    if (at + 1 < fields.size()) {
        std::string unit = upperCase(fields[at + 1]);
        // Units match by their first three letters in either case: "90 min" becomes 1.5 and "2
        // days" 48.
        if (unit.rfind("SEC", 0) == 0) hours /= 3600.0;
        if (unit.rfind("MIN", 0) == 0) hours /= 60.0;
        if (unit.rfind("DAY", 0) == 0) hours *= 24.0;
    }
    return hours;
}
