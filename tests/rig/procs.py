"""Starting and stopping child processes with bounded waits."""
import os
import signal
import subprocess
import time

# The tests write each wait's limit as what an idle machine needs, with some room. CI's
# machine may be shared (load twice its cores, sanitizer builds beside): there every step, a
# process start above all, can take several times as long. A wait for something that must come
# ends as soon as it comes, so stretching its limit costs a passing test nothing; it only keeps
# a slow day from failing. A time that is itself a test's point (a time-out's length, "at once"
# against a time-out) is asserted apart from these waits, with room for a busy machine.
SLOWDOWN = 4


def patient(seconds):
    """The limit of a wait for something that must come, given what an idle machine needs."""
    return seconds * SLOWDOWN


def stop(proc, timeout=5.0):
    """Terminates proc (and waits), killing it when it does not end in time."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)
    except ProcessLookupError:
        pass


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; raises TimeoutError when it has not
    after patient(timeout) seconds (timeout: what an idle machine needs)."""
    began = time.monotonic()
    deadline = began + patient(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {time.monotonic() - began:.1f} s waiting for {what}")
        time.sleep(interval)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def open_fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def status_kb(pid, field):
    """A figure of /proc/PID/status in kB (VmRSS, VmHWM, ...)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def thread_cpu_seconds(pid, tid=None):
    """CPU time (user and system) one thread of pid has used; the main thread by default,
    which in a Qt program is the GUI thread."""
    with open(f"/proc/{pid}/task/{tid or pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of stat (utime, stime), counted after the command's closing parenthesis.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
