/*
 * Runs the conversion as a chain in which each step works on what the one before left: text,
 * model, operating point, form. The steps share one log, and an error in it, not a return value,
 * is what stops the chain. writeDocument reads the model and form that convert filled, so it
 * belongs after a convert that returned true.
 */
#include "importer.h"

#include <cstdio>

#include "kalvex_document.h"
#include "operating_point.h"

bool pnImporter::convert(std::istream& model) {
    pnInpText text;
    text.read(model, log_);
    model_.read(text);
    // An error while reading skips the solve, which would otherwise start from an incomplete
    // model.
    if (!log_.failed() && options_.resolve) pnOperatingPoint(model_, log_).resolve();
    if (log_.failed()) return false;
    form_ = kalvexForm(model_, false);
    reportCutOff();
    return !log_.failed();
}

// Junctions no source feeds are left out, as EPANET cannot solve them; a
// model with no junction, no source or nothing fed is refused, as EPANET
// refuses it.
void pnImporter::reportCutOff() {
    int junctions = 0, sources = 0;
    std::vector<std::string> cutOff;
    double lost = 0.0;
    for (size_t j = 0; j < model_.nodes.size(); ++j) {
        const pnModelNode& node = model_.nodes[j];
        (node.fixedHead ? sources : junctions) += 1;
        if (form_.number[j]) continue;
        cutOff.push_back(node.id);
        // Drawn demand is negative, so subtracting it totals the loss as a positive figure: -2 and
        // -3 give 5.
        lost -= node.demand;
    }
    if (junctions == 0 || sources == 0) {
        log_.error(junctions == 0 ? "the model has no junction" : "the model has no reservoir or tank");
        return;
    }
    if (cutOff.empty()) return;
    if (cutOff.size() == model_.nodes.size() - static_cast<size_t>(sources)) {
        log_.error("no junction has a path to a reservoir or tank");
        return;
    }
    std::string ids;
    for (size_t k = 0; k < cutOff.size() && k < 10; ++k) ids += " " + cutOff[k];
    char demand[32];
    std::snprintf(demand, sizeof demand, "%.6g", lost == 0.0 ? 0.0 : lost);
    log_.warn(std::to_string(cutOff.size()) + " nodes without a path to a reservoir or tank are left out, with " +
              demand + " kg/s of demand:" + ids + (cutOff.size() > 10 ? " ..." : ""));
}

void pnImporter::writeDocument(std::ostream& out) const { writeKalvexDocument(model_, form_, out); }
