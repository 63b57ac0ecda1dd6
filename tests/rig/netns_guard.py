"""Removes a rig's namespaces once the process that made them has died.

Usage: python3 -m rig.netns_guard OWNER_PID NAMESPACE...
Returns at once; a detached grandchild does the watching.
"""
import os
import sys
import time


def main():
    owner = int(sys.argv[1])
    names = sys.argv[2:]
    if os.fork() > 0:
        os._exit(0)
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)

    from rig import netns, procs
    while True:
        present = [n for n in names if os.path.exists(os.path.join("/run/netns", n))]
        if not present:
            return
        if not procs.pid_alive(owner):
            for name in present:
                netns.remove_namespace(name)
            return
        time.sleep(0.5)


if __name__ == "__main__":
    main()
