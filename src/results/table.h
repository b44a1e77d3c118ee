#ifndef KALVEX_RESULTS_TABLE_H
#define KALVEX_RESULTS_TABLE_H

// The columns of the node and link tables, shared by every writer: their
// names (units in the names: head_m, flow_lps) and, in the same order, the
// values of one row handed to a row writer.

#include <cmath>
#include <string>
#include <vector>

#include "results/results.h"

struct pnColumns {
    explicit pnColumns(const pnUnits& units);
    std::vector<std::string> node;
    std::vector<std::string> link;
};

// Row has text(column, string), word(column, const char*),
// integer(column, int), number(column, double) and none(column); column is
// the index into pnColumns. Numbers that are not finite (a bore of zero
// diameter has no velocity) and values a kind does not have are none.
template <class Row>
void pnNumberCell(Row& row, int column, double value) {
    if (std::isfinite(value))
        row.number(column, value);
    else
        row.none(column);
}

template <class Row>
void pnNodeRow(const pnNodeResult& node, Row& row) {
    auto number = [&row](int column, double value) { pnNumberCell(row, column, value); };
    row.text(0, node.id);
    row.integer(1, node.number);
    row.word(2, pnKindName(node.kind));
    number(3, node.elevation);
    number(4, node.head);
    number(5, node.pressureHead);
    number(6, node.pressure);
    number(7, node.demand);
    if (node.kind == pnNodeKind::Fixed)
        number(8, node.supply);
    else
        row.none(8);
}

template <class Row>
void pnLinkRow(const pnResults& results, const pnLinkResult& link, Row& row) {
    auto number = [&row](int column, double value) { pnNumberCell(row, column, value); };
    row.text(0, link.id);
    row.integer(1, link.number);
    row.word(2, pnKindName(link.kind));
    row.text(3, results.node(link.from).id);
    row.text(4, results.node(link.to).id);
    number(5, link.flow);
    if (link.hasVelocity())
        number(6, link.velocity);
    else
        row.none(6);
    number(7, link.headloss);
    if (link.kind == pnLinkKind::Pump)
        number(8, link.pumpHead);
    else
        row.none(8);
}

#endif
