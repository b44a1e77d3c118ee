#ifndef KALVEX_RESULTS_RESULT_FILES_H
#define KALVEX_RESULTS_RESULT_FILES_H

// The results the command line asks for (a format other than the report,
// a map) and where they go: standard output or the files it names.

#include "document/document_info.h"
#include "options.h"
#include "system.h"

// True when the asked-for results name elements or draw them, so that the
// loader must keep IDs and coordinates.
bool pnNeedsDocumentInfo(const pnOptions& options);

// Throws pnError when GeoJSON or a map is asked for and no node has
// coordinates; called before the solve.
void pnCheckCoordinates(const pnOptions& options, const pnDocumentInfo& info);

// Writes the asked-for format (not the report) and the map of a solved
// system, each file whole or not at all, then the one-line summary on
// standard error when a format other than the report was asked for.
void pnWriteResults(const pnOptions& options, const pnSystem& system, const pnDocumentInfo& info);

#endif
