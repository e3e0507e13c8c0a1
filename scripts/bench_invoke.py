#!/usr/bin/env python3
"""parse_sub end to end through tesmir-invoke, beside references from the same
run: from the process's start to the last byte of its answer, and its peak
resident size, for a body of generated share links and for the costliest
shapes at 16 MB and 64 MiB. The reference for a list of links is Node's
WHATWG URL reader over the same lines read from a file (bench/url_reference.js).
Each figure is the quickest of several rounds, the rounds of a case and of its
reference taken in turn (the machine is shared: the ratios hold, absolute
times less so).

    bench_invoke.py [--build DIR] [--rounds N] [--links N] [--quick]"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def run_measured(command, stdin_path=None):
    """Runs a command to its end: (seconds from start to the last byte of its
    output, peak resident size in bytes, bytes written)."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE)
        written = 0
        first = b""
        while True:
            block = process.stdout.read(1 << 20)
            if not block:
                break
            if len(first) < 32:
                first += block[:32]
            written += len(block)
        end = time.perf_counter()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdin_path:
            stdin.close()
    if process.returncode != 0:
        sys.exit(f"{command[0]} ended with {process.returncode}")
    return end - start, usage.ru_maxrss * 1024, written, first


def best_of(rounds, cases):
    """Runs each (name, command, stdin) in turn, `rounds` times; the quickest
    time and the largest peak of each."""
    best = {name: [float("inf"), 0, 0, b""] for name, _, _ in cases}
    for _ in range(rounds):
        for name, command, stdin in cases:
            seconds, peak, written, first = run_measured(command, stdin)
            entry = best[name]
            entry[0] = min(entry[0], seconds)
            entry[1] = max(entry[1], peak)
            entry[2], entry[3] = written, first
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--links", type=int, default=200000)
    parser.add_argument("--quick", action="store_true", help="only the list of links")
    args = parser.parse_args()
    bin_dir = pathlib.Path(args.build) / "bin"
    invoke = bin_dir / "tesmir-invoke"
    corpus = bin_dir / "tesmir-invoke-corpus"
    node = shutil.which("node")
    if not invoke.exists() or not corpus.exists() or node is None:
        sys.exit("needs build/bin/tesmir-invoke, build/bin/tesmir-invoke-corpus and node")
    reference = [node, str(ROOT / "bench" / "url_reference.js")]

    rows = []
    with tempfile.TemporaryDirectory(prefix="bench-invoke-") as work:
        work = pathlib.Path(work)
        data_dir = work / "data"
        data_dir.mkdir()
        tool = [str(invoke), "--data-dir", str(data_dir), "--resource-dir", str(work)]

        # Lists of links: the target's own size, then 16 MB and 64 MiB.
        link_cases = [(f"{args.links} links", args.links)]
        if not args.quick:
            link_cases += [("16 MB of links", 16_000_000 // 158), ("64 MiB of links", (64 << 20) // 158)]
        for label, count in link_cases:
            lines = work / f"links-{count}.txt"
            request = work / f"links-{count}.jsonl"
            subprocess.run([str(corpus), "links", str(count), str(lines), str(request)], check=True)
            best = best_of(args.rounds, [("invoke", tool, request), ("node", reference + [str(lines)], None)])
            body = lines.stat().st_size
            if not best["invoke"][3].startswith(b'{"ok":{"servers":[{'):
                sys.exit(f"{label}: unexpected answer {best['invoke'][3]!r}")
            rows.append((label, body, best["invoke"], best["node"]))

        # The costliest shapes, through tesmir-invoke alone (no reference reads them).
        if not args.quick:
            for shape in ("document_of_numbers", "profile_document_of_numbers", "xray", "minimal_links"):
                for size, size_label in ((16_000_000, "16 MB"), (64 << 20, "64 MiB")):
                    request = work / f"{shape}-{size}.jsonl"
                    subprocess.run([str(corpus), "shape", shape, str(size), str(request)], check=True)
                    best = best_of(max(1, args.rounds // 2), [("invoke", tool, request)])
                    rows.append((f"{shape}, {size_label}", request.stat().st_size, best["invoke"], None))
                    request.unlink()

    print(f"{'case':38} {'body MB':>8} {'invoke s':>9} {'node s':>8} {'x node':>7} {'peak RSS MB':>12} {'RSS/body':>9}")
    for label, body, mine, ref in rows:
        ratio = f"{mine[0] / ref[0]:7.2f}" if ref else f"{'':>7}"
        ref_time = f"{ref[0]:8.3f}" if ref else f"{'':>8}"
        print(f"{label:38} {body / 1e6:8.1f} {mine[0]:9.3f} {ref_time} {ratio} {mine[1] / 1e6:12.1f} {mine[1] / body:9.2f}")
    print("targets: 200,000 links at most 3 x node, peak RSS at most 4 x the body (the body: the list of links;"
          " for the shapes, the request)")


if __name__ == "__main__":
    main()
