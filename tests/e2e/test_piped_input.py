"""A piped session ends only after the firmware has taken every input byte out of its receive
buffer, asked for more and found none, and the console has been quiet for a second since; the
monitor keys in piped input act at that same point, after the bytes before them."""
import os
import re
import shutil
import tempfile
import unittest

import simrun
from simrun import CTRL_A, MOUNTED, PROMPT, WAIT, make_card, mtools, run

CARD_KEY = CTRL_A + b"c"
QUIT_KEY = CTRL_A + b"x"
BIG = bytes((i * 7 + (i >> 8)) & 255 for i in range(2 * 1024 * 1024))
TEXT = b"".join(b"line %04d of the log file\r\n" % i for i in range(300))


def after_mount(out):
    i = out.index(MOUNTED)
    return out[i + len(MOUNTED):]


class PipedEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="piped")
        self.img = os.path.join(self.dir, "card.img")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_a_long_copy_at_the_end_of_the_input_runs_to_its_end(self):
        make_card(self.img, kib=32768, fat=16, files=[("BIG.BIN", BIG)])
        log = os.path.join(self.dir, "console.log")
        out, err, rc = run(["--card", self.img, "--log", log], WAIT + b"FAT1 copy BIG.BIN COPY.BIN\r", timeout=900)
        self.assertEqual(rc, 0, err)
        # The copy's prompt came (longer than the quiet second after the line).
        self.assertEqual(after_mount(out), PROMPT)
        with open(log) as f:
            stamps = [float(t) for t in re.findall(r"^t=(\d+\.\d+) ", f.read(), re.M)]
        self.assertGreater(stamps[-1] - stamps[-2], 1000.0)
        self.assertEqual(mtools("mtype", "-i", self.img, "::/COPY.BIN"), BIG)
        ok, text = simrun.fsck_clean(self.img)
        self.assertTrue(ok, text)
        self.assertIn("2 files, 2048/", text)  # both files whole, no lost cluster

    def test_nul_bytes_before_a_command(self):
        # Each NUL ends one pass of the shell loop, 50 ms each: 25 of them outlast the quiet second,
        # 64 fill the receive buffer, 100 overflow it (the line holds the rest back).
        for n in (25, 64, 100):
            with self.subTest(nuls=n):
                out, err, rc = run(["--no-card"], b"\0" * n + b"CLS1 status\r")
                self.assertEqual(rc, 0, err)
                self.assertRegex(out, rb"CMD> CLS1 +: \r\n  Build +: [^\r]*\r\nCMD> $")


class KeysInSequence(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pipedkeys")
        self.img = os.path.join(self.dir, "card.img")
        make_card(self.img, kib=16384, fat=16, files=[("LOG.TXT", TEXT)])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_card_key_after_commands_acts_after_they_ran(self):
        for cmd, whole in ((b"FAT1 dir", rb"Directory of /\r\n.*LOG\.TXT.*\r\n1 File\(s\).*\r\n.*KBytes free\r\n"),
                           (b"FAT1 print LOG.TXT", re.escape(TEXT) + rb"\r\n")):
            with self.subTest(cmd=cmd):
                log = os.path.join(self.dir, "console.log")
                out, err, rc = run(["--card", self.img, "--log", log], cmd + b"\r" + CARD_KEY)
                self.assertEqual(rc, 0, err)
                self.assertRegex(after_mount(out), rb"(?s)^" + whole + re.escape(PROMPT + b"File System unmounted\r\n"))
                with open(log) as f:
                    typed = float(re.search(r"^t=(\d+\.\d+) < ", f.read(), re.M).group(1))
                removed = float(re.search(rb"card removed at t=(\d+\.\d+) ms", err).group(1))
                self.assertGreater(removed, typed)  # not when the simulator read it

    def test_keys_and_lines_in_turn(self):
        # Out, a line that finds no card, in, a line on the card, quit: the line after the quit
        # never runs.
        script = (WAIT + CARD_KEY + b"FAT1 dir\r" + CARD_KEY + WAIT + b"FAT1 print LOG.TXT\r" + QUIT_KEY
                  + b"FAT1 create NEVER.TXT\r")
        out, err, rc = run(["--card", self.img], script)
        self.assertEqual(rc, 0, err)
        rest = after_mount(out)
        gone = rest.index(b"File System unmounted")
        back = rest.index(MOUNTED)
        self.assertIn(b"ERROR", rest[gone:back])  # the dir without a card
        self.assertTrue(rest[back:].endswith(TEXT + b"\r\n" + PROMPT), rest[-200:])
        self.assertEqual([m for m in re.findall(rb"card (removed|inserted)", err)], [b"removed", b"inserted"])
        self.assertNotIn(b"NEVER", mtools("mdir", "-b", "-i", self.img, "::/"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
