"""The program itself (not its test build) ignores --automation: WebKitWebDriver
gets no session on it, while the program starts as usual.

  release_build_test.py BIN_DIR OUTPUT_DIR      (inside xvfb-run and dbus-run-session)"""

import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import App, eventually, windows  # noqa: E402

# The test build gets its session within a few seconds; this is far more.
SESSION_LIMIT = 20


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    app = App(bin_dir, out_dir, program="tesmir")
    try:
        try:
            app.start_driver(session_limit=SESSION_LIMIT)
        except Exception as e:  # no answer in time, or the driver gave up
            print(f"no session, as it should be: {e!r}", flush=True)
        else:
            raise AssertionError(f"the program handed itself to WebKitWebDriver (session {app.session})")
        assert app.our_pids(), "the program did not start"
        eventually(lambda: len(windows(app.env, False)) == 2, "the program's two windows")
        print("PASS", flush=True)
        return 0
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        app.session = None
        app.close()


if __name__ == "__main__":
    sys.exit(main())
