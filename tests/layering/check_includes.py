#!/usr/bin/env python3
"""Checks the includes of every source file against the rules in
allowed_edges.txt (beside this script): a
wrong-way include, a toolkit header outside the toolkit's folders, or an
operating system header outside the platform layer fails with the file, the
line and the rule.

Every include is resolved as the compiler would find it: a quoted one first
beside the including file, then (quoted or not) below each include root, which
are the repository's root and the folders the CMakeLists.txt files add with
target_include_directories; a header that configure_file generates stands for
its template. An include that resolves to a file of the tree is checked
against the folder edges however it is spelt; any other is a system header
and is checked against the header lists.

    check_includes.py SOURCE_ROOT"""
import os
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# .toolchains holds the Go and Node.js the set-up fetches where the machine has none.
SKIP_DIRS = {"build", "node_modules", ".git", ".toolchains", "conformance", "corpus"}
CMAKE_SOURCE_DIR = re.compile(r"\$\{CMAKE_CURRENT_SOURCE_DIR\}(/[^\s)]*)?")
INCLUDE_DIRECTORIES = re.compile(r"target_include_directories\s*\(([^)]*)\)")
CONFIGURE_FILE = re.compile(r"configure_file\s*\(\s*\$\{CMAKE_CURRENT_SOURCE_DIR\}/(\S+)\s+(\S+)")


class Rules:
    def __init__(self, text: str):
        self.edges = {}
        self.lists = {}
        entries = []  # [name, values]; an indented line goes on with the one above
        for raw in text.splitlines():
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            if line[0].isspace() and entries:
                entries[-1][1].extend(line.split())
                continue
            name, _, rest = line.partition(":")
            entries.append([name.strip(), rest.split()])
        for name, values in entries:
            if name.endswith("-headers") or name.endswith("-allowed"):
                self.lists[name] = values
            else:
                self.edges[name] = set(values)

    def folder_of(self, relative: str) -> str:
        """The longest folder named in the edges that holds the file; "src" for
        the files directly in src/; else the file's first folder."""
        parts = relative.split("/")
        for depth in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:depth])
            if folder in self.edges:
                return folder
        if parts[0] == "src" and len(parts) > 2:
            return "src/" + parts[1]
        return parts[0]

    def header_kind(self, name: str):
        """"toolkit" or "os" for a system header on one of the lists, else None."""
        for kind in ("toolkit", "os"):
            for header in self.lists.get(kind + "-headers", []):
                if name == header or (header.endswith("/") and name.startswith(header)):
                    return kind
        return None

    def allows_header(self, kind: str, relative: str) -> bool:
        return any(relative == place or relative.startswith(place.rstrip("/") + "/")
                   for place in self.lists.get(kind + "-allowed", []))


def is_skipped(relative: str) -> bool:
    folders = relative.split("/")[:-1]
    return relative.startswith("ui/") or any(part in SKIP_DIRS or part.startswith("build") for part in folders)


def cmake_roots(root: pathlib.Path, cmake_files):
    """The include roots the CMakeLists.txt files add below the tree, and the
    headers configure_file makes (include name -> template, both relative)."""
    roots, generated = [], {}
    for cmake in cmake_files:
        folder = cmake.parent
        text = cmake.read_text(errors="replace")
        for call in INCLUDE_DIRECTORIES.finditer(text):
            for match in CMAKE_SOURCE_DIR.finditer(call.group(1)):
                path = (folder / (match.group(1) or "/").lstrip("/")).resolve()
                if path.is_dir() and path not in roots:
                    roots.append(path)
        for match in CONFIGURE_FILE.finditer(text):
            template = (folder / match.group(1)).resolve().relative_to(root).as_posix()
            # The generated file lands below an include root in the same
            # layout as the tree: its name is the part of the destination that
            # starts at one of the tree's top folders.
            parts = match.group(2).split("/")
            for start in range(1, len(parts)):
                if (root / parts[start]).is_dir():
                    generated["/".join(parts[start:])] = template
                    break
    return roots, generated


def resolve(root, roots, generated, including: pathlib.Path, kind: str, name: str):
    """The file of the tree (relative to root) that the include names, or None."""
    candidates = []
    if kind == '"':
        candidates.append(including.parent / name)
    candidates.extend(base / name for base in roots)
    for candidate in candidates:
        path = pathlib.Path(os.path.normpath(candidate))
        if path.is_file():
            try:
                return path.resolve().relative_to(root).as_posix()
            except ValueError:
                return None  # outside the tree: not one of its folders
    normal = os.path.normpath(name).replace(os.sep, "/")
    return generated.get(normal)


def check(root: pathlib.Path, files, rules: Rules, roots, generated):
    faults = []
    for path, relative in files:
        source = rules.folder_of(relative)
        allowed = rules.edges.get(source)
        if allowed is None:
            faults.append(f"{relative}: the folder {source} has no line in allowed_edges.txt")
            continue
        for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            kind, name = match.groups()
            spelt = f"{kind}{name}{'>' if kind == '<' else kind}"
            target_file = resolve(root, roots, generated, path, kind, name)
            if target_file is None:
                header = rules.header_kind(name)
                if header == "toolkit" and not rules.allows_header("toolkit", relative):
                    faults.append(f"{relative}:{number}: {spelt} is the window toolkit's; only its folders may")
                elif header == "os" and not rules.allows_header("os", relative):
                    faults.append(f"{relative}:{number}: {spelt} names the operating system; only platform/ may")
                continue
            target = rules.folder_of(target_file)
            if target == source or "*" in allowed or target in allowed:
                continue
            faults.append(f"{relative}:{number}: {source} may not include {target} ({spelt} is {target_file})")
    return faults


def main(argv):
    root = pathlib.Path(argv[1]).resolve()
    rules = Rules((HERE / "allowed_edges.txt").read_text())
    files, cmake_files = [], []
    for path in sorted(root.rglob("*")):
        if not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        if is_skipped(relative):
            continue
        if path.name == "CMakeLists.txt" or path.suffix == ".cmake":
            cmake_files.append(path)
        elif path.suffix in SOURCE_SUFFIXES:
            files.append((path, relative))
    extra_roots, generated = cmake_roots(root, cmake_files)
    faults = check(root, files, rules, [root, *extra_roots], generated)
    for fault in faults:
        print(fault)
    print(f"layering: {len(files)} files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
