#!/usr/bin/env python3
"""Turns dedup_benchmark's JSON output into a log-log plot of time per element
against n: one panel per element type (row) and input (column), one line per
method, from the fastest repetition of each case. The output format follows
the file name (.svg, .png, .pdf, ...).

    /usr/bin/python3 dedup/plot_benchmark.py build/benchmark/benchmark.json dedup/benchmark.svg

Needs matplotlib (Debian: python3-matplotlib).
"""

import json
import math
import re
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter  # noqa: E402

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


def present(known, names):
    """The names that occur, the known ones in their order, then the others sorted."""
    names = set(names)
    return [name for name in known if name in names] + sorted(names - set(known))


def main(source, target):
    with open(source, encoding="utf-8") as file:
        data = json.load(file)
    series = fastest_times(data["benchmarks"])
    if not series:
        sys.exit(f"{source}: no benchmark results to plot")
    types = present(TYPES, (key[0] for key in series))
    inputs = present(INPUTS, (key[1] for key in series))
    figure, axes = plt.subplots(len(types), len(inputs), figsize=(4.4 * len(inputs), 3.6 * len(types)),
                                squeeze=False, sharex=True)
    legend = {}
    for row, element in enumerate(types):
        for column, name in enumerate(inputs):
            axis = axes[row][column]
            for index, (method, label) in enumerate(METHODS.items()):
                points = series.get((element, name), {}).get(method)
                if points:
                    sizes = sorted(points)
                    legend[label] = axis.plot(sizes, [points[n] for n in sizes], marker="o", markersize=3,
                                              color=f"C{index}", label=label)[0]
            axis.set_xscale("log", base=2)
            axis.set_yscale("log")
            # Plain numbers at 1, 2, 5, 10, ... where the times span few
            # decades, which would otherwise get one label or none; only the
            # powers of ten where they span more, so that labels do not crowd.
            low, high = axis.get_ylim()
            subs = (1, 2, 5) if axis.lines and math.log10(high / low) <= 3 else (1,)
            axis.yaxis.set_major_locator(LogLocator(base=10, subs=subs))
            axis.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
            axis.yaxis.set_minor_formatter(NullFormatter())
            axis.set_title(f"{element}, {name}", fontsize=11)
            axis.grid(True, which="both", alpha=0.3)
            axis.tick_params(labelsize=9)
            if not axis.lines:
                axis.set_visible(False)
    # The panels share x, so only the bottom row has x tick labels; where the
    # bottom panel of a column is empty, the lowest panel with data gets them.
    for column in range(len(inputs)):
        visible = [axes[row][column] for row in range(len(types)) if axes[row][column].get_visible()]
        if visible:
            visible[-1].tick_params(labelbottom=True)
            visible[-1].set_xlabel("n (elements)", fontsize=10)
    for row in range(len(types)):
        visible = [axis for axis in axes[row] if axis.get_visible()]
        if visible:
            visible[0].set_ylabel("ns per element", fontsize=10)
    labels = [label for label in METHODS.values() if label in legend]
    # Below the panels; bbox_inches="tight" grows the saved figure to hold it
    # and the title, whatever the number of panels.
    figure.legend([legend[label] for label in labels], labels, loc="upper center",
                  bbox_to_anchor=(0.5, 0.0), ncol=min(3, len(inputs)), fontsize=10)
    context = data.get("context", {})
    figure.suptitle(
        f"Duplicate removal, fastest of the repetitions; {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, run on {context.get('date', '?')[:10]}",
        fontsize=12)
    figure.tight_layout()
    figure.savefig(target, bbox_inches="tight", dpi=120)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot_benchmark.py <benchmark.json> <output.svg|.png|...>")
    main(sys.argv[1], sys.argv[2])
