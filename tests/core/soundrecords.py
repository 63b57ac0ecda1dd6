"""What the whole-program tests look at after a run's end: the sound-changes records left in
the runtime folder, and the put-back process that the exit handed a hung sound server's
changes to (its id is in the program's log)."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import procs  # noqa: E402


def put_back_process(run):
    """The id of the put-back process that run's exit handed its sound changes to, or None."""
    found = re.search(r"handed over to process (\d+)", run.log() + run.stderr())
    return int(found.group(1)) if found else None


def process_ended(pid):
    """Whether the put-back process is gone: no such process, a zombie not reaped yet, or by
    now another process under that id."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if not f.read().startswith(b"tolvekcast-sound-putback"):
                return True
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def wait_until_ended(pid, timeout, what="the put-back process to end"):
    procs.wait_for(lambda: process_ended(pid), timeout, what=what)


def records(home):
    """The sound-changes records left in the home's runtime folder."""
    return sorted(n for n in os.listdir(home.runtime) if n.startswith("tolvekcast-soundchanges"))
