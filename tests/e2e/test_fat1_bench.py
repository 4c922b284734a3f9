"""FAT1 benchmark through kl25z-sim on each card kind: its lines in order, numbers that parse and
agree, and the two 100 kB files it leaves (mtype, cmp, fsck.fat)."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from simrun import MOUNTED, PROMPT, card_session, failed, fsck_clean, make_card, mtools

CONTENT = b"benchmark " * 10240
UNLINK_MISSING = b"ERROR: unlink failed: (4) Could not find the file\r\n"
STEP = rb"(-?\d+) ms for %s \((-?\d+) kB/s\)\r\n"
REPORT = re.compile(
    rb"Benchmark: write/copy/read a 100kB file:\r\n"
    rb"Delete existing benchmark files\.\.\.\r\n"
    rb"(?P<unlink>(?:ERROR: unlink failed: \(4\) Could not find the file\r\n)*)"
    rb"Create benchmark file\.\.\.\r\n" + STEP % b"writing" +
    rb"Read 100kB benchmark file\.\.\.\r\n" + STEP % b"reading" +
    rb"Copy 100kB file\.\.\.\r\n" + STEP % b"copy" +
    rb"done!\r\n")


def rate(ms):
    return 2147483647 if ms == 0 else int(100000 / ms)


class Benchmark(unittest.TestCase):
    def run_kind(self, kind):
        with tempfile.TemporaryDirectory() as tmp:
            img = os.path.join(tmp, "card.img")
            make_card(img, kib=65536, fat=16)
            out, _ = card_session(img, [b"FAT1 benchmark", b"FAT1 benchmark", b"FAT1 dir"], kind=kind)
            self.assertTrue(out.startswith(MOUNTED))
            first, second, listing, end = out[len(MOUNTED):].split(PROMPT)
            self.assertEqual(end, b"")
            figures = []
            for n, reply in enumerate((first, second)):
                m = REPORT.fullmatch(reply)
                self.assertIsNotNone(m, reply)
                # The first run finds neither file; the second deletes both silently.
                self.assertEqual(m.group("unlink"), UNLINK_MISSING * 2 if n == 0 else b"")
                ms = [int(m.group(i)) for i in (2, 4, 6)]
                rates = [int(m.group(i)) for i in (3, 5, 7)]
                for t, r in zip(ms, rates):
                    self.assertGreater(t, 0)
                    self.assertEqual(r, rate(t))
                figures.append((ms, rates))
            self.assertIn(b"     102400 BENCH.TXT\r\n", listing)
            self.assertIn(b"     102400 COPY.TXT\r\n", listing)
            for name in ("BENCH.TXT", "COPY.TXT"):
                self.assertEqual(mtools("mtype", "-i", img, "::/" + name), CONTENT, name)
            a = os.path.join(tmp, "a.txt")
            b = os.path.join(tmp, "b.txt")
            mtools("mcopy", "-n", "-i", img, "::/BENCH.TXT", a)
            mtools("mcopy", "-n", "-i", img, "::/COPY.TXT", b)
            self.assertEqual(subprocess.run(["cmp", a, b]).returncode, 0)
            ok, report = fsck_clean(img)
            self.assertTrue(ok, report)
            ms, rates = figures[0]
            sys.stderr.write("\n%s: write %d ms (%d kB/s), read %d ms (%d kB/s), copy %d ms (%d kB/s) "
                             % (kind, ms[0], rates[0], ms[1], rates[1], ms[2], rates[2]))

    def test_sdhc(self):
        self.run_kind("sdhc")

    def test_sdsc(self):
        self.run_kind("sdsc")

    def test_sdv1(self):
        self.run_kind("sdv1")

    def test_mmc(self):
        self.run_kind("mmc")

    def test_without_card(self):
        out, _ = card_session(None, [b"FAT1 benchmark"])
        line12 = lambda m: b"ERROR: " + m + b": (12) The volume has no work area\r\n"
        self.assertEqual(out, b"Benchmark: write/copy/read a 100kB file:\r\nDelete existing benchmark files...\r\n"
                         + line12(b"unlink failed") * 2 + b"Create benchmark file...\r\n"
                         + b"*** Failed opening benchmark file!\r\n" + failed(b"FAT1 benchmark") + PROMPT)

    def test_full_volume(self):
        with tempfile.TemporaryDirectory() as tmp:
            img = os.path.join(tmp, "card.img")
            make_card(img, kib=1024, fat=12, files=[("FILL.BIN", bytes(900 * 1024))])
            out, _ = card_session(img, [b"FAT1 benchmark", b"FAT1 delete ./bench.txt"])
            # The benchmark file still fits; the copy runs out of room, which does not stop the run.
            self.assertIn(b"Create benchmark file...\r\n", out)
            self.assertIn(b"done!\r\n", out)
            self.assertIn(b"Copy 100kB file...\r\nfailed writing destination file, or disk full\r\n", out)
            self.assertTrue(out.endswith(b"done!\r\n" + PROMPT + PROMPT), out[-300:])
            ok, report = fsck_clean(img)
            self.assertTrue(ok, report)


if __name__ == "__main__":
    unittest.main()
