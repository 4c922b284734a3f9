"""Power cuts: the card model loses power right after its n-th written sector, for every n over a
workload of file commands and the benchmark. After each cut the board starts again on the image,
fsck.fat -n judges the volume, and every file is compared with the card as it was before the
command in flight: only that command's own objects may differ (absent, as before, as after, or a
prefix of the new contents). Prints the cuts tried and their outcomes.
POWERCUT_FULL=1 (make test-long) cuts at every write of the benchmark too (by default every 8th).
The sanitizer build and the emulated chip, where a session costs many times more, take the first,
a middle and the last write of each command and five of the benchmark, and type the workload only
up to the command after the one in flight: the commands after it find the card without power as
that one does, and the full run of the host board checks them all."""
import os
import shutil
import tempfile
import unittest

import cardcheck
import simrun

# (command, the objects it may change)
WORKLOAD = [
    ("FAT1 create NEW.TXT", ["NEW.TXT"]),
    ("FAT1 copy DATA.BIN COPY.BIN", ["COPY.BIN"]),
    ("FAT1 rename COPY.BIN MOVED.BIN", ["COPY.BIN", "MOVED.BIN"]),
    ("FAT1 mkdir SUB", ["SUB/"]),
    ("FAT1 copy KEEP.TXT SUB/K2.TXT", ["SUB/K2.TXT"]),
    ("FAT1 delete MOVED.BIN", ["MOVED.BIN"]),
    ("FAT1 copy LOGS/OLD.TXT LOGS/NEW.TXT", ["LOGS/NEW.TXT"]),
    ("FAT1 delete LOGS/OLD.TXT", ["LOGS/OLD.TXT"]),
    ("FAT1 benchmark", ["BENCH.TXT", "COPY.TXT"]),
]
FILES = [("KEEP.TXT", bytes(range(256)) * 6), ("DATA.BIN", bytes((i * 7) & 255 for i in range(5000))),
         ("LOGS/OLD.TXT", b"old log line\r\n" * 100)]


def compare(result, before, after, touched):
    """Differences from the rule, as text lines (empty when the card is as it may be)."""
    bad = []
    for path in sorted(set(result) | set(before)):
        if path in touched:
            got = result.get(path, "absent")
            choices = [before.get(path, "absent"), after.get(path, "absent")]
            new = after.get(path)
            if got in choices:
                continue
            if isinstance(got, bytes) and isinstance(new, bytes) and new.startswith(got):
                continue
            bad.append("%s: neither as before nor as after (%s)" % (path, "absent" if got == "absent" else
                                                                   "%d bytes" % len(got) if got else "dir"))
        elif result.get(path, "absent") != before.get(path, "absent"):
            bad.append("%s changed although the command did not touch it" % path)
    return bad


class FsckVerdict(unittest.TestCase):
    def test_a_stale_free_count_is_no_damage(self):
        # fsck.fat corrects a FAT32 free-cluster count that is off on its own; the sweep counts it
        # with the lost clusters, whatever the case of fsck.fat's words.
        d = tempfile.mkdtemp(prefix="fsckverdict")
        try:
            img = os.path.join(d, "v.img")
            simrun.make_card(img, kib=36864, fat=32, mkfs_args=("-s", "1"), files=[("A.TXT", b"a" * 3000)])
            with open(img, "r+b") as f:
                f.seek(512 + 488)  # FSInfo free count
                f.write((12345).to_bytes(4, "little"))
            verdict, text = cardcheck.fsck_verdict(img)
            self.assertIn("free cluster summary wrong", text.lower())
            self.assertEqual(verdict, "lost", text)
        finally:
            shutil.rmtree(d, ignore_errors=True)


class PowerCut(unittest.TestCase):
    """The sweep on a FAT16 volume; test_powercut_fat12.py and _fat32.py run it on the others."""
    FAT = 16
    KIB = 16384
    MKFS_ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="powercut%d" % cls.FAT)
        cls.base = os.path.join(cls.dir, "base.img")
        simrun.make_card(cls.base, kib=cls.KIB, fat=cls.FAT, dirs=["LOGS"], files=FILES, stamp=1400000000,
                         mkfs_args=cls.MKFS_ARGS)
        # Reference: the writes after each command, and the card after each prefix of the workload.
        ref = os.path.join(cls.dir, "ref.img")
        shutil.copyfile(cls.base, ref)
        _, err, rc, counts = cardcheck.session_with_counts(ref, [c for c, _ in WORKLOAD])
        assert rc == 0 and len(counts) == len(WORKLOAD), err.decode(errors="replace")
        cls.cum = counts
        cls.states = [cardcheck.tree(cls.base)]
        for k in range(1, len(WORKLOAD)):
            img = os.path.join(cls.dir, "state%d.img" % k)
            shutil.copyfile(cls.base, img)
            cardcheck.session_with_counts(img, [c for c, _ in WORKLOAD[:k]])
            cls.states.append(cardcheck.tree(img))
        cls.states.append(cardcheck.tree(ref))  # the whole workload: the reference run's card

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @staticmethod
    def short_sweep():
        return cardcheck.slow_board() and os.environ.get("POWERCUT_FULL") != "1"

    def cut_points(self):
        full = os.environ.get("POWERCUT_FULL") == "1"
        points, start = [], 0
        for (cmd, _), end in zip(WORKLOAD, self.cum):
            writes = list(range(start + 1, end + 1))
            if self.short_sweep():
                picks = 5 if cmd == "FAT1 benchmark" else 3
                writes = sorted({writes[(len(writes) - 1) * i // (picks - 1)] for i in range(picks)}) if writes else []
            elif cmd == "FAT1 benchmark" and not full:
                writes = writes[::8] + ([end] if writes and (len(writes) - 1) % 8 else [])
            points += writes
            start = end
        return points

    def test_reference_run_is_clean_and_complete(self):
        self.assertEqual(len(self.cum), len(WORKLOAD))
        self.assertGreater(self.cum[-1], 400)  # the benchmark writes its 100 kB twice
        final = self.states[-1]
        self.assertEqual(final["SUB/K2.TXT"], FILES[0][1])
        self.assertEqual(final["LOGS/NEW.TXT"], FILES[2][1])
        self.assertNotIn("MOVED.BIN", final)
        self.assertEqual(len(final["BENCH.TXT"]), 100 * 1024)

    def test_every_cut_leaves_a_sound_card(self):
        counts = {"clean": 0, "lost": 0, "damage": 0, "clusters": 0}
        problems = []
        points = self.cut_points()
        img = os.path.join(self.dir, "cut.img")
        for n in points:
            done = sum(1 for c in self.cum if c <= n)  # commands whose writes all reached the card
            shutil.copyfile(self.base, img)
            typed = WORKLOAD[:done + 2] if self.short_sweep() else WORKLOAD
            out, err, rc, _ = cardcheck.session_with_counts(img, [c for c, _ in typed],
                                                            args=["--card-cut-after", str(n)])
            where = "cut after write %d (in %s)" % (n, WORKLOAD[min(done, len(WORKLOAD) - 1)][0])
            if rc != 0:
                problems.append("%s: kl25z-sim exited %d: %s" % (where, rc, err.decode(errors="replace")[-300:]))
                continue
            if n < self.cum[-1] and b"ERROR" not in out:
                problems.append("%s: no error line after the cut" % where)
            # The board starts again on the card and lists it.
            again, _ = simrun.card_session(img, ["FAT1 dir"])
            if b"File System mounted" not in again or b"Dir(s)" not in again:
                problems.append("%s: the card does not mount again: %r" % (where, again[:200]))
            verdict, text = cardcheck.fsck_verdict(img)
            counts[verdict] += 1
            if verdict == "lost" and "unused cluster" in text.lower():
                counts["clusters"] += 1
            if verdict == "damage":
                problems.append("%s: fsck.fat: %s" % (where, text.strip()))
            if done >= len(WORKLOAD):
                before = after = self.states[-1]
                touched = set()
            else:
                before, after = self.states[done], self.states[done + 1]
                touched = set(WORKLOAD[done][1])
            result = cardcheck.tree(img)
            if result is None:
                problems.append("%s: mtools cannot read the volume" % where)
                continue
            for line in compare(result, before, after, touched):
                problems.append("%s: %s" % (where, line))
        print("power cuts on FAT%d: %d tried, %d volumes clean, %d with only lost clusters, a stale free count or"
              " a FAT copy behind (%d of them with lost clusters), %d with other damage"
              % (self.FAT, len(points), counts["clean"], counts["lost"], counts["clusters"], counts["damage"]))
        self.assertEqual(problems, [], "\n".join(problems[:20]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
