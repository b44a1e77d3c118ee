#ifndef KALVEX_RESULTS_WRITERS_H
#define KALVEX_RESULTS_WRITERS_H

// The result writers, one file each: node and link tables as CSV, one JSON
// document, a GeoJSON FeatureCollection and an SVG map. Each writes to an
// open stream; the caller checks the stream for write errors.

#include <cstdio>

#include "results/results.h"

void pnWriteNodesCsv(const pnResults& results, std::FILE* out);
void pnWriteLinksCsv(const pnResults& results, std::FILE* out);
void pnWriteJson(const pnResults& results, std::FILE* out);
// GeoJSON and the map are meant for networks with coordinates (the caller
// checks that some node has them): a node without them has no geometry,
// and the map draws it where a neighbour is, or not at all.
void pnWriteGeoJson(const pnResults& results, std::FILE* out);
void pnWriteSvgMap(const pnResults& results, std::FILE* out);

#endif
