#!/usr/bin/env python3
"""Times single first calls of remove_duplicates_hashed, erase_duplicates and
the absl::flat_hash_set peer, each in a fresh process of dedup_benchmark
(--first_call), interleaved, the fastest of a few processes, and prints a
Markdown table of the ratios: our time over the peer's (the faster of the set
reserved for n and growing), so below 1 we are faster.

    python3 dedup/first_call.py build/benchmark/dedup/dedup_benchmark [processes] [cpu]

`cpu` pins every process to one core with taskset, where there is one."""

import shutil
import subprocess
import sys

TYPES = ["int", "long long", "double", "Point<int>", "IntPair", "Order"]
INPUTS = ["Distinct", "EachTwice", "HalfDraws", "FewDistinct", "MachineWords"]
SIZES = [1 << 10, 1 << 13, 1 << 16, 1 << 20]
METHODS = ["BM_RemoveDuplicatesHashed", "BM_EraseDuplicates", "BM_AbslFlatHashSet",
           "BM_AbslFlatHashSetGrowing"]


def first_call(benchmark, pin, method, element, shape, n):
    """The time of one first call, in microseconds, and the kept count."""
    command = pin + [benchmark, f"--first_call={method}<{element}, {shape}>/{n}"]
    words = subprocess.run(command, capture_output=True, text=True, check=True).stdout.split()
    return float(words[0]), int(words[1])


def main():
    benchmark = sys.argv[1]
    processes = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    pin = ["taskset", "-c", sys.argv[3]] if len(sys.argv) > 3 and shutil.which("taskset") else []
    print("| element | input | method | " + " | ".join(f"2^{n.bit_length() - 1}" for n in SIZES) +
          " |")
    print("| --- | --- | --- |" + " ---: |" * len(SIZES))
    for element in TYPES:
        for shape in INPUTS:
            if shape == "MachineWords" and element in ("IntPair", "Order"):
                continue
            rows = {"hashed": [], "erase": [], "peer us": []}
            for n in SIZES:
                best = {method: float("inf") for method in METHODS}
                kept = {}
                for _ in range(processes):
                    for method in METHODS:
                        took, kept[method] = first_call(benchmark, pin, method, element, shape, n)
                        best[method] = min(best[method], took)
                if len(set(kept.values())) != 1:
                    sys.exit(f"first_call.py: the methods disagree on {element}, {shape}, {n}: {kept}")
                peer = min(best["BM_AbslFlatHashSet"], best["BM_AbslFlatHashSetGrowing"])
                rows["hashed"].append(f"{best['BM_RemoveDuplicatesHashed'] / peer:.2f}")
                rows["erase"].append(f"{best['BM_EraseDuplicates'] / peer:.2f}")
                rows["peer us"].append(f"{peer:.0f}")
            for method, cells in rows.items():
                print(f"| `{element}` | {shape} | {method} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
