#!/usr/bin/env python3
"""Feeds the same requests to the Windows tesmir-invoke.exe (under wine) and
to the Linux tesmir-invoke and requires byte-identical answers.

    compare_invoke.py WINE INVOKE_EXE LINUX_INVOKE REQUESTS

Exits 77 (skipped) when the Linux program has not been built."""
import difflib
import os
import subprocess
import sys
import tempfile


def run(command, requests, data_dir):
    with open(requests, "rb") as stdin:
        done = subprocess.run(command + ["--data-dir", data_dir], stdin=stdin, capture_output=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f"{command[-1]} ended with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def main():
    wine, exe, linux, requests = sys.argv[1:5]
    if not os.access(linux, os.X_OK):
        print(f"skipped: {linux} is not built")
        return 77
    with tempfile.TemporaryDirectory() as data:
        windows_out = run([wine, exe], requests, data)
        linux_out = run([linux], requests, data)
    lines = len(open(requests, "rb").read().splitlines())
    if windows_out != linux_out:
        diff = difflib.unified_diff(linux_out.decode(errors="replace").splitlines(),
                                    windows_out.decode(errors="replace").splitlines(), "linux", "windows", lineterm="")
        print("\n".join(list(diff)[:40]))
        print(f"invoke: {lines} requests, answers differ")
        return 1
    print(f"invoke: {lines} requests, {len(linux_out)} bytes, the same on both systems")
    return 0


if __name__ == "__main__":
    sys.exit(main())
