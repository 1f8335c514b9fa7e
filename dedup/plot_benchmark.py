#!/usr/bin/env python3
"""Turns dedup_benchmark's JSON output into a log-log plot of time per element
against n: one panel per element type and input that the run measured, four
to a row, one line per method, from the fastest repetition of each case. A
type's panels share a row where they fit. Types measured at a single size
share a bar panel instead, and the scaling series has panels of its own. The
output format follows the file name (.svg, .png, .pdf, ...).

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
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter  # noqa: E402

NAME = re.compile(r"^BM_(?P<method>\w+)<(?P<type>.+), (?P<input>\w+)>/(?P<n>\d+)")
SCALING = re.compile(r"^BM_RemoveDuplicatesHashedParallel<(?P<case>.+)>/(?P<n>\d+)/(?P<threads>\d+)")
# Runs that the panels of time against n leave out: the scaling series has
# a panel of its own, the copy of the array is its floor, and the parallel
# sort of pairs its peer on all threads. The sizes the floor runs at are the
# scaling series', which those panels leave out too.
NOT_AGAINST_N = {"RemoveDuplicatesHashedParallel", "CopyArray", "SortPairsParallel"}
FLOOR = "CopyArray"
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
METHODS = {
    "LineByLine": "line by line (quadratic)",
    "RemoveDuplicates": "remove_duplicates (quadratic)",
    "RemoveDuplicatesHashed": "remove_duplicates_hashed",
    "EraseDuplicates": "erase_duplicates",
    "AbslFlatHashSet": "absl::flat_hash_set (reserved) + erase_if",
    "AbslFlatHashSetGrowing": "absl::flat_hash_set (growing) + erase_if",
    "StdUnorderedSet": "std::unordered_set (reserved) + erase_if",
    "StdUnorderedSetGrowing": "std::unordered_set (growing) + erase_if",
    "SortUnique": "sort + unique (loses the order)",
}
TYPES = ["int", "long long", "double", "Point<int>", "Point<long long>", "Point<double>", "IntPair",
         "Order", "std::string"]
INPUTS = ["Distinct", "EachTwice", "HalfDraws", "FewDistinct", "MachineWords", "Sequence",
          "TextWords", "TextLines", "LongDistinct"]
COLUMNS = 4
# The types of a bar panel, told apart by hatching.
HATCHES = ["", "///", "...", "xxx"]


def fastest_times(benchmarks):
    """(type, input) -> method -> {n: ns per element}, the fastest repetition,
    but for the floor's sizes: the sequential routine's runs there are the
    scaling series' baseline, far past the other sizes."""
    series = defaultdict(lambda: defaultdict(dict))
    floors = defaultdict(set)
    for run in benchmarks:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "min":
            continue
        if run.get("error_occurred"):
            continue
        match = NAME.match(run["run_name"])
        if match and match["method"] == FLOOR:
            floors[(match["type"], match["input"])].add(int(match["n"]))
        if not match or match["method"] in NOT_AGAINST_N:
            continue
        n = int(match["n"])
        per_element = run["real_time"] * TO_NS[run["time_unit"]] / n
        points = series[(match["type"], match["input"])][match["method"]]
        points[n] = min(per_element, points.get(n, float("inf")))
    for case, sizes in floors.items():
        methods = series.get(case, {})
        for method in list(methods):
            for n in sizes:
                methods[method].pop(n, None)
            if not methods[method]:
                del methods[method]
        if case in series and not methods:
            del series[case]
    return series


def scaling_times(benchmarks):
    """case -> [n, {threads: ms}, sequential ms, copy ms], the fastest
    repetitions, for each case and n run on more than one number of threads
    (the case is named with n where a case has several); threads 0 stands
    for all of them."""
    scaling = defaultdict(lambda: [0, {}, None, None])
    others = {}
    for run in benchmarks:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "min":
            continue
        if run.get("error_occurred"):
            continue
        ms = run["real_time"] * TO_NS[run["time_unit"]] / 1e6
        match = SCALING.match(run["run_name"])
        if match:
            entry = scaling[(match["case"], int(match["n"]))]
            entry[0] = int(match["n"])
            threads = int(match["threads"])
            entry[1][threads] = min(ms, entry[1].get(threads, float("inf")))
            continue
        match = NAME.match(run["run_name"])
        if match and match["method"] in ("RemoveDuplicatesHashed", "CopyArray"):
            key = (match["method"], f"{match['type']}, {match['input']}", int(match["n"]))
            others[key] = min(ms, others.get(key, float("inf")))
    series = {key: entry for key, entry in scaling.items() if len(entry[1]) > 1}
    for (case, _), entry in series.items():
        entry[2] = others.get(("RemoveDuplicatesHashed", case, entry[0]))
        entry[3] = others.get(("CopyArray", case, entry[0]))
    cases = defaultdict(int)
    for case, _ in series:
        cases[case] += 1
    return {(case if cases[case] == 1 else f"{case}, n = {n}"): entry
            for (case, n), entry in series.items()}


def plot_scaling(axis, case, entry, cpus):
    """The parallel form's time against its threads, with the sequential
    routine and the copy of the array as lines across."""
    n, by_threads, sequential, copy = entry
    threads = sorted(by_threads, key=lambda t: t or cpus)
    xs = [t or cpus for t in threads]
    axis.plot(xs, [by_threads[t] for t in threads], marker="o", markersize=3, color="C9",
              label="parallel form")
    if sequential:
        axis.axhline(sequential, color="C2", linestyle="--", label="remove_duplicates_hashed")
    if copy:
        axis.axhline(copy, color="C7", linestyle=":", label="copy of the array")
    axis.set_xscale("log", base=2)
    axis.set_yscale("log")
    axis.set_xticks(xs)
    axis.set_xticklabels([str(t) if t else f"all ({cpus})" for t in threads], fontsize=9)
    axis.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axis.set_title(f"{case}, n = 2^{int(math.log2(n))}, on threads", fontsize=11)
    axis.set_xlabel("threads", fontsize=10)
    axis.set_ylabel("ms per call", fontsize=10)
    axis.grid(True, which="both", alpha=0.3)
    axis.legend(fontsize=8)


def size_axis(axis, sizes):
    """n on a log axis from the smallest size to the largest, a label at
    every power of two or, past 8 of them, at every second one."""
    first = math.floor(math.log2(min(sizes)))
    last = math.ceil(math.log2(max(sizes)))
    step = 1 if last - first <= 8 else 2
    axis.set_xscale("log", base=2)
    axis.set_xlim(2 ** (first - 0.4), 2 ** (last + 0.4))
    axis.set_xticks([2 ** e for e in range(first, last + 1) if e % step == 0])
    axis.set_xticks([2 ** e for e in range(first, last + 1)], minor=True)
    axis.xaxis.set_major_formatter(
        FuncFormatter(lambda value, _: f"$2^{{{round(math.log2(value))}}}$"))
    axis.xaxis.set_minor_formatter(NullFormatter())


def time_axis(axis):
    """ns per element on a log axis. Plain numbers at 1, 2, 5, 10, ... where
    the times span few decades, which would otherwise get one label or none;
    only the powers of ten where they span more, so that labels do not
    crowd."""
    axis.set_yscale("log")
    low, high = axis.get_ylim()
    subs = (1, 2, 5) if math.log10(high / low) <= 3 else (1,)
    axis.yaxis.set_major_locator(LogLocator(base=10, subs=subs))
    axis.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axis.yaxis.set_minor_formatter(NullFormatter())


def plot_bars(axis, n, cases, series, legend):
    """Types measured at n alone: for each input a bar per type and method,
    the types side by side and told apart by hatching."""
    types = list(dict.fromkeys(element for element, _ in cases))
    inputs = present(INPUTS, (name for _, name in cases))
    methods = [(index, method, label) for index, (method, label) in enumerate(METHODS.items())
               if any(method in series[case] for case in cases)]
    width = 0.8 / (len(types) * len(methods))
    values = []
    for place, element in enumerate(types):
        for offset, (index, method, label) in enumerate(methods):
            xs, ys = [], []
            for column, name in enumerate(inputs):
                points = series.get((element, name), {}).get(method)
                if points:
                    xs.append(column - 0.4 + (place * len(methods) + offset + 0.5) * width)
                    ys.append(points[n])
            if xs:
                bars = axis.bar(xs, ys, width, color=f"C{index}", edgecolor="white", linewidth=0,
                                hatch=HATCHES[place % len(HATCHES)])
                legend.setdefault(label, bars)
                values += ys
    # Headroom above the bars for the key to the hatching.
    axis.set_yscale("log")
    axis.set_ylim(min(values) / 1.5, max(values) * 3)
    time_axis(axis)
    axis.set_xticks(range(len(inputs)))
    axis.set_xticklabels(inputs)
    axis.set_xlim(-0.5, len(inputs) - 0.5)
    axis.tick_params(labelsize=9)
    axis.grid(True, axis="y", which="both", alpha=0.3)
    axis.set_axisbelow(True)
    axis.set_title(f"{', '.join(types)}, n = 2^{int(math.log2(n))}" if n & (n - 1) == 0
                   else f"{', '.join(types)}, n = {n}", fontsize=11)
    if len(types) > 1:
        key = [Patch(facecolor="0.5", edgecolor="white", linewidth=0,
                     hatch=HATCHES[place % len(HATCHES)]) for place in range(len(types))]
        axis.legend(key, types, loc="upper center", ncol=len(types), fontsize=8)


def rows_of(groups, columns):
    """Places groups of panels on rows of `columns`: a group that does not fit
    in what is left of a row starts the next one. Returns [(row, column,
    panel)] and the number of rows."""
    places = []
    row, column = 0, 0
    for group in groups:
        if column and column + len(group) > columns:
            row, column = row + 1, 0
        for panel in group:
            if column == columns:
                row, column = row + 1, 0
            places.append((row, column, panel))
            column += 1
    return places, row + 1 if places else 0


def present(known, names):
    """The names that occur, the known ones in their order, then the others sorted."""
    names = set(names)
    return [name for name in known if name in names] + sorted(names - set(known))


def main(source, target):
    with open(source, encoding="utf-8") as file:
        data = json.load(file)
    series = fastest_times(data["benchmarks"])
    scaling = scaling_times(data["benchmarks"])
    if not series:
        sys.exit(f"{source}: no benchmark results to plot")
    types = present(TYPES, (key[0] for key in series))
    inputs = present(INPUTS, (key[1] for key in series))
    # A type's panels, one per input; a type whose runs are all at one size
    # joins the bar panel of that size, placed where the first such type is.
    groups, bars = [], {}
    for element in types:
        cases = [(element, name) for name in inputs if (element, name) in series]
        sizes = {n for case in cases for points in series[case].values() for n in points}
        if len(sizes) == 1:
            n = sizes.pop()
            if n not in bars:
                bars[n] = []
                groups.append([("bars", n)])
            bars[n] += cases
        else:
            groups.append([("against n", case) for case in cases])
    if scaling:
        groups.append([("scaling", case) for case in sorted(scaling)])
    columns = min(COLUMNS, sum(len(group) for group in groups))
    places, rows = rows_of(groups, columns)
    figure, axes = plt.subplots(rows, columns, figsize=(4.4 * columns, 3.6 * rows), squeeze=False)
    for axis in axes.flat:
        axis.set_visible(False)
    legend = {}
    for row, column, (kind, what) in places:
        axis = axes[row][column]
        axis.set_visible(True)
        if kind == "scaling":
            plot_scaling(axis, what, scaling[what], data.get("context", {}).get("num_cpus", 0))
            continue
        if kind == "bars":
            plot_bars(axis, what, bars[what], series, legend)
        else:
            element, name = what
            sizes = set()
            for index, (method, label) in enumerate(METHODS.items()):
                points = series[what].get(method)
                if points:
                    ns = sorted(points)
                    sizes.update(ns)
                    legend[label] = axis.plot(ns, [points[n] for n in ns], marker="o", markersize=3,
                                              color=f"C{index}", label=label)[0]
            size_axis(axis, sizes)
            time_axis(axis)
            axis.set_title(f"{element}, {name}", fontsize=11)
            axis.grid(True, which="both", alpha=0.3)
            axis.tick_params(labelsize=9)
            axis.set_xlabel("n (elements)", fontsize=10)
        if column == 0:
            axis.set_ylabel("ns per element", fontsize=10)
    labels = [label for label in METHODS.values() if label in legend]
    # Below the panels; bbox_inches="tight" grows the saved figure to hold it
    # and the title, whatever the number of panels.
    figure.legend([legend[label] for label in labels], labels, loc="upper center",
                  bbox_to_anchor=(0.5, 0.0), ncol=min(3, columns), fontsize=10)
    context = data.get("context", {})
    figure.tight_layout()
    # Above the panels, placed after the layout so that it never covers the
    # first row's titles.
    figure.suptitle(
        f"Duplicate removal, fastest of the repetitions; {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, run on {context.get('date', '?')[:10]}",
        fontsize=12, y=1.0, va="bottom")
    figure.savefig(target, bbox_inches="tight", dpi=120)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot_benchmark.py <benchmark.json> <output.svg|.png|...>")
    main(sys.argv[1], sys.argv[2])
