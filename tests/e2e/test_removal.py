"""Card removal in the middle of each file command, at varied moments after the command line, with
the Python driver's card control (monitor keys in piped input wait for the command to end). The line
is shifted against the shell loop's 50 ms pass by backspaces before it (no-ops on an empty line), and
the card is pulled a number of milliseconds after the line went down. Each run must end (no hang)
with the card unmounted, error lines for a command that lost its card, and after reinsertion the
card mounts and works: a copy made then is whole, fsck.fat finds at most lost clusters and the files
the command did not touch are unchanged. Prints the removals tried and how many of them hit a
command in flight. The sanitizer build and the emulated chip take every eighth moment of the short
commands and every second removal through the copies; REMOVAL_FULL=1 (make test-long) takes every
moment on any board."""
import math
import os
import shutil
import sys
import tempfile
import unittest

import cardcheck
import simrun

sys.path.insert(0, os.path.join(simrun.ROOT, "python"))
from kl25zsim import Board  # noqa: E402

BS = b"\x08"
BIG = bytes((i * 31 + (i >> 9)) & 255 for i in range(300 * 1024))
TEXT = b"a line of the log file\r\n" * 200
FILES = [("KEEP.TXT", b"keep me\r\n" * 50), ("BIG.BIN", BIG), ("LOG.TXT", TEXT), ("OLD.TXT", b"old\r\n")]
# (command, the objects it may change, long-running)
COMMANDS = [
    ("FAT1 dir", [], False),
    ("FAT1 cd SUB", [], False),
    ("FAT1 create NEW.TXT", ["NEW.TXT"], False),
    ("FAT1 mkdir NEWDIR", ["NEWDIR/"], False),
    ("FAT1 rename OLD.TXT REN.TXT", ["OLD.TXT", "REN.TXT"], False),
    ("FAT1 delete OLD.TXT", ["OLD.TXT"], False),
    ("FAT1 printsector 0", [], False),
    ("FAT1 diskinfo", [], False),
    ("FAT1 copy BIG.BIN COPY.BIN", ["COPY.BIN"], True),
    ("FAT1 print LOG.TXT", [], True),
    ("FAT1 printhex LOG.TXT", [], True),
    ("FAT1 benchmark", ["BENCH.TXT", "COPY.TXT"], True),
]


def moments(long_running, sanitized):
    """(backspaces before the line, milliseconds from the line's end to the removal)."""
    # The shell takes the line at its next pass, up to 50 ms after it went down.
    if long_running:
        return [(0, 45), (0, 55), (37, 60), (0, 100), (90, 300), (0, 1000)]
    m = [(shift, after) for shift in (0, 16, 32) for after in range(36, 62, 2)]
    return m[::8] if sanitized and os.environ.get("REMOVAL_FULL") != "1" else m


def session(img, typed, after_ms):
    """Types the line, pulls the card after_ms after it went down, puts it back, then makes a copy
    and lists the card; returns (everything the board sent, exit status, stderr)."""
    board = Board(card=img, program=simrun.SIM, settle_ms=2000)
    try:
        out = board.startup
        board.send(typed)
        out += board.wait(math.ceil(len(typed) * 1e3 / 3840) + after_ms)
        board.card_out()
        out += board.wait(3000)
        board.card_in()
        out += board.wait(2000)
        for line in ("FAT1 cd /", "FAT1 copy KEEP.TXT AFTER.TXT", "FAT1 dir"):
            out += board.command(line).encode("latin-1") + board.prompt
    finally:
        rc = board.close()
    return out, rc, board.stderr()


class Removal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="removal")
        cls.base = os.path.join(cls.dir, "base.img")
        simrun.make_card(cls.base, kib=16384, fat=16, dirs=["SUB"], files=FILES, stamp=1400000000)
        cls.before = cardcheck.tree(cls.base)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_removal_during_each_command(self):
        tried = in_flight = before_start = 0
        per_command = []
        problems = []
        img = os.path.join(self.dir, "card.img")
        sanitized = cardcheck.slow_board()
        for cmd, touched, long_running in COMMANDS:
            hits = 0
            for shift, after in moments(long_running, sanitized):
                where = "%s, removed %d ms after the line (shifted by %d)" % (cmd, after, shift)
                shutil.copyfile(self.base, img)
                out, rc, err = session(img, BS * shift + cmd.encode() + b"\r", after)
                tried += 1
                if rc != 0:
                    problems.append("%s: kl25z-sim exited %d: %s" % (where, rc, err[-300:]))
                    continue
                start = out.find(b"File System mounted")
                gone = out.find(b"File System unmounted", start)
                back = out.find(b"File System mounted", gone + 1)
                if start < 0 or gone < 0 or back < 0:
                    problems.append("%s: no unmount and mount again: %r" % (where, out[-400:]))
                    continue
                # A command that lost its card on the way fails with a disk-layer error; one that
                # found the card already gone reports the missing work area instead.
                during = out[start:back]
                if b"ERROR" in during and b"(12)" not in during:
                    hits += 1
                elif b"ERROR" in during or b"*** Failed" in during:
                    before_start += 1
                after = out[back:]
                if b"AFTER.TXT" not in after or b"ERROR" in after or b"*** Failed" in after:
                    problems.append("%s: the card does not work after reinsertion: %r" % (where, after[:300]))
                verdict, text = cardcheck.fsck_verdict(img)
                if verdict == "damage":
                    problems.append("%s: fsck.fat: %s" % (where, text.strip()))
                result = cardcheck.tree(img)
                if result is None:
                    problems.append("%s: mtools cannot read the volume" % where)
                    continue
                if result.get("AFTER.TXT") != FILES[0][1]:
                    problems.append("%s: the copy made after reinsertion is not whole" % where)
                for path, data in self.before.items():
                    if path not in touched and result.get(path, "absent") != data:
                        problems.append("%s: %s changed although the command did not touch it" % (where, path))
            in_flight += hits
            per_command.append("%s %d" % (cmd[5:].split(" ")[0], hits))
            if long_running and hits == 0:
                problems.append("%s: no removal hit the command while it ran" % cmd)
        print("card removals: %d tried, %d while the command ran (disk errors), %d just before it (no work area), "
              "no hang" % (tried, in_flight, before_start))
        print("  while running, by command: " + ", ".join(per_command))
        self.assertEqual(problems, [], "\n".join(problems[:20]))

    def test_removals_through_a_copy_leave_the_driver_sound(self):
        # The card pulled at moments 13 ms apart through one long copy after another, so that
        # removals land inside the blocks the SPI driver moves (by DMA on the chip): each copy
        # fails with a disk error or finds no volume, the next command fails cleanly, and the card
        # back in mounts and works; nothing hangs, and the volume is sound at the end.
        img = os.path.join(self.dir, "pulled.img")
        shutil.copyfile(self.base, img)
        hits = 0
        moments = range(60, 372, 26 if cardcheck.slow_board() and os.environ.get("REMOVAL_FULL") != "1" else 13)
        with Board(card=img, program=simrun.SIM) as board:
            for i, ms in enumerate(moments):
                board.send("FAT1 copy BIG.BIN C%d.BIN\r" % i)
                board.wait(ms)
                board.card_out()
                out = board._until(board.prompt).decode("latin-1")
                self.assertIn("*** Failed or unknown command: FAT1 copy", out, ms)
                hits += "(1) A hard error occurred in the low level disk I/O layer" in out
                self.assertIn("Failed or unknown command: FAT1 dir", board.command("FAT1 dir"), ms)
                board.card_in()
                board.wait(1500)
                listing = board.command("FAT1 dir")
                self.assertIn("BIG.BIN", listing, ms)
                self.assertNotIn("ERROR", listing, ms)
            self.assertEqual(board.close(), 0)
        print("removals through a copy: %d tried, %d hit it in flight" % (len(moments), hits))
        self.assertGreater(hits, len(moments) // 2)
        self.assertNotEqual(cardcheck.fsck_verdict(img)[0], "damage")
        result = cardcheck.tree(img)
        for path, data in self.before.items():
            self.assertEqual(result.get(path), data, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
