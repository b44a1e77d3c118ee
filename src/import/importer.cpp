#include "importer.h"

#include "kalvex_document.h"
#include "operating_point.h"

std::string pnImporter::number(double value) { return kalvexNumber(value); }

bool pnImporter::convert(std::istream& model) {
    pnInpText text;
    text.read(model, log_);
    model_.read(text);
    if (!log_.failed()) model_.dropUnfedNodes();
    if (!log_.failed() && options_.resolveValves) pnOperatingPoint(model_, log_).resolve();
    return !log_.failed();
}

void pnImporter::writeDocument(std::ostream& out) const { writeKalvexDocument(model_, out); }
