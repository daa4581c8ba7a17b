"""What the Python tests take from the program instead of copying it: the replies of its
commands without arguments, printed by lanxi_app_info_probe (LANXI_PROBE_BIN).

    from lanxi_probe import command_reply, source_table
    source_table()            # [{"id": ..., "name": ..., "group": ..., "default_on": ...}, ...]
"""
import functools
import json
import os
import subprocess

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROBE = os.environ.get("LANXI_PROBE_BIN") or os.path.join(REPO, "build", "lanxi_app_info_probe")


def command_reply(name):
    done = subprocess.run([PROBE, name], capture_output=True, timeout=60)
    assert done.returncode == 0, (name, done.stdout, done.stderr)
    return json.loads(done.stdout.decode("utf-8"))


@functools.lru_cache(maxsize=None)
def _source_table_text():
    return json.dumps(command_reply("sources_list"))


def source_table():
    """The sources in table order, as the program's `sources_list` gives them (a fresh copy)."""
    return json.loads(_source_table_text())
