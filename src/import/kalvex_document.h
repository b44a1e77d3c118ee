#ifndef KALVEX_IMPORT_KALVEX_DOCUMENT_H
#define KALVEX_IMPORT_KALVEX_DOCUMENT_H

#include <ostream>
#include <string>

#include "epanet_model.h"
#include "kalvex_form.h"

// The Kalvex network document of a converted model: every node and line
// with its id (and coordinates), numbers written to read back exactly.

// The form must be without outlets: every node and line is the model's.
void writeKalvexDocument(const pnEpanetModel& model, const pnKalvexForm& form, std::ostream& out);

// The number written so that atof reads back the same double.
std::string kalvexNumber(double value);

#endif
