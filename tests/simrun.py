"""Helpers for tests that drive kl25z-sim: run a session, and the shell's fixed texts."""
import os
import re
import select
import subprocess
import sys
import time

SIM = os.environ.get("KL25Z_SIM", os.path.join(os.path.dirname(__file__), "..", "build", "host", "kl25z-sim"))
BUILD = os.environ.get("KL25Z_BUILD", os.path.join(os.path.dirname(__file__), "..", "build", "host"))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# kl25z-emu beside the simulator, and the firmware for the board it runs.
EMU = os.path.join(BUILD, "kl25z-emu")
if not os.path.exists(EMU):
    EMU = os.path.join(ROOT, "build", "host", "kl25z-emu")
TARGET_ELF = os.path.join(ROOT, "build", "target", "firmware.elf")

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


def led_trace(err):
    """The LED changes of a --trace-leds run as (ms, LED, "on"|"off"), without pulses shorter than
    0.1 ms. What legitimately differs between the boards: on the emulated chip every register
    write takes its cycles, so a pin that drives its start-up level before the LED is switched off
    shows a pulse of a microsecond, as on the board; the host board's pins show none."""
    text = err.decode(errors="replace") if isinstance(err, bytes) else err
    out = []
    for t, led, state in re.findall(r"t=(\d+\.\d{3}) (\w+) (on|off)", text):
        t = float(t)
        last = next((c for c in reversed(out) if c[1] == led), None)
        if last is not None and t - last[0] < 0.1 and last[2] != state:
            out.remove(last)
            continue
        out.append((t, led, state))
    return out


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


# ---- Card images made with dosfstools and mtools, and sessions on them ----------------------
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC")


def mtools(*args, check=True):
    """Runs one mtools command (mdir, mtype, mcopy, mmd, ...); returns its stdout."""
    p = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=MTOOLS_ENV)
    if check and p.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(args), p.stderr.decode(errors="replace")))
    return p.stdout


def make_card(path, kib=32768, fat=16, files=(), dirs=(), mkfs_args=(), stamp=None):
    """A fresh FAT volume in a new image file. dirs: directories to make (parents first); files:
    (path on the card, bytes). stamp: seconds since 1970 (UTC) given to the files (mcopy -m)."""
    if os.path.exists(path):
        os.unlink(path)
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat), *mkfs_args, path, str(kib)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for d in dirs:
        mtools("mmd", "-i", path, "::/" + d)
    src = path + ".src"
    for name, data in files:
        with open(src, "wb") as f:
            f.write(data)
        if stamp is not None:
            os.utime(src, (stamp, stamp))
        mtools("mcopy", "-m", "-i", path, src, "::/" + name)
    if os.path.exists(src):
        os.unlink(src)


def card_session(image, lines, kind=None, args=(), mount_wait=True):
    """Types each command line after a one-second hold, so that each finds the shell idle and its
    input drained. Returns (output after the start-up prompt, stderr)."""
    opts = []
    if image is not None:
        opts += ["--card", image]
    if kind is not None:
        opts += ["--card-type", kind]
    typed = b"".join(WAIT + (l if isinstance(l, bytes) else l.encode()) + b"\r" for l in lines)
    out, err, _ = run(opts + list(args), (WAIT if mount_wait else b"") + typed)
    i = out.index(PROMPT) + len(PROMPT)
    return out[i:], err


MOUNTED = b"File System mounted\r\n"


def card_replies(image, lines, **kw):
    """The reply to each line of a card_session on a card that mounts, without its closing prompt."""
    out, _ = card_session(image, lines, **kw)
    if not out.startswith(MOUNTED):
        raise AssertionError("the card did not mount: %r" % out[:200])
    parts = out[len(MOUNTED):].split(PROMPT)
    if parts[-1] != b"" or len(parts) - 1 != len(lines):
        raise AssertionError("%d replies to %d lines: %r" % (len(parts) - 1, len(lines), out))
    return parts[:-1]


def fsck_clean(image):
    """True when fsck.fat -n finds nothing to mend."""
    p = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode == 0, p.stdout.decode(errors="replace")


# ---- A simulator kept running while a test talks to it -------------------------------------
class Live:
    """kl25z-sim with its stdin kept open: send() types, wait_out()/wait_err() wait for a pattern in
    what it has written so far (generous wall-clock limits; only a hang fails them). Give it
    --realtime: in fast pacing a piped run reads its next input before the line before has run."""

    def __init__(self, args, **popen):
        import threading
        self.proc = subprocess.Popen([SIM, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, **popen)
        self.out = b""
        self.err = b""
        self._cv = threading.Condition()
        self._readers = [threading.Thread(target=self._drain, args=(s, n), daemon=True)
                         for s, n in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for t in self._readers:
            t.start()

    def _drain(self, stream, name):
        while True:
            chunk = stream.read1(4096)
            with self._cv:
                if chunk:
                    setattr(self, name, getattr(self, name) + chunk)
                self._cv.notify_all()
            if not chunk:
                return

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def _wait(self, name, pattern, timeout):
        import re
        with self._cv:
            ok = self._cv.wait_for(lambda: re.search(pattern, getattr(self, name)) is not None, timeout)
            if not ok:
                raise AssertionError("no %r in %s: %r" % (pattern, name, getattr(self, name)[-500:]))
            return re.search(pattern, getattr(self, name))

    def wait_out(self, pattern, timeout=float(os.environ.get("LIVE_TIMEOUT", 120))):
        return self._wait("out", pattern, timeout)

    def wait_err(self, pattern, timeout=float(os.environ.get("LIVE_TIMEOUT", 120))):
        return self._wait("err", pattern, timeout)

    def finish(self, timeout=120):
        """Closes stdin and waits for the end; returns the exit status."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        rc = self.proc.wait(timeout=timeout)
        for t in self._readers:
            t.join(timeout)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.finish()


# ---- Clients on a pty or a socket ----------------------------------------------------------
def read_until(fd, pattern, timeout=30, buf=b""):
    """Reads fd until pattern is in what was read; returns all of it."""
    deadline = time.time() + timeout
    while re.search(pattern, buf) is None:
        if time.time() > deadline:
            raise AssertionError("no %r in %r" % (pattern, buf[-500:]))
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("end of input before %r in %r" % (pattern, buf[-500:]))
            buf += chunk
    return buf


def wait_for(stream, pattern, timeout=15):
    """read_until on a pipe of a subprocess."""
    return read_until(stream.fileno(), pattern, timeout)


def system_python_with_pyserial():
    """A Python that has pyserial (Debian's python3-serial is the system interpreter's)."""
    for py in (sys.executable, "python3", "/usr/bin/python3"):
        if subprocess.run([py, "-c", "import serial"], stderr=subprocess.DEVNULL).returncode == 0:
            return py
    return None
