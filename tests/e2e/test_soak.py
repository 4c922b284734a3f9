"""Differential soak: a seeded random sequence of file commands (create, copy, rename, mkdir, cd,
delete, print, and some that must fail) runs through kl25z-sim on one image and is mirrored with
mtools on another. After each step the firmware's listing of the current directory, both volumes'
files and contents, and a model of what they should hold are compared. Each step is one session
that first changes to the current directory. SOAK_STEPS sets the length (default 100), SOAK_SEED
the seed; prints the steps compared."""
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import cardcheck
import simrun

NAMES = ["A.TXT", "B.TXT", "LOG1.TXT", "DATA.BIN", "NOTE", "X.Y", "README.MD", "Z9.LOG"]
DIRS = ["D1", "D2", "SUB", "OLD"]
SEED_FILES = [("T1.TXT", b"first text file\r\n" * 40), ("T2.TXT", b"second one, short\r\n"),
              ("BIN.DAT", bytes((i * 13 + 7) & 255 for i in range(9000))), ("EMPTY.TXT", b"")]
DIR_LINE = re.compile(rb"^([D-][R-][H-][S-][A-]) \S+ \S+ +(\d+) (\S+)$")


def mt(*args):
    return simrun.mtools(*args)


class Soak(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="soak")
        self.a = os.path.join(self.dir, "sim.img")
        self.b = os.path.join(self.dir, "mtools.img")
        simrun.make_card(self.a, kib=8192, fat=12, files=SEED_FILES, stamp=1400000000)
        shutil.copyfile(self.a, self.b)
        self.model = {name: data for name, data in SEED_FILES}
        self.cwd = ""  # "" root, else "D1/SUB"
        self.empty = os.path.join(self.dir, "empty")
        open(self.empty, "wb").close()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- the model
    def here(self, name):
        return (self.cwd + "/" + name) if self.cwd else name

    def entries(self, d):
        """Names directly in directory d ("" root): {name: bytes or None for a directory}."""
        out = {}
        prefix = d + "/" if d else ""
        for p, v in self.model.items():
            if p.startswith(prefix) and "/" not in p[len(prefix):]:
                out[p[len(prefix):]] = v
        return out

    def expected_tree(self):
        return {(p + "/" if v is None else p): v for p, v in self.model.items()}

    # ---- one step
    def choose(self, rnd):
        """(command, mtools mirror or None, must succeed, print check)."""
        here = self.entries(self.cwd)
        files = [n for n, v in here.items() if v is not None]
        dirs = [n for n, v in here.items() if v is None]
        free = [n for n in NAMES + DIRS if n not in here]
        kind = rnd.choice(["create", "copy", "copy", "rename", "mkdir", "cd", "delete", "print", "bad"])
        if kind == "create" and free:
            n = rnd.choice([x for x in free if x in NAMES] or free)
            self.model[self.here(n)] = b""
            return "FAT1 create " + n, ["mcopy", "-i", self.b, self.empty, "::/" + self.here(n)], True, None
        if kind == "copy" and files:
            src = rnd.choice(files)
            targets = [("", n) for n in free if n in NAMES]
            for d in dirs:
                inner = self.entries(self.here(d))
                targets += [(d + "/", n) for n in NAMES if n not in inner]
            if self.cwd:
                parent = self.cwd.rpartition("/")[0]
                targets += [("../", n) for n in NAMES if n not in self.entries(parent)]
            # The shell's line holds 47 characters.
            targets = [(rel, n) for rel, n in targets if len("FAT1 copy %s %s%s" % (src, rel, n)) <= 47]
            if targets:
                rel, n = rnd.choice(targets)
                if rel == "../":
                    parent = self.cwd.rpartition("/")[0]
                    dst = (parent + "/" + n) if parent else n
                else:
                    dst = self.here(rel + n)
                self.model[dst] = self.model[self.here(src)]
                return ("FAT1 copy %s %s%s" % (src, rel, n),
                        ["mcopy", "-i", self.b, "::/" + self.here(src), "::/" + dst], True, None)
        if kind == "rename" and here and free:
            old = rnd.choice(sorted(here))
            new = rnd.choice(free)
            if here[old] is None:
                prefix = self.here(old) + "/"
                for p in [p for p in self.model if p.startswith(prefix)]:
                    self.model[self.here(new) + "/" + p[len(prefix):]] = self.model.pop(p)
            self.model[self.here(new)] = self.model.pop(self.here(old))
            tool = "mmove" if here[old] is None else "mren"
            return ("FAT1 rename %s %s" % (old, new),
                    [tool, "-i", self.b, "::/" + self.here(old), "::/" + self.here(new)], True, None)
        if kind == "mkdir" and free and self.cwd.count("/") < 2:
            n = rnd.choice([x for x in free if x in DIRS] or free)
            self.model[self.here(n)] = None
            return "FAT1 mkdir " + n, ["mmd", "-i", self.b, "::/" + self.here(n)], True, None
        if kind == "cd":
            # The file commands keep a current directory of at most 64 characters.
            choices = ["/"] + [d for d in dirs if len("/" + self.here(d)) <= 64] + ([".."] if self.cwd else [])
            c = rnd.choice(choices)
            if c == "/":
                self.cwd = ""
            elif c == "..":
                self.cwd = self.cwd.rpartition("/")[0]
            else:
                self.cwd = self.here(c)
            return "FAT1 cd " + c, None, True, None
        if kind == "delete" and here:
            empty_dirs = [d for d in dirs if not self.entries(self.here(d))]
            victims = files + empty_dirs
            if victims:
                v = rnd.choice(victims)
                tool = "mdel" if self.model[self.here(v)] is not None else "mrd"
                del self.model[self.here(v)]
                return "FAT1 delete " + v, [tool, "-i", self.b, "::/" + self.here(v)], True, None
        if kind == "print" and files:
            texts = [f for f in files if b"\0" not in self.model[self.here(f)]]
            if texts:
                f = rnd.choice(texts)
                return "FAT1 print " + f, None, True, self.model[self.here(f)]
        # Commands that must fail and change nothing.
        bad = ["FAT1 delete NOSUCH.TXT", "FAT1 copy NOSUCH.TXT Q.TXT", "FAT1 cd NOSUCH",
               "FAT1 print NOSUCH.TXT"]
        bad += ["FAT1 mkdir " + n for n in here] + ["FAT1 create " + n for n in files]
        bad += ["FAT1 rename %s %s" % (x, y) for x in here for y in here if x != y][:4]
        bad += ["FAT1 delete " + d for d in dirs if self.entries(self.here(d))]
        return rnd.choice(bad), None, False, None

    def test_soak(self):
        steps = int(os.environ.get("SOAK_STEPS", "100"))
        seed = int(os.environ.get("SOAK_SEED", "20130101"))
        rnd = random.Random(seed)
        compared = 0
        for step in range(steps):
            cwd_before = self.cwd
            cmd, mirror, ok, printed = self.choose(rnd)
            where = "step %d (seed %d): %s in /%s" % (step, seed, cmd, cwd_before)
            # One component at a time: a whole path may be longer than a name buffer.
            lines = (["FAT1 cd /"] + ["FAT1 cd " + c for c in cwd_before.split("/")] if cwd_before else [])
            lines += [cmd, "FAT1 dir"]
            out, _ = simrun.card_session(self.a, lines)
            parts = out.split(simrun.PROMPT)
            result = parts[-3]
            failed = b"ERROR" in result or b"*** Failed" in result
            self.assertEqual(failed, not ok, "%s: %r" % (where, result[:300]))
            if printed is not None:
                self.assertIn(printed, result, where)
            if mirror:
                mt(*mirror)
            # The firmware's listing of the directory it is in now.
            listing = {}
            for line in parts[-2].split(b"\r\n"):
                m = DIR_LINE.match(line)
                if m and m.group(3) not in (b".", b".."):
                    listing[m.group(3).decode()] = None if m.group(1).startswith(b"D") else int(m.group(2))
            want = {n: (None if v is None else len(v)) for n, v in self.entries(self.cwd).items()}
            self.assertEqual(listing, want, "%s: listing of /%s" % (where, self.cwd))
            ta, tb = cardcheck.tree(self.a), cardcheck.tree(self.b)
            self.assertEqual(ta, tb, "%s: the volumes differ" % where)
            self.assertEqual(ta, self.expected_tree(), "%s: the volumes differ from the model" % where)
            compared += 1
        for img in (self.a, self.b):
            verdict, text = cardcheck.fsck_verdict(img)
            self.assertEqual(verdict, "clean", text)
        print("soak: %d steps compared (seed %d), %d files and directories at the end"
              % (compared, seed, len(self.model)))


class LongNames(unittest.TestCase):
    # A name longer than 12 characters acts on itself: cut to 12 it would name another file, and a
    # copy, delete or rename would act on that one.
    def test_long_names_act_on_their_own_file(self):
        d = tempfile.mkdtemp(prefix="soaklong")
        try:
            img = os.path.join(d, "card.img")
            simrun.make_card(img, kib=8192, fat=12, dirs=["OLD"],
                             files=[("T1.TXT", b"text\r\n"), ("OLD/README.M", b"keep\r\n")])
            cmds = ["FAT1 copy T1.TXT OLD/README.MD", "FAT1 print OLD/README.MD", "FAT1 cd OLD/README.MD",
                    "FAT1 rename OLD/README.MD T2.TXT", "FAT1 create OLD/README.MD", "FAT1 delete OLD/README.MD"]
            out, _ = simrun.card_session(img, cmds)
            self.assertNotIn(b"*** error while reading command: ", out)
            self.assertEqual(out.count(b"ERROR: chdir failed: (5) Could not find the path\r\n"), 1, out)
            self.assertIn(b"text\r\n", out)
            want = {"T1.TXT": b"text\r\n", "T2.TXT": b"text\r\n", "OLD/": None, "OLD/README.M": b"keep\r\n"}
            self.assertEqual(cardcheck.tree(img), want)
            self.assertEqual(cardcheck.fsck_verdict(img)[0], "clean")
        finally:
            shutil.rmtree(d, ignore_errors=True)

if __name__ == "__main__":
    unittest.main(verbosity=2)
