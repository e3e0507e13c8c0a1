"""With Ctrl+Shift+V held by another program, start-up ends with the set-up
message after the windows were created.

  shortcut_taken_test.py BIN_DIR OUTPUT_DIR      (inside xvfb-run and dbus-run-session)"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import App  # noqa: E402


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    app = App(bin_dir, out_dir, program="tesmir")
    holder = subprocess.Popen([os.path.join(bin_dir, "x11-grab-holder")], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        run = subprocess.run([app.program], env=app.env, capture_output=True, text=True, timeout=60)
        expected = ("Failed to setup app: error encountered during setup hook: failed to register the global "
                    "shortcut CommandOrControl+Shift+V: it is already taken by another program")
        assert run.returncode == 1, (run.returncode, run.stderr)
        assert expected in run.stderr.splitlines(), run.stderr
        print("PASS")
        return 0
    finally:
        holder.kill()
        holder.wait()
        app.close()


if __name__ == "__main__":
    sys.exit(main())
