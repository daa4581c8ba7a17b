"""The processes of one start of the program (itself and the WebKit web and
network processes it spawns) and their memory, read from /proc."""
import os


def _read(path, mode='r'):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def _parents():
    """{pid: parent pid} of every process now visible."""
    out = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        stat = _read('/proc/%s/stat' % entry)
        if stat is None:
            continue
        try:
            # the name in parentheses may hold blanks; the fields after it do not
            out[int(entry)] = int(stat.rsplit(')', 1)[1].split()[1])
        except (IndexError, ValueError):
            continue
    return out


def tagged_pids(tag, name=None):
    """Pids of the processes (named `name`, when given) whose environment
    holds `tag` ("NAME=value"): what one session started, the program itself
    when named 'lanxi'."""
    want = tag.encode()
    found = []
    for pid in _parents():
        comm = _read('/proc/%d/comm' % pid)
        env = _read('/proc/%d/environ' % pid, 'rb')
        if comm is None or env is None or (name is not None and comm.strip() != name):
            continue
        if want in env.split(b'\0'):
            found.append(pid)
    return found


def with_descendants(roots):
    children = {}
    for pid, parent in _parents().items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], list(roots)
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def smaps_kib(pid, field='Pss'):
    """One field of /proc/PID/smaps_rollup in KiB; 0 once the process is gone."""
    text = _read('/proc/%d/smaps_rollup' % pid)
    for line in (text or '').splitlines():
        if line.startswith(field + ':'):
            return int(line.split()[1])
    return 0


def process_names(pids):
    return sorted((_read('/proc/%d/comm' % p) or '?').strip() for p in pids)
