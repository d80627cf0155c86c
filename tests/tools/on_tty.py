#!/usr/bin/env python3
"""Runs a command with its standard error on a terminal of its own and
prints what that terminal received, for tests of what a tool shows only on a
terminal (a progress display).

usage: on_tty.py SHOWN COMMAND [ARG...]

Standard input and standard output stay the caller's. What the command
writes to the terminal is written to the file SHOWN once the command has
ended, each carriage return turned into a line end, empty lines and the
terminal's control sequences (ESC [ ... letter) left out; then the script
exits with the command's status.
"""
import os
import pty
import re
import subprocess
import sys
import tty

master, slave = pty.openpty()
tty.setraw(slave)  # no translation of line ends on the way
child = subprocess.Popen(sys.argv[2:], stderr=slave)
os.close(slave)
received = bytearray()
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:  # the last holder of the terminal's other side is gone
        break
    if not chunk:
        break
    received += chunk
status = child.wait()
text = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", bytes(received)).replace(b"\r", b"\n")
lines = [line for line in text.split(b"\n") if line]
with open(sys.argv[1], "wb") as shown:
    shown.write(b"".join(line + b"\n" for line in lines))
sys.exit(status if status >= 0 else 128 - status)
