#!/usr/bin/env python3
"""Runs a command and sends it a signal at a chosen moment of its writing.

usage: kill_at.py SIGNAL MIN_BYTES DIR COMMAND [ARG...]

Starts COMMAND, waits until it holds open an unnamed file made in the folder
DIR (an O_TMPFILE file, which /proc shows as "DIR/#<inode> (deleted)") that
has grown to MIN_BYTES bytes or more, and sends it SIGNAL (a name: TERM,
KILL, INT ...). It looks every 50 microseconds, so that the signal lands
while the file is being written. Exits as a shell reports the command's end:
its status, or 128 + the number of the signal that ended it. Writes "sent"
to the file named by $KILL_AT_LOG, when set, once it has sent the signal.
"""
import os
import signal
import subprocess
import sys
import time


def unnamed_files(pid, folder):
    """Paths in /proc of the unnamed files in folder that pid holds open."""
    fds = f"/proc/{pid}/fd"
    found = []
    try:
        names = os.listdir(fds)
    except OSError:
        return []
    prefix = folder.rstrip("/") + "/#"
    for fd in names:
        try:
            target = os.readlink(f"{fds}/{fd}")
        except OSError:
            continue
        if target.startswith(prefix) and target.endswith(" (deleted)"):
            found.append(f"{fds}/{fd}")
    return found


def watch(child, signum, folder, min_bytes):
    while child.poll() is None:
        for path in unnamed_files(child.pid, folder):
            try:
                if os.stat(path).st_size >= min_bytes:
                    child.send_signal(signum)
                    if os.environ.get("KILL_AT_LOG"):
                        with open(os.environ["KILL_AT_LOG"], "a") as log:
                            log.write("sent\n")
                    return
            except OSError:
                pass
        time.sleep(0.00005)


def main():
    sig, min_bytes, folder = sys.argv[1], int(sys.argv[2]), os.path.realpath(sys.argv[3])
    child = subprocess.Popen(sys.argv[4:])
    watch(child, getattr(signal, "SIG" + sig), folder, min_bytes)
    status = child.wait()
    sys.exit(128 - status if status < 0 else status)


if __name__ == "__main__":
    main()
