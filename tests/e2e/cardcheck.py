"""Helpers of the reliability tests: the files of a card image (read with mtools), fsck.fat's
verdict on it, and sessions that read the card model's counters."""
import os
import re
import shutil
import subprocess
import tempfile

import simrun


def tree(image):
    """{path: bytes} for every file and {path/: None} for every directory of the volume (upper-case
    8.3 paths as mtools shows them), or None when mtools cannot read the volume."""
    d = tempfile.mkdtemp(prefix="cardtree")
    try:
        p = subprocess.run(["mcopy", "-s", "-n", "-m", "-i", image, "::/*", d], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=simrun.MTOOLS_ENV)
        out = {}
        for root, dirs, files in os.walk(d):
            rel = os.path.relpath(root, d)
            for name in dirs:
                out[os.path.normpath(os.path.join(rel, name)).upper() + "/"] = None
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    out[os.path.normpath(os.path.join(rel, name)).upper()] = f.read()
        empty = subprocess.run(["mdir", "-i", image, "::/"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=simrun.MTOOLS_ENV).returncode == 0
        if p.returncode != 0 and not out and not empty:
            return None
        return out
    finally:
        shutil.rmtree(d, ignore_errors=True)


# fsck.fat's wording varies in case between versions (4.2 prints "Auto-correcting.").
LOST_ONLY = re.compile(r"^(Reclaimed \d+ unused clusters?.*|Free cluster summary wrong.*|"
                       r"Free cluster summary uninitialized.*|  auto-correcting\.?|"
                       r"\d+ unused clusters?.*|FATs differ but appear to be intact\.|  Using first FAT\.)$",
                       re.IGNORECASE)
BENIGN = re.compile(r"^(fsck\.fat .*|Leaving filesystem unchanged\.|.*: \d+ files, \d+/\d+ clusters|)$",
                    re.IGNORECASE)


def fsck_verdict(image):
    """('clean' | 'lost' | 'damage', fsck output): lost means lost clusters, a stale free count or
    the second FAT copy a step behind the first, which FAT cannot avoid when power goes between
    the directory and the FAT, or between the two FAT copies."""
    p = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = p.stdout.decode(errors="replace")
    lines = [l for l in text.splitlines() if not BENIGN.match(l)]
    if p.returncode == 0 and not lines:
        return "clean", text
    if lines and all(LOST_ONLY.match(l) for l in lines):
        return "lost", text
    return "damage", text


WRITTEN = re.compile(rb"card counters: \d+ sectors read, (\d+) written")


def session_with_counts(image, lines, args=()):
    """Types the lines as card_session does, asking the monitor for the card's counters after each
    one; returns (stdout, stderr, status, [sectors written after each line])."""
    # The benchmark runs for over a second (longer on the emulated chip): its counters are read
    # after three.
    typed = simrun.WAIT + b"".join(simrun.WAIT + l.encode() + b"\r" + simrun.WAIT * (3 if "benchmark" in l else 1)
                                    + simrun.CTRL_A + b"s" for l in lines)
    out, err, rc = simrun.run(["--card", image, *args], typed, check=False, timeout=300)
    return out, err, rc, [int(m) for m in WRITTEN.findall(err)]


def sanitized_build():
    """True for the sanitizer build, whose runs are several times slower."""
    cache = os.path.join(simrun.BUILD, "CMakeCache.txt")
    try:
        with open(cache) as f:
            return "SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def slow_board():
    """True where a session costs several times the host board's: the sanitizer build, or the
    firmware for the board on the emulated chip (every instruction of it runs there)."""
    return sanitized_build() or os.path.basename(simrun.SIM) == "kl25z-emu"
