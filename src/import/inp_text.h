#ifndef KALVEX_IMPORT_INP_TEXT_H
#define KALVEX_IMPORT_INP_TEXT_H

#include <istream>
#include <map>
#include <string>
#include <vector>

// The text of an EPANET .inp model: its sections of records, the numbers
// and durations in them as EPANET reads them, and the log of what the
// import found wrong or approximate.

// One data line of a section: its fields, comments dropped.
struct pnInpRecord {
    std::vector<std::string> fields;
    int line;
};

// Errors stop the import; warnings name what is approximated.
class pnImportLog {
public:
    // "line N: [SECTION] ID: text"
    void error(const char* section, const pnInpRecord& record, const std::string& text);
    void error(const std::string& text) { errors.push_back(text); }
    void warn(const std::string& text) { warnings.push_back(text); }
    bool failed() const { return !errors.empty(); }

    std::vector<std::string> errors, warnings;
};

class pnInpText {
public:
    // Reads every section up to [END]; a failure to read is an error.
    void read(std::istream& model, pnImportLog& log);
    // The records of the section whose name starts with these four letters.
    const std::vector<pnInpRecord>& section(const std::string& key) const;

private:
    std::map<std::string, std::vector<pnInpRecord>> sections_;  // by the section's first four letters
};

std::string upperCase(std::string text);

// Field `field` of the record as a finite number; otherwise an error.
bool parseNumber(pnImportLog& log, const char* section, const pnInpRecord& record, size_t field, double& value);

// [TIMES] durations: hours as a number or h:mm[:ss], or a number and a unit.
double hoursOf(const std::vector<std::string>& fields, size_t at);

#endif
