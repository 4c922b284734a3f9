"""Paths longer than an 8.3 name in the FAT1 file commands, through kl25z-sim, judged by mtools and
fsck.fat: every command with paths up to the longest command line, a deep current directory, and
the limit of the current directory's path (FAT1_CWD_MAX, 64 characters)."""
import os
import re
import subprocess
import unittest

import test_fat1_commands
from simrun import BUILD, PROMPT, ROOT, failed, make_card, mtools

LINE_MAX = 47  # the shell's 48-byte line buffer, NUL included
CWD_MAX = 64
TEXT = b"seven lines of text\r\n" * 7

A = "AAAAAAAA.AAA"
B = A + "/BBBBBBBB.BBB"          # 25 characters
C = B + "/CCCCCCCC.CCC"          # 38
D = C + "/DDDDDDDD.DDD"          # 51: "/" + D is 52


def hexdump(data):
    out = b""
    for off in range(0, len(data), 16):
        chunk = data[off:off + 16]
        out += b"0x%08X: " % off + b"".join(b"%02X " % c for c in chunk) + b"-- " * (16 - len(chunk))
        out += b" " + bytes(c if 0x20 <= c <= 0x7F else 0x2E for c in chunk) + b"-" * (16 - len(chunk)) + b"\r\n"
    return out


def too_deep(what):
    return (b"ERROR: " + what + b" refused: the current directory would be longer than 64 characters\r\n")


class Base(test_fat1_commands.Base):
    def replies(self, lines):
        for line in lines:
            self.assertLessEqual(len(line), LINE_MAX, line)
        return super().replies(lines)

    def names(self, path):
        return sorted(mtools("mdir", "-b", "-i", self.img, "::/" + path).split())


class LongPaths(Base):
    def test_readme_example(self):
        make_card(self.img)
        r = self.replies(["FAT1 create LOG.TXT", "FAT1 mkdir DATA", "FAT1 copy LOG.TXT DATA/COPY.TXT"])
        self.assertEqual(r, [b""] * 3)
        self.assertEqual(self.names("DATA"), [b"::/DATA/COPY.TXT"])
        self.assertClean()

    def test_readme_session_runs_as_shown(self):
        # The scripted session in README.md, typed as its printf types it, on a card made as it
        # makes it; the output from the start-up prompt on is the README's, line for line.
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        m = re.search(r"\n    \$ build/host/kl25z-sim --format card\.img --size (\d+)\n"
                      r"    \$ printf '([^']*)' \\\n +\| build/host/kl25z-sim --card card\.img\n((?:    .*\n)+)", readme)
        self.assertIsNotNone(m, "the scripted session is not in README.md")
        # The README's own program, also when the suite runs on kl25z-emu (whose heap differs).
        sim = os.path.join(BUILD, "kl25z-sim")
        subprocess.run([sim, "--format", self.img, "--size", m.group(1)], check=True, capture_output=True)
        typed = m.group(2).encode().decode("unicode_escape").encode("latin-1")
        out = subprocess.run([sim, "--card", self.img], input=typed, check=True, capture_output=True).stdout
        out = out[out.index(PROMPT):]
        shown = [line[4:].rstrip() for line in m.group(3).splitlines()]
        self.assertEqual([line.rstrip() for line in out.decode().split("\r\n")], shown)

    def test_every_command_with_paths_up_to_the_longest_line(self):
        make_card(self.img, dirs=[A, B], files=[(B + "/T.TXT", TEXT)])
        lines = [
            "FAT1 mkdir " + B + "/NEWDIR.DIR",                 # 47 characters
            "FAT1 create " + B + "/NEWFILE.T",                 # 47
            "FAT1 copy " + B + "/T.TXT CP.TX",                 # 47
            "FAT1 copy CP.TX " + B + "/C2",                    # 44
            "FAT1 rename " + B + "/C2 R.TXT",                  # 46
            "FAT1 rename R.TXT " + A + "/RENAMED.TX",          # 41
            "FAT1 print " + A + "/RENAMED.TX",
            "FAT1 printhex " + B + "/T.TXT",
            "FAT1 dir " + B + "/NEWDIR.DIR",
            "FAT1 cd " + B + "/NEWDIR.DIR",
            "FAT1 cd",
            "FAT1 create E",
            "FAT1 cd /",
            "FAT1 delete " + B + "/NEWFILE.T",                 # 47
        ]
        for i in (0, 1, 2, 13):
            self.assertEqual(len(lines[i]), LINE_MAX)
        r = self.replies(lines)
        self.assertEqual(r[:6], [b""] * 6)
        self.assertEqual(r[6], TEXT + b"\r\n")
        self.assertEqual(r[7], hexdump(TEXT))
        self.assertTrue(r[8].startswith(b"Directory of " + B.encode() + b"/NEWDIR.DIR\r\n"), r[8])
        self.assertIn(b" ..\r\n0 File(s), 0 bytes total\r\n2 Dir(s), ", r[8])
        self.assertEqual(r[9:], [b"", b"/" + B.encode() + b"/NEWDIR.DIR\r\n", b"", b"", b""])
        self.assertEqual(self.names(""), [b"::/AAAAAAAA.AAA/", b"::/CP.TX"])
        self.assertEqual(self.names(A), [b"::/" + x.encode() for x in (A + "/BBBBBBBB.BBB/", A + "/RENAMED.TX")])
        self.assertEqual(self.names(B), [b"::/" + x.encode() for x in (B + "/NEWDIR.DIR/", B + "/T.TXT")])
        self.assertEqual(self.names(B + "/NEWDIR.DIR"), [b"::/" + B.encode() + b"/NEWDIR.DIR/E"])
        for path in ("CP.TX", A + "/RENAMED.TX"):
            self.assertEqual(mtools("mtype", "-i", self.img, "::/" + path), TEXT)
        self.assertClean()

    def test_long_names_are_not_cut_to_another_file(self):
        # Cut to 12 characters, OLD/README.MD would be OLD/README.M, which exists.
        make_card(self.img, dirs=["OLD"], files=[("T1.TXT", b"text\r\n"), ("OLD/README.M", b"keep\r\n")])
        r = self.replies(["FAT1 copy T1.TXT OLD/README.MD", "FAT1 print OLD/README.MD",
                          "FAT1 rename OLD/README.MD OLD/NOTES.MD", "FAT1 create OLD/README.MD",
                          "FAT1 delete OLD/README.MD"])
        self.assertEqual(r, [b"", b"text\r\n\r\n", b"", b"", b""])
        self.assertEqual(self.names("OLD"), [b"::/OLD/NOTES.MD", b"::/OLD/README.M"])
        self.assertEqual(mtools("mtype", "-i", self.img, "::/OLD/README.M"), b"keep\r\n")
        self.assertEqual(mtools("mtype", "-i", self.img, "::/OLD/NOTES.MD"), b"text\r\n")
        self.assertClean()

    def test_a_name_too_long_for_8_3_is_the_file_systems_error(self):
        make_card(self.img)
        (r,) = self.replies(["FAT1 create ABCDEFGH.TXTXYZ"])
        self.assertEqual(r, b"ERROR: creating new file failed: (6) The path name format is invalid\r\n"
                         + failed(b"FAT1 create ABCDEFGH.TXTXYZ"))
        self.assertEqual(self.names(""), [])


class DeepCurrentDirectory(Base):
    def setUp(self):
        super().setUp()
        make_card(self.img, dirs=[A, B, C, D, D + "/EEEEEEEE.EEE", D + "/EEEEEEE.EEE"],
                  files=[("LOG.TXT", TEXT), (D + "/IN.TXT", TEXT)])

    def enter(self, path):
        return ["FAT1 cd /"] + ["FAT1 cd " + part for part in path.split("/")]

    def test_commands_from_a_deep_current_directory(self):
        lines = self.enter(D) + ["FAT1 cd", "FAT1 dir", "FAT1 copy IN.TXT ../UP.TXT", "FAT1 copy /LOG.TXT L.TXT",
                                 "FAT1 rename L.TXT EEEEEEE.EEE/L2.TXT", "FAT1 print EEEEEEE.EEE/L2.TXT",
                                 "FAT1 mkdir NEW", "FAT1 create NEW/F.TXT", "FAT1 delete IN.TXT"]
        r = self.replies(lines)
        n = len(self.enter(D))
        self.assertEqual(r[:n], [b""] * n)
        self.assertEqual(r[n], b"/" + D.encode() + b"\r\n")
        self.assertTrue(r[n + 1].startswith(b"Directory of /" + D.encode() + b"\r\n"), r[n + 1])
        self.assertIn(b" IN.TXT\r\n", r[n + 1])
        self.assertEqual(r[n + 2:n + 5], [b""] * 3)
        self.assertEqual(r[n + 5], TEXT + b"\r\n")
        self.assertEqual(r[n + 6:], [b""] * 3)
        self.assertEqual(mtools("mtype", "-i", self.img, "::/" + C + "/UP.TXT"), TEXT)
        self.assertEqual(mtools("mtype", "-i", self.img, "::/" + D + "/EEEEEEE.EEE/L2.TXT"), TEXT)
        self.assertEqual(self.names(D), sorted(b"::/" + D.encode() + x for x in (b"/EEEEEEEE.EEE/", b"/EEEEEEE.EEE/",
                                                                                  b"/NEW/")))
        self.assertEqual(self.names(D + "/NEW"), [b"::/" + D.encode() + b"/NEW/F.TXT"])
        self.assertClean()

    def test_the_current_directory_goes_down_to_64_characters_and_no_deeper(self):
        deepest = "/" + D + "/EEEEEEE.EEE"
        self.assertEqual(len(deepest), CWD_MAX)
        lines = self.enter(D) + ["FAT1 cd EEEEEEE.EEE", "FAT1 cd", "FAT1 dir", "FAT1 cd ..",
                                 "FAT1 cd EEEEEEEE.EEE", "FAT1 cd", "FAT1 cd ./EEEEEEEE.EEE/../EEEEEEE.EEE", "FAT1 cd"]
        r = self.replies(lines)
        n = len(self.enter(D))
        self.assertEqual(r[n], b"")
        self.assertEqual(r[n + 1], deepest.encode() + b"\r\n")
        self.assertTrue(r[n + 2].startswith(b"Directory of " + deepest.encode() + b"\r\n"), r[n + 2])
        self.assertEqual(r[n + 3], b"")
        self.assertEqual(r[n + 4], too_deep(b"chdir") + failed(b"FAT1 cd EEEEEEEE.EEE"))
        self.assertEqual(r[n + 5], b"/" + D.encode() + b"\r\n")  # unchanged
        self.assertEqual(r[n + 6], b"")
        self.assertEqual(r[n + 7], deepest.encode() + b"\r\n")

    def test_a_rename_that_would_lengthen_the_current_directory_is_undone(self):
        lines = self.enter(D + "/EEEEEEE.EEE") + ["FAT1 rename ../EEEEEEE.EEE ../EEEEEE.EEE",
                                                  "FAT1 rename ../EEEEEE.EEE ../EEEEEEEF.EEE", "FAT1 cd"]
        r = self.replies(lines)
        n = len(self.enter(D + "/EEEEEEE.EEE"))
        self.assertEqual(r[n], b"")  # one character shorter
        self.assertEqual(r[n + 1], too_deep(b"rename") + failed(lines[n + 1].encode()))
        self.assertEqual(r[n + 2], b"/" + D.encode() + b"/EEEEEE.EEE\r\n")
        self.assertEqual(self.names(D), sorted(b"::/" + D.encode() + x for x in (b"/EEEEEEEE.EEE/", b"/EEEEEE.EEE/",
                                                                                  b"/IN.TXT")))
        self.assertClean()


if __name__ == "__main__":
    unittest.main()
