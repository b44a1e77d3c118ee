#ifndef KALVEX_NODE_H
#define KALVEX_NODE_H

// Codes are part of the print format and of the document's keywords.
enum pnNodeType { UnknownPressure = 0, ConstantPressure = 1, RegulatePressure = 2 };

// One junction of the network. Pressures in Pa, demand in kg/s (positive is
// water fed into the network), elevation in m.
class pnNode {
public:
    pnNode(double pressure, double demand, double elevation, pnNodeType type);
    void print() const;

    double pressure;
    double demand;
    double elevation;
    double leakCoefficient;
    pnNodeType type;
};

#endif
