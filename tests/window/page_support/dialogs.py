"""Answers the program's GTK file dialogs as a person would: real key presses
(XTEST) through xdotool, on the X display of `env`."""
import os
import subprocess
import time

from . import WAIT_LIMIT


def _xdotool(env, *args):
    return subprocess.run(['xdotool', *args], env=env, capture_output=True, text=True)


def _visible(env, title):
    return _xdotool(env, 'search', '--onlyvisible', '--name', '^%s$' % title).stdout.split()


def answer_dialog(title, path=None, env=None, timeout=WAIT_LIMIT):
    """Waits for the dialog titled `title`; then types `path` into its location
    field and accepts it, or presses Escape when `path` is None. The chooser
    takes keys only once it has settled, so the keys go again while the dialog
    stays open. False when no dialog appeared or it never closed."""
    env = env or dict(os.environ)
    end = time.monotonic() + timeout
    while not _visible(env, title):
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    if path is not None and os.path.isdir(path) and not path.endswith('/'):
        path += '/'   # a trailing slash leaves nothing for inline completion
    while time.monotonic() < end:
        ids = _visible(env, title)
        if not ids:
            return True
        _xdotool(env, 'windowfocus', '--sync', ids[-1])
        # The pauses only give the chooser a chance to settle; a miss goes again.
        if path is None:
            steps = [(0.3, 'key', 'Escape')]
        else:
            # Leave the recent-files view first: there the accept button stays
            # insensitive and a typed folder is not taken.
            steps = [(0.3, 'key', '--clearmodifiers', 'alt+Home'), (0.3, 'key', '--clearmodifiers', 'ctrl+l'),
                     (0.2, 'key', '--clearmodifiers', 'ctrl+a'), (0, 'type', '--delay', '5', path),
                     (0.3, 'key', 'Return')]
        for pause, *keys in steps:
            time.sleep(pause)
            if not _visible(env, title):
                break   # keys meant for the dialog must not reach the window
            _xdotool(env, *keys)
        # Closing can be slow on a busy machine; only a dialog left open for
        # long has missed its keys.
        closes = time.monotonic() + 10
        while time.monotonic() < min(closes, end):
            if not _visible(env, title):
                return True
            time.sleep(0.05)
    return False
