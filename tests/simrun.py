"""Helpers for tests that drive kl25z-sim: run a session, and the shell's fixed texts."""
import os
import subprocess

SIM = os.environ.get("KL25Z_SIM", os.path.join(os.path.dirname(__file__), "..", "build", "host", "kl25z-sim"))
BUILD = os.environ.get("KL25Z_BUILD", os.path.join(os.path.dirname(__file__), "..", "build", "host"))

CTRL_A = b"\x01"
WAIT = CTRL_A + b"w"  # hold further input for one second of virtual time


def run(args=(), stdin=b"", timeout=120, check=True):
    """Runs kl25z-sim with piped input (fast pacing); returns (stdout, stderr, status)."""
    p = subprocess.run([SIM, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if check and p.returncode not in (0,):
        raise AssertionError("kl25z-sim exited %d\nstderr:\n%s" % (p.returncode, p.stderr.decode(errors="replace")))
    return p.stdout, p.stderr, p.returncode


DASHES = b"-" * 62
BANNER = b"\r\n" + DASHES + b"\r\nCorvane FatFS\r\n" + DASHES + b"\r\n"


def help_line(cmd, text):
    return cmd.ljust(26)[:26] + b"; " + text + b"\r\n"


def status_line(item, text):
    return item.ljust(13)[:13] + b": " + text


CLS1_HELP = BANNER + help_line(b"CLS1", b"Group of CLS1 commands") + help_line(
    b"  help|status", b"Print help or status information")
PROMPT = b"CMD> "


def failed(cmd):
    return (b"*** Failed or unknown command: " + cmd + b"\r\n"
            b"*** Type help to get a list of available commands\r\n")
