#!/usr/bin/env python3
"""Checks the includes of every source file against the allowed folder edges
(allowed_edges.txt beside this script): a wrong-way include, or an operating
system header outside the platform layer, fails with the file, the line and
the edge.

    check_includes.py SOURCE_ROOT"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# .toolchains holds the Go and Node.js the set-up fetches where the machine has none.
SKIP_DIRS = {"build", "node_modules", ".git", ".toolchains", "conformance", "corpus"}


def folder_of(relative: str):
    parts = relative.split("/")
    if parts[0] == "src":
        return "src" if len(parts) == 2 else "src/" + parts[1]
    return parts[0]


def read_rules():
    edges, os_headers, os_allowed = {}, [], set()
    for raw in (HERE / "allowed_edges.txt").read_text().splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, rest = line.partition(":")
        targets = rest.split()
        if name == "os-headers":
            os_headers = targets
        elif name == "os-headers-allowed":
            os_allowed = set(targets)
        else:
            edges[name] = set(targets)
    return edges, os_headers, os_allowed


def check(root: pathlib.Path, files, edges, os_headers, os_allowed):
    faults = []
    for path, relative in files:
        source = folder_of(relative)
        allowed = edges.get(source)
        if allowed is None:
            faults.append(f"{relative}: the folder {source} has no line in allowed_edges.txt")
            continue
        for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            kind, name = match.groups()
            if kind == "<":
                if source not in os_allowed and any(
                    name == h or (h.endswith("/") and name.startswith(h)) for h in os_headers
                ):
                    faults.append(f"{relative}:{number}: <{name}> names the operating system; only platform/ may")
                continue
            if "/" not in name:
                continue  # beside the file (a test's helpers)
            if not (root / name).exists() and not name.startswith("src/identity/"):
                continue  # generated or relative to the including file
            target = folder_of(name)
            if target == source or "*" in allowed or target in allowed:
                continue
            faults.append(f"{relative}:{number}: {source} may not include {target} (\"{name}\")")
    return faults


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    edges, os_headers, os_allowed = read_rules()
    files = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        if any(part in SKIP_DIRS or part.startswith("build") for part in relative.split("/")[:-1]):
            continue
        if relative.startswith("ui/"):
            continue
        files.append((path, relative))
    faults = check(root, files, edges, os_headers, os_allowed)
    for fault in faults:
        print(fault)
    print(f"layering: {len(files)} files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
