"""Card timing profiles through kl25z-sim: the slowest card the SD standard allows, of each kind,
starts and serves the file commands and the benchmark (judged by mtools and fsck.fat); the monitor's
state shows the profile; an image larger than the card it makes is noted on stderr."""
import concurrent.futures
import os
import re
import tempfile
import unittest

import cardcheck
import simrun
from simrun import CTRL_A, MOUNTED, PROMPT, WAIT, card_session, fsck_clean, make_card, mtools, run

KINDS = ("sdhc", "sdsc", "sdv1", "mmc")
PROG = os.path.basename(simrun.SIM)  # kl25z-sim, or kl25z-emu for the suite on the emulated chip
TEXT = b"a line of the log\r\n" * 40
BENCH_DONE = re.compile(rb"Copy 100kB file\.\.\.\r\n\d+ ms for copy \(\d+ kB/s\)\r\ndone!\r\n")


class SlowCards(unittest.TestCase):
    def session(self, tmp, kind, lines):
        img = os.path.join(tmp, kind + ".img")
        make_card(img, kib=65536, fat=16, files=[("LOG.TXT", TEXT)])
        out, _ = card_session(img, lines, kind=kind, args=["--card-timing", "slow"])
        return img, out

    def sessions(self, lines):
        with tempfile.TemporaryDirectory() as tmp:
            with concurrent.futures.ThreadPoolExecutor(len(KINDS)) as pool:
                runs = list(pool.map(lambda k: self.session(tmp, k, lines), KINDS))
            for kind, (img, out) in zip(KINDS, runs):
                with self.subTest(kind=kind):
                    self.assertTrue(out.startswith(MOUNTED), out[:300])
                    r = out[len(MOUNTED):].split(PROMPT)
                    self.assertEqual(len(r), len(lines) + 1, out)
                    yield kind, img, r[:-1]

    def test_every_kind_works_at_the_slowest(self):
        # Each poll of a busy card is a step of the simulated bus: minutes of them in the
        # sanitizer build and on the emulated chip, which read one file only (the free count of
        # dir reads the whole FAT).
        if cardcheck.slow_board():
            for _, _, r in self.sessions([b"FAT1 print LOG.TXT"]):
                self.assertEqual(r[0], TEXT + b"\r\n")
            return
        lines = [b"FAT1 mkdir DATA", b"FAT1 copy LOG.TXT DATA/COPY.TXT", b"FAT1 print DATA/COPY.TXT",
                 b"FAT1 dir DATA", b"FAT1 benchmark", b"FAT1 delete LOG.TXT"]
        for _, img, r in self.sessions(lines):
            self.assertEqual(r[:2], [b"", b""])
            self.assertEqual(r[2], TEXT + b"\r\n")
            self.assertIn(b" COPY.TXT\r\n1 File(s), %d bytes total\r\n" % len(TEXT), r[3])
            self.assertIsNotNone(BENCH_DONE.search(r[4]), r[4])
            self.assertEqual(r[5], b"")
            self.assertEqual(mtools("mtype", "-i", img, "::/DATA/COPY.TXT"), TEXT)
            names = mtools("mdir", "-b", "-i", img, "::/").split()
            self.assertEqual(sorted(names), [b"::/BENCH.TXT", b"::/COPY.TXT", b"::/DATA/"])
            ok, report = fsck_clean(img)
            self.assertTrue(ok, report)


class EveryProfile(unittest.TestCase):
    TYPE = {"sdhc": b"SD2 BLOCK ", "sdsc": b"SD2 ", "sdv1": b"SD1 ", "mmc": b"MMC "}

    def session(self, tmp, kind, profile):
        img = os.path.join(tmp, "%s-%s.img" % (kind, profile))
        make_card(img, kib=4096, fat=12, files=[("LOG.TXT", TEXT)])
        # A write costs a busy wait per block at the slowest; that one is left to SlowCards.
        lines = [b"FAT1 diskinfo", b"FAT1 print LOG.TXT"]
        if profile != "slow":
            lines.append(b"FAT1 copy LOG.TXT COPY.TXT")
        # Held input at the end keeps the run going through the slow card's quiet second of work
        # (on the emulated chip the CPU idles in the driver's busy waits).
        typed = WAIT + b"".join(WAIT + line + b"\r" for line in lines) + WAIT * 3
        out, _, _ = run(["--card", img, "--card-type", kind, "--card-timing", profile], typed)
        out = out[out.index(PROMPT) + len(PROMPT):]
        self.assertTrue(out.startswith(MOUNTED), out[:300])
        return img, lines, out[len(MOUNTED):].split(PROMPT)[:-1]

    def test_the_driver_starts_every_kind_with_every_profile(self):
        cases = [(k, p) for k in KINDS for p in ("fast", "typical", "slow")]
        with tempfile.TemporaryDirectory() as tmp:
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                runs = list(pool.map(lambda c: self.session(tmp, *c), cases))
            for (kind, profile), (img, lines, r) in zip(cases, runs):
                with self.subTest(kind=kind, profile=profile):
                    self.assertEqual(len(r), len(lines), r)
                    self.assertTrue(r[0].startswith(b"Card type    : " + self.TYPE[kind] + b"\r\n"), r[0][:80])
                    self.assertEqual(r[1], TEXT + b"\r\n")
                    if len(lines) == 3:
                        self.assertEqual(r[2], b"")
                        self.assertEqual(mtools("mtype", "-i", img, "::/COPY.TXT"), TEXT)
                        ok, report = fsck_clean(img)
                        self.assertTrue(ok, report)


class Profiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "card.img")
        make_card(self.img, kib=4096, fat=12, files=[("LOG.TXT", TEXT)])

    def tearDown(self):
        self.tmp.cleanup()

    def state(self, args):
        _, err, _ = run(["--card", self.img, *args], WAIT + b"FAT1 dir\r" + WAIT + CTRL_A + b"s")
        return err

    def test_state_shows_the_profile(self):
        cases = [([], b"card timing: typical, response 1 byte(s), register 1 byte(s), read latency 100 us"),
                 (["--card-timing", "fast"], b"card timing: fast, response 1 byte(s), register 0 byte(s)"),
                 (["--card-timing", "slow", "--card-type", "mmc"],
                  b"card timing: slow, response 8 byte(s), register 8 byte(s), read latency 15000 us, "
                  b"write busy 240000 us/block")]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertIn(line, self.state(args))

    def test_a_bad_profile_is_a_bad_command_line(self):
        _, err, status = run(["--card", self.img, "--card-timing", "slower"], b"", check=False)
        self.assertEqual(status, 2)
        self.assertIn(b"--card-timing must be fast, typical or slow", err)


class ImageSize(unittest.TestCase):
    def test_bytes_the_card_cannot_reach_are_noted_at_start(self):
        with tempfile.TemporaryDirectory() as tmp:
            img = os.path.join(tmp, "card.img")
            make_card(img, kib=4096, fat=12)
            _, err, _ = run(["--card", img], b"")
            self.assertNotIn(b"not reachable", err)
            with open(img, "ab") as f:
                f.write(b"\0" * 1000)
            for kind, card_bytes in (("sdhc", 4194304), ("sdsc", 4194304)):
                _, err, _ = run(["--card", img, "--card-type", kind], b"")
                note = (PROG + ": card image %s is 4195304 bytes, but a %s card of it reports %d bytes: "
                        "the last %d bytes are not reachable\n" % (img, kind, card_bytes, 4195304 - card_bytes))
                self.assertIn(note.encode(), err)


if __name__ == "__main__":
    unittest.main()
