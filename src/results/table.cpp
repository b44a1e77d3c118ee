/*
 * Builds the node and link column names, joining each measured quantity to its unit.
 */
#include "results/table.h"

pnColumns::pnColumns(const pnUnits& units) {
    const std::string length = std::string("_") + units.length;
    const std::string flow = std::string("_") + units.flow;
    // Positions must match the indices pnNodeRow passes: supply is column 8, given for Fixed nodes
    // only.
    node = {"id",
            "number",
            "kind",
            "elevation" + length,
            "head" + length,
            "pressure_head" + length,
            std::string("pressure_") + units.pressure,
            "demand" + flow,
            "supply" + flow};
    link = {"id",   "number", "kind", "from_id", "to_id", "flow" + flow, std::string("velocity_") + units.velocity,
            "headloss" + length, "pump_head" + length};
}
