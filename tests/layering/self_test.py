#!/usr/bin/env python3
"""The layering check refuses what it must: in a copy of the tree's sources
(the C++ files and the CMake lists), each planted fault alone makes
check_includes.py (beside this script, with its rules) fail and name the
planted line; the clean copy passes.

    self_test.py SOURCE_ROOT"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
COPIED = {".cpp", ".hpp", ".h", ".cc", ".in", ".cmake"}
SKIP = {"build", "node_modules", ".git", ".toolchains", "ui"}

# (what it shows, the planted file, its text). Every one is a fault.
PLANTS = [
    ("a toolkit header in commands", "src/commands/planted.cpp", "#include <gtk/gtk.h>\n"),
    ("GIO in the backend", "src/backend/planted.cpp", "#include <gio/gio.h>\n"),
    ("WebKit in the portable shell", "src/shell/planted.cpp", "#include <webkit2/webkit2.h>\n"),
    ("GLib in the portable tray", "src/tray/planted.hpp", "#pragma once\n#include <glib.h>\n"),
    ("signal.h in the backend", "src/backend/planted.cpp", "#include <signal.h>\n"),
    ("<csignal> in commands", "src/commands/planted.cpp", "#include <csignal>\n"),
    ("errno.h in core", "core/planted.cpp", "#include <errno.h>\n"),
    ("<cerrno> in ipc", "ipc/planted.cpp", "#include <cerrno>\n"),
    ("unistd.h in the shell's GTK side", "src/shell/gtk/planted.cpp", "#include <unistd.h>\n"),
    ("a relative include up into the backend from core", "core/planted.cpp",
     '#include "../src/backend/backend.hpp"\n'),
    ("a relative include from the portable shell into its GTK side", "src/shell/planted.cpp",
     '#include "gtk/shell.hpp"\n'),
    ("a relative include from the portable tray into its D-Bus side", "src/tray/planted.cpp",
     '#include "./dbus/dbus_menu.hpp"\n'),
    ("a name without '/' that resolves through the tests' include root", "src/backend/planted.cpp",
     '#include "engine_sandbox.hpp"\n'),
    ("a name without '/' that resolves through the test support's include root", "platform/posix/planted.cpp",
     '#include "temp_dir.hpp"\n'),
    ("a repository header in angle brackets", "src/commands/planted.cpp", "#include <src/shell/gtk/shell.hpp>\n"),
    ("a path that wanders out and back", "platform/planted.cpp", '#include "../core/../src/tray/tray_state.hpp"\n'),
]


def copy_sources(source: pathlib.Path, target: pathlib.Path):
    for path in source.rglob("*"):
        relative = path.relative_to(source)
        if any(part in SKIP or part.startswith("build") for part in relative.parts[:-1]):
            continue
        if path.is_file() and (path.suffix in COPIED or path.name == "CMakeLists.txt"):
            (target / relative).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, target / relative)


def run_check(checker: pathlib.Path, tree: pathlib.Path):
    done = subprocess.run([sys.executable, str(checker), str(tree)], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    with tempfile.TemporaryDirectory(prefix="tesmir-layering-") as temp:
        temp = pathlib.Path(temp)
        tree = temp / "tree"
        copy_sources(source, tree)
        checker = HERE / "check_includes.py"
        code, output = run_check(checker, tree)
        if code != 0:
            failures.append(f"the clean copy fails:\n{output}")

        for what, relative, text in PLANTS:
            planted = tree / relative
            planted.parent.mkdir(parents=True, exist_ok=True)
            planted.write_text(text)
            code, output = run_check(checker, tree)
            planted.unlink()
            refused = code != 0 and any(line.startswith(relative + ":") for line in output.splitlines())
            print(f"{'refused' if refused else 'PASSED '}: {what} ({relative})")
            if not refused:
                failures.append(f"{what}: {relative} with {text.strip()!r} passed:\n{output}")

    for failure in failures:
        print(failure)
    print(f"layering self-test: {len(PLANTS)} plants, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
