"""What the whole-program tests look at after a run's end: the sound-changes records left in
the runtime folder, and the put-back process that the exit handed a hung sound server's
changes to (its id is in the program's log). And a full disk for a folder of a run: a small
file system mounted on it, filled up when the test says."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig import procs  # noqa: E402


def put_back_process(run):
    """The id of the put-back process that run's exit handed its sound changes to, or None."""
    found = re.search(r"handed over to process (\d+)", run.log() + run.stderr())
    return int(found.group(1)) if found else None


def exit_put_back_itself(run):
    """Whether run's exit put the sound server's changes back itself, handing over at most
    what did not fit its time (a loaded machine's calls take longer): never on a healthy
    server taken for one that does not answer."""
    said = run.log() + run.stderr()
    return "handed over to process" not in said or "not done within the exit's" in said


def wait_for_put_back(run, timeout=60):
    """Once run has ended: waits for the put-back process its exit handed the sound server's
    changes to, if any (on a loaded machine the exit's 2 s for the server may not cover them
    all); its id, or None."""
    pid = put_back_process(run)
    if pid:
        wait_until_ended(pid, timeout)
    return pid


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


def virtual_cable(pulse):
    """The start-up's virtual cable in the sound server: (MiravaAudio sink lines, null-sink
    modules named MiravaAudio, loopbacks into it)."""
    sinks = pulse.pactl("list", "short", "sinks").stdout.splitlines()
    modules = pulse.pactl("list", "short", "modules").stdout.splitlines()
    return (sum("MiravaAudio" in line for line in sinks),
            sum("module-null-sink" in m and "sink_name=MiravaAudio" in m for m in modules),
            sum("module-loopback" in m and "sink=MiravaAudio" in m for m in modules))


def small_disk(folder, keep=None):
    """Mounts a small tmpfs on folder, holding the files of keep ({name: bytes}). Returns the
    unmount command."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tvc-full-disk", folder],
                   check=True, timeout=20)
    for name, data in (keep or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return ["umount", "-l", folder]


def fill(folder, name="filler"):
    """Fills the file system of folder to its last byte; removing the file makes room."""
    fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (65536, 4096, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)
