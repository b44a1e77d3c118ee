#ifndef KALVEX_IMPORT_IMPORTER_H
#define KALVEX_IMPORT_IMPORTER_H

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "epanet_model.h"
#include "inp_text.h"
#include "kalvex_form.h"

// Converts an EPANET .inp model into a Kalvex network document for one
// steady state at time 0: the text is read, the model built from it, its
// operating point solved for when asked, and the document written.
// Everything the document cannot represent is named in a warning, or, where
// it would change the physics, in an error.
class pnImporter {
public:
    using Options = pnImportOptions;

    explicit pnImporter(Options options) : options_(options), model_(options_, log_) {}

    // Reads and converts the model; false when it cannot be converted.
    bool convert(std::istream& model);
    void writeDocument(std::ostream& out) const;

    const std::vector<std::string>& errors() const { return log_.errors; }
    const std::vector<std::string>& warnings() const { return log_.warnings; }

private:
    void reportCutOff();

    Options options_;
    pnImportLog log_;
    pnEpanetModel model_;
    pnKalvexForm form_;
};

#endif
