#!/usr/bin/env python3
# A CP437 terminal on a UTF-8 one, as a DOS terminal program or SyncTERM
# shows a BBS: runs a program (a telnet client) on a pty of the same size
# and shows each byte it writes as the CP437 character it is; keys pass as
# they are. Usage: cp437_terminal.py PROGRAM [ARG...]
import fcntl
import os
import pty
import select
import sys
import termios
import tty

size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
fcntl.ioctl(fd, termios.TIOCSWINSZ, size)
saved = termios.tcgetattr(0)
tty.setraw(0)
try:
    while True:
        ready, _, _ = select.select([0, fd], [], [])
        if fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            os.write(1, data.decode("cp437").encode("utf-8"))
        if 0 in ready:
            keys = os.read(0, 1024)
            if not keys:
                break
            os.write(fd, keys)
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else 0)
