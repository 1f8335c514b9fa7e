#!/usr/bin/env python3
"""Turns dedup_benchmark's JSON output into a log-log plot of time per element
against n: one panel per element type and input, one line per method, from
the fastest repetition of each case.

    /usr/bin/python3 dedup/plot_benchmark.py build/benchmark/benchmark.json dedup/benchmark.svg

Needs matplotlib (Debian: python3-matplotlib).
"""

import json
import re
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

NAME = re.compile(r"^BM_(?P<method>\w+)<(?P<type>.+), (?P<input>\w+)>/(?P<n>\d+)")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
METHODS = {
    "LineByLine": "line by line (quadratic)",
    "RemoveDuplicates": "remove_duplicates (quadratic)",
    "RemoveDuplicatesHashed": "remove_duplicates_hashed",
    "AbslFlatHashSet": "absl::flat_hash_set + erase_if",
    "StdUnorderedSet": "std::unordered_set + erase_if",
    "SortUnique": "sort + unique (loses the order)",
}
TYPES = ["int", "double", "Point<int>"]
INPUTS = ["Distinct", "HalfDuplicates", "FewDistinct", "ExecutableWords"]


def fastest_times(benchmarks):
    """(type, input) -> method -> {n: ns per element}, the fastest repetition."""
    series = defaultdict(lambda: defaultdict(dict))
    for run in benchmarks:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "min":
            continue
        if run.get("error_occurred"):
            continue
        match = NAME.match(run["run_name"])
        if not match:
            continue
        n = int(match["n"])
        per_element = run["real_time"] * TO_NS[run["time_unit"]] / n
        points = series[(match["type"], match["input"])][match["method"]]
        points[n] = min(per_element, points.get(n, float("inf")))
    return series


def main(source, target):
    with open(source, encoding="utf-8") as file:
        data = json.load(file)
    series = fastest_times(data["benchmarks"])
    inputs = [name for name in INPUTS if any(key[1] == name for key in series)]
    figure, axes = plt.subplots(len(TYPES), len(inputs), figsize=(4.2 * len(inputs), 3.6 * len(TYPES)),
                                squeeze=False, sharex=True)
    for row, element in enumerate(TYPES):
        for column, name in enumerate(inputs):
            axis = axes[row][column]
            for index, (method, label) in enumerate(METHODS.items()):
                points = series.get((element, name), {}).get(method)
                if points:
                    sizes = sorted(points)
                    axis.plot(sizes, [points[n] for n in sizes], marker="o", markersize=3,
                              color=f"C{index}", label=label)
            axis.set_xscale("log", base=2)
            axis.set_yscale("log")
            axis.set_title(f"{element}, {name}", fontsize=10)
            axis.grid(True, which="both", alpha=0.3)
            if row == len(TYPES) - 1:
                axis.set_xlabel("n (elements)")
            if column == 0:
                axis.set_ylabel("ns per element")
            if not axis.lines:
                axis.set_visible(False)
    handles, labels = axes[0][0].get_legend_handles_labels()
    figure.legend(handles, labels, loc="lower center", ncol=3, fontsize=9)
    context = data.get("context", {})
    figure.suptitle(
        f"Duplicate removal, fastest of the repetitions; {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, run on {context.get('date', '?')[:10]}",
        fontsize=11)
    figure.tight_layout(rect=(0, 0.06, 1, 0.97))
    figure.savefig(target, format="svg")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot_benchmark.py <benchmark.json> <output.svg>")
    main(sys.argv[1], sys.argv[2])
