#!/usr/bin/env python3
"""Runs kalvex on one document in every results format and reads each back
with a real parser: JSON and GeoJSON with the json module, the tables with
the csv module, the map with an XML parser. Checks their structure, that
every format carries the same numbers, and that those numbers are the
report's, printed as the report prints them.

Usage: results-formats.py KALVEX DOCUMENT.xml
"""
import csv
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

kalvex, document = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*arguments):
    done = subprocess.run([kalvex, *arguments, document], capture_output=True, text=True)
    check(done.returncode == 0, f"{arguments}: exit {done.returncode}: {done.stderr}")
    check(re.fullmatch(r"kalvex: (plain iteration|damped Newton), \d+ iterations, largest imbalance \S+ kg/s; "
                       r"lowest pressure .* at \w+ '.*'\n", done.stderr) is not None,
          f"{arguments}: summary line {done.stderr!r}")
    return done.stdout


def number_or_null(value):
    return value is None or (isinstance(value, (int, float)) and not isinstance(value, bool))


report = subprocess.run([kalvex, document], capture_output=True, text=True, check=True).stdout.splitlines()
node_lines = [line for line in report if line.startswith("p=")]
link_lines = [line for line in report if line.startswith("DN=")]
# The echo comes first: the solved records are the last ones.
solved_nodes = [dict(re.findall(r"(\w+)=([^,]+)", line)) for line in node_lines[len(node_lines) // 2:]]
solved_links = [dict(re.findall(r"(\w+)=([^,]+)", line)) for line in link_lines[len(link_lines) // 2:]]

results = json.loads(run("--format", "json"))
check(list(results) == ["network", "units", "solver", "nodes", "links"], f"JSON members {list(results)}")
network, solver = results["network"], results["solver"]
check(network["nodes"] == len(results["nodes"]) == len(solved_nodes), "node count")
check(network["links"] == len(results["links"]) == len(solved_links), "link count")
check(sum(network[k] for k in ("junction", "fixed", "regulated")) == network["nodes"], "node kinds add up")
check(sum(network[k] for k in ("pipe", "fitting", "connection", "pump", "valve")) == network["links"],
      "link kinds add up")
check(solver["method"] in ("plain", "newton") and isinstance(solver["iterations"], int), f"solver {solver}")
check(0 <= solver["largest_imbalance_kgs"] <= 0.001, f"imbalance {solver}")
for row in results["nodes"] + results["links"]:
    check(isinstance(row["id"], str) and isinstance(row["number"], int) and isinstance(row["kind"], str),
          f"names of {row}")
    check(all(number_or_null(v) for k, v in row.items() if k not in ("id", "kind", "from_id", "to_id")),
          f"numbers of {row}")


def fixed(value):
    return "%f" % value


# The same doubles as the report: pressure in kPa is p / 1000, flow in L/s
# is the mass flow; printed as the report prints them they are its text.
for node, solved in zip(results["nodes"], solved_nodes):
    check(fixed(node["elevation_m"]) == solved["Elevation"], f"elevation of {node['id']}")
    check(fixed(node["pressure_kpa"] * 1000) == solved["p"], f"pressure of {node['id']}: {solved['p']}")
    demand = node["supply_lps"] if node["kind"] == "fixed" else -node["demand_lps"]
    check(fixed(demand + 0.0) == fixed(float(solved["Demand"]) + 0.0), f"demand of {node['id']}")
    check(abs(node["head_m"] - (node["elevation_m"] + node["pressure_head_m"])) < 1e-12, f"head of {node['id']}")
by_id = {node["id"]: node for node in results["nodes"]}
for link, solved in zip(results["links"], solved_links):
    check(fixed(link["flow_lps"]) == solved["Flow"], f"flow of {link['id']}")
    check(by_id[link["from_id"]]["number"] == int(solved["From"]), f"from of {link['id']}")
    check(by_id[link["to_id"]]["number"] == int(solved["To"]), f"to of {link['id']}")
    check((link["velocity_mps"] is not None) == (link["kind"] in ("pipe", "fitting")), f"velocity of {link['id']}")
    check((link["pump_head_m"] is not None) == (link["kind"] == "pump"), f"pump head of {link['id']}")

# The tables hold the JSON's numbers, digit for digit.
with tempfile.TemporaryDirectory() as folder:
    prefix = os.path.join(folder, "out")
    check(run("--format", "csv", "-o", prefix) == "", "csv writes nothing on standard output")
    for table, rows in (("nodes", results["nodes"]), ("links", results["links"])):
        with open(f"{prefix}.{table}.csv", newline="") as file:
            read = list(csv.DictReader(file))
        check(len(read) == len(rows), f"{table}.csv rows")
        for got, row in zip(read, rows):
            check(list(got) == list(row), f"{table}.csv columns {list(got)}")
            for key, value in row.items():
                expected = "" if value is None else value
                if isinstance(value, float):
                    check(float(got[key]) == value, f"{table}.csv {row['id']} {key}: {got[key]} != {value}")
                else:
                    check(got[key] == str(expected), f"{table}.csv {row['id']} {key}: {got[key]!r}")

    # The map is XML with one line per link whose ends are placed.
    map_path = os.path.join(folder, "map.svg")
    check(run("--format", "json", "--map", map_path) != "", "json with a map")
    svg = ElementTree.parse(map_path).getroot()
    check(svg.tag == "{http://www.w3.org/2000/svg}svg", f"map root {svg.tag}")
    check(len(svg.findall(".//{http://www.w3.org/2000/svg}line")) == len(results["links"]), "map lines")

# US units: the same state in ft, psi and gpm.
us = json.loads(run("--format", "json", "--units", "us"))
for node, si in zip(us["nodes"], results["nodes"]):
    check(abs(node["pressure_psi"] * 6.894757293168361 - si["pressure_kpa"]) < 1e-9, f"psi of {node['id']}")
    check(abs(node["head_ft"] * 0.3048 - si["head_m"]) < 1e-12, f"ft of {node['id']}")
for link, si in zip(us["links"], results["links"]):
    check(abs(link["flow_gpm"] * 3.785411784 / 60 - si["flow_lps"]) < 1e-12, f"gpm of {link['id']}")

# GeoJSON: a FeatureCollection of points and two-point lines.
geo = json.loads(run("--format", "geojson"))
check(geo["type"] == "FeatureCollection", "FeatureCollection")
features = geo["features"]
check(len(features) == len(results["nodes"]) + len(results["links"]), "one feature per node and link")
for feature in features:
    check(feature["type"] == "Feature" and isinstance(feature["properties"], dict), f"feature {feature}")
    geometry = feature["geometry"]
    element = feature["properties"]["element"]
    if geometry is None:
        continue
    coordinates = geometry["coordinates"]
    if element == "node":
        check(geometry["type"] == "Point" and len(coordinates) == 2, f"point {geometry}")
        check(all(isinstance(c, (int, float)) for c in coordinates), f"point numbers {geometry}")
    else:
        check(geometry["type"] == "LineString" and len(coordinates) == 2, f"line {geometry}")
        check(all(len(p) == 2 and all(isinstance(c, (int, float)) for c in p) for p in coordinates),
              f"line numbers {geometry}")
check(sum(f["geometry"] is None for f in features) >= 1, "an element without coordinates has no geometry")

# Failures: a clear message on standard error, no results on standard output.
examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
for arguments, status, message in (
        (["--format", "csv", document], 2, "give -o PREFIX"),
        (["-o", "x.txt", document], 2, "-o is for --format csv, json or geojson"),
        (["--format", "geojson", os.path.join(examples, "loop.xml")], 1, "needs node coordinates"),
        (["--format", "json", "--map", "x.svg", os.path.join(examples, "loop.xml")], 1, "needs node coordinates"),
        (["--format", "json", os.path.join(golden, "no-convergence.xml")], 1, "no convergence"),
        (["--format", "json", "-o", os.path.join(document, "x.json"), document], 1, "cannot write")):
    done = subprocess.run([kalvex, *arguments], capture_output=True, text=True)
    check(done.returncode == status, f"{arguments}: exit {done.returncode}")
    check(message in done.stderr, f"{arguments}: standard error {done.stderr!r}")
    if status == 1:
        check(done.stdout == "", f"{arguments}: standard output {done.stdout!r}")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
