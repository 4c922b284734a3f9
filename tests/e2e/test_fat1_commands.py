"""The FAT1 file commands through kl25z-sim on images made with mkfs.fat, mmd and mcopy: listing
layout, cd, copy, delete, create, mkdir, rename, their error lines and usage errors."""
import calendar
import os
import re
import tempfile
import unittest

from simrun import (MOUNTED, PROMPT, card_replies, card_session, failed, fsck_clean, help_line, make_card, mtools, run,
                    status_line)

STAMP = calendar.timegm((2016, 3, 1, 10, 30, 0))  # 10:30 on 1 March 2016
LOG = bytes(range(256)) * 4 + b"x" * 210  # 1234 bytes

FAT1_HELP = b"".join(help_line(c, t) for c, t in [
    (b"FAT1", b"Group of FAT1 commands"),
    (b"  help|status", b"Print help or status information"),
    (b"  cd [<directoryName>]", b"Change the current directory or display the name of the current directory"),
    (b"  dir [<directoryName>]", b"Prints a directory"),
    (b"  copy <src> <dst>", b"Copy a file"),
    (b"  delete <filename>", b"Delete a file"),
    (b"  create <filename>", b"Create a file"),
    (b"  mkdir <directory>", b"Create a directory"),
    (b"  rename <src> <dst>", b"Rename a file"),
    (b"  print <filename>", b"Print a file"),
    (b"  printhex <filename>", b"Print a file as hexdump"),
    (b"  printsector <number>", b"Print disk sector"),
    (b"  diskinfo", b"Print disk information"),
    (b"  benchmark", b"Run disk benchmark"),
])


def error_line(msg, code, text):
    return b"ERROR: " + msg + b": (" + str(code).encode() + b") " + text + b"\r\n"


def usage(handler_text, usage_text):
    return (b"*** error while reading command: " + handler_text + b"\r\n*** Usage: " + usage_text + b"\r\n")


DIR_LINE = re.compile(rb"D---- (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)          0 (\S+)\r\n")


def free_kib(image):
    """Free space as mdir counts it, in KiB."""
    text = mtools("mdir", "-i", image, "::/").decode()
    m = re.search(r"([\d ]+) bytes free", text)
    return int(m.group(1).replace(" ", "")) // 1024


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "card.img")

    def tearDown(self):
        self.tmp.cleanup()

    def card(self, **kw):
        kw.setdefault("files", [("LOG.TXT", LOG)])
        kw.setdefault("stamp", STAMP)
        make_card(self.img, **kw)

    def session(self, lines, **kw):
        out, _ = card_session(self.img, lines, **kw)
        self.assertTrue(out.startswith(MOUNTED), out[:200])
        return out[len(MOUNTED):]

    def replies(self, lines, **kw):
        return card_replies(self.img, lines, **kw)

    def assertClean(self):
        ok, report = fsck_clean(self.img)
        self.assertTrue(ok, report)


class HelpAndStatus(Base):
    def test_start_up_help_lists_the_group_last_in_table_order(self):
        out, _, _ = run([], b"")
        self.assertTrue(out.endswith(b"Prints the current date if no argument\r\n" + FAT1_HELP + PROMPT), out)

    def test_group_help_and_status(self):
        self.card()
        help_, status = self.replies([b"FAT1 help", b"FAT1 status"])
        self.assertEqual(help_, FAT1_HELP)
        self.assertEqual(status, status_line(b"FAT1", b"\r\n") + status_line(b"  present", b"drive0: yes\r\n")
                         + status_line(b"  protected", b"drive0: no\r\n"))

    def test_status_without_card(self):
        out, _ = card_session(None, [b"FAT1 status"])
        self.assertEqual(out, status_line(b"FAT1", b"\r\n") + status_line(b"  present", b"drive0: no\r\n")
                         + status_line(b"  protected", b"drive0: no\r\n") + PROMPT)

    def test_diskinfo_followed_by_a_blank_is_not_ours(self):
        self.card()
        (reply,) = self.replies([b"FAT1 diskinfo "])
        self.assertEqual(reply, failed(b"FAT1 diskinfo "))


class Listing(Base):
    def test_root_listing_exact_layout(self):
        self.card(dirs=["SUB"], files=[("LOG.TXT", LOG), ("EMPTY.DAT", b"")])
        (reply,) = self.replies([b"FAT1 dir"])
        lines = reply.split(b"\r\n")
        self.assertEqual(lines[0], b"Directory of /")
        m = DIR_LINE.fullmatch(lines[1] + b"\r\n")
        self.assertIsNotNone(m, lines[1])
        self.assertEqual(m.group(6), b"SUB")
        self.assertEqual(lines[2], b"----A 2016-03-01 10:30       1234 LOG.TXT")
        self.assertEqual(lines[3], b"----A 2016-03-01 10:30          0 EMPTY.DAT")
        self.assertEqual(lines[4], b"2 File(s), 1234 bytes total")
        self.assertEqual(lines[5], b"1 Dir(s), %d KBytes free" % free_kib(self.img))
        self.assertEqual(lines[6:], [b""])

    def test_empty_root_and_free_space_on_each_fat_type(self):
        for fat, kib, extra in ((12, 2048, []), (16, 32768, []), (32, 65536, ["-s", "1"])):
            self.card(fat=fat, kib=kib, files=[], mkfs_args=extra)
            (reply,) = self.replies([b"FAT1 dir"])
            self.assertEqual(reply, b"Directory of /\r\n0 File(s), 0 bytes total\r\n0 Dir(s), %d KBytes free\r\n"
                             % free_kib(self.img), fat)

    def test_attributes_label_and_long_names(self):
        self.card(files=[("LOG.TXT", LOG), ("lower.txt", b"abc")], mkfs_args=["-n", "VOLNAME"])
        mtools("mattrib", "-i", self.img, "+r", "+h", "+s", "-a", "::/LOG.TXT")
        (reply,) = self.replies([b"FAT1 dir /"])
        lines = reply.split(b"\r\n")
        self.assertEqual(lines[0], b"Directory of /")
        # The label and the long-name parts are not listed.
        self.assertEqual(lines[1], b"-RHS- 2016-03-01 10:30       1234 LOG.TXT")
        self.assertEqual(lines[2], b"----A 2016-03-01 10:30          3 LOWER.TXT")
        self.assertEqual(lines[3], b"2 File(s), 1237 bytes total")
        self.assertTrue(lines[4].startswith(b"0 Dir(s), "), lines[4])

    def test_subdirectory_counts_dot_entries_and_missing_directory(self):
        self.card(dirs=["SUB", "SUB/INNER"], files=[("LOG.TXT", LOG), ("SUB/INNER/A.TXT", b"12345")])
        sub, missing, inner = self.replies([b"FAT1 dir SUB", b"FAT1 dir NOPE", b"FAT1 dir SUB/INNER"])
        lines = sub.split(b"\r\n")
        self.assertEqual(lines[0], b"Directory of SUB")
        names = [DIR_LINE.fullmatch(l + b"\r\n").group(6) for l in lines[1:4]]
        self.assertEqual(names, [b".", b"..", b"INNER"])
        self.assertEqual(lines[4], b"0 File(s), 0 bytes total")
        self.assertTrue(lines[5].startswith(b"3 Dir(s), "))
        self.assertEqual(missing, b"Directory of NOPE\r\n" + error_line(b"opendir failed", 5, b"Could not find the path")
                         + b"PrintDir failed\r\n" + failed(b"FAT1 dir NOPE"))
        self.assertIn(b"----A 2016-03-01 10:30          5 A.TXT\r\n1 File(s), 5 bytes total\r\n2 Dir(s), ", inner)

    def test_dir_word_without_blank_lists_the_current_directory(self):
        self.card()
        plain, glued = self.replies([b"FAT1 dir", b"FAT1 dirX"])
        self.assertTrue(plain.startswith(b"Directory of /\r\n"))
        self.assertEqual(plain, glued)


class ChangeDirectory(Base):
    def test_cd_shows_and_changes_the_current_directory(self):
        self.card(dirs=["SUB", "SUB/AAAAAAAA"])
        r = self.replies([b"FAT1 cd", b"FAT1 cd SUB", b"FAT1 cd", b"FAT1 dir", b"FAT1 cd ..", b"FAT1 cd"])
        self.assertEqual(r[0], b"/\r\n")
        self.assertEqual(r[1], b"")
        self.assertEqual(r[2], b"/SUB\r\n")
        self.assertTrue(r[3].startswith(b"Directory of /SUB\r\n"), r[3])
        self.assertEqual(r[4], b"")
        self.assertEqual(r[5], b"/\r\n")

    def test_path_longer_than_an_8_3_name_is_shown_and_listed(self):
        self.card(dirs=["SUB", "SUB/AAAAAAA", "SUB/AAAAAAA/B"])
        r = self.replies([b"FAT1 cd SUB/AAAAAAA", b"FAT1 cd", b"FAT1 cd B", b"FAT1 cd", b"FAT1 dir"])
        self.assertEqual(r[0], b"")
        self.assertEqual(r[1], b"/SUB/AAAAAAA\r\n")
        self.assertEqual(r[2], b"")
        self.assertEqual(r[3], b"/SUB/AAAAAAA/B\r\n")
        self.assertTrue(r[4].startswith(b"Directory of /SUB/AAAAAAA/B\r\n"), r[4])
        self.assertIn(b"0 File(s), 0 bytes total\r\n2 Dir(s), ", r[4])

    def test_cd_errors(self):
        self.card()
        missing, quote = self.replies([b"FAT1 cd NOPE", b'FAT1 cd "SUB'])
        self.assertEqual(missing, error_line(b"chdir failed", 5, b"Could not find the path") + failed(b"FAT1 cd NOPE"))
        self.assertEqual(quote, b"reading directory name failed!\r\n" + failed(b'FAT1 cd "SUB'))


class WritingCommands(Base):
    def test_create_mkdir_rename_delete_leave_the_volume_clean(self):
        self.card()
        r = self.replies([b"FAT1 create NEW.TXT", b"FAT1 mkdir D", b"FAT1 rename NEW.TXT D/MOVED.TXT",
                          b"FAT1 create D/B.TXT", b"FAT1 delete D/B.TXT"])
        self.assertEqual(r, [b""] * 5)
        self.assertEqual(mtools("mdir", "-b", "-i", self.img, "::/").split(), [b"::/LOG.TXT", b"::/D/"])
        self.assertEqual(mtools("mdir", "-b", "-i", self.img, "::/D").split(), [b"::/D/MOVED.TXT"])
        self.assertEqual(mtools("mtype", "-i", self.img, "::/D/MOVED.TXT"), b"")
        self.assertClean()

    def test_create_on_an_existing_file_fails_with_code_8_and_keeps_it(self):
        self.card()
        (reply,) = self.replies([b"FAT1 create LOG.TXT"])
        self.assertEqual(reply, error_line(b"creating new file failed", 8, b"Access denied due to prohibited access")
                         + failed(b"FAT1 create LOG.TXT"))
        self.assertEqual(mtools("mtype", "-i", self.img, "::/LOG.TXT"), LOG)

    def test_failure_lines_of_the_writing_commands(self):
        self.card(dirs=["DATA"])
        r = self.replies([b"FAT1 delete", b"FAT1 delete NOPE.TXT", b"FAT1 mkdir DATA", b"FAT1 rename NOPE.TXT X.TXT",
                          b"FAT1 rename LOG.TXT DATA"])
        self.assertEqual(r[0], error_line(b"unlink failed", 6, b"The path name format is invalid") + failed(b"FAT1 delete"))
        self.assertEqual(r[1], error_line(b"unlink failed", 4, b"Could not find the file") + failed(b"FAT1 delete NOPE.TXT"))
        self.assertEqual(r[2], error_line(b"mkdir failed", 8, b"Access denied due to prohibited access")
                         + failed(b"FAT1 mkdir DATA"))
        self.assertEqual(r[3], error_line(b"rename failed", 4, b"Could not find the file")
                         + failed(b"FAT1 rename NOPE.TXT X.TXT"))
        self.assertEqual(r[4], error_line(b"rename failed", 8, b"Access denied due to prohibited access")
                         + failed(b"FAT1 rename LOG.TXT DATA"))
        self.assertClean()

    def test_quoted_names_and_names_beyond_8_3(self):
        self.card()
        r = self.replies([b'FAT1 create "A B.TXT"', b"FAT1 create ABCDEFGH.TXTXYZ", b'FAT1 copy "LOG.TXT" "C.TXT"'])
        self.assertEqual(r[0], error_line(b"creating new file failed", 6, b"The path name format is invalid")
                         + failed(b'FAT1 create "A B.TXT"'))
        # Not cut to 12 characters (another file's name): the file system refuses it whole.
        self.assertEqual(r[1], error_line(b"creating new file failed", 6, b"The path name format is invalid")
                         + failed(b"FAT1 create ABCDEFGH.TXTXYZ"))
        self.assertEqual(r[2], b"")
        names = mtools("mdir", "-b", "-i", self.img, "::/").split()
        self.assertNotIn(b"::/ABCDEFGH.TXT", names)
        self.assertEqual(mtools("mtype", "-i", self.img, "::/C.TXT"), LOG)

class Copy(Base):
    def test_copy_new_and_over_an_existing_file(self):
        self.card(files=[("LOG.TXT", LOG), ("OLD.TXT", b"old contents " * 100)])
        r = self.replies([b"FAT1 copy LOG.TXT NEW.TXT", b"FAT1 copy LOG.TXT OLD.TXT"])
        self.assertEqual(r, [b"", b""])
        self.assertEqual(mtools("mtype", "-i", self.img, "::/NEW.TXT"), LOG)
        self.assertEqual(mtools("mtype", "-i", self.img, "::/OLD.TXT"), LOG)
        self.assertClean()

    def test_copy_sizes_around_the_piece_and_sector_boundaries(self):
        sizes = [0, 1, 31, 32, 33, 511, 512, 513, 2047, 2048, 2049, 5000]
        files = [("S%d.BIN" % n, bytes((i * 7 + n) & 0xFF for i in range(n))) for n in sizes]
        self.card(files=files, mkfs_args=["-s", "4"])
        r = self.replies([b"FAT1 copy S%d.BIN D%d.BIN" % (n, n) for n in sizes])
        self.assertEqual(r, [b""] * len(sizes))
        for (name, data), n in zip(files, sizes):
            self.assertEqual(mtools("mtype", "-i", self.img, "::/D%d.BIN" % n), data, n)
        self.assertClean()

    def test_missing_source_and_destination_failures_release_the_source(self):
        self.card()
        r = self.replies([b"FAT1 copy NOPE.TXT X.TXT", b"FAT1 copy LOG.TXT NODIR/X.TXT", b"FAT1 delete LOG.TXT"])
        self.assertEqual(r[0], error_line(b"open source file failed", 4, b"Could not find the file")
                         + failed(b"FAT1 copy NOPE.TXT X.TXT"))
        self.assertEqual(r[1], error_line(b"open destination file failed", 5, b"Could not find the path")
                         + failed(b"FAT1 copy LOG.TXT NODIR/X.TXT"))
        # The source was closed after the failed destination, so it can be deleted.
        self.assertEqual(r[2], b"")
        self.assertEqual(mtools("mdir", "-b", "-i", self.img, "::/", check=False).split(), [])
        self.assertClean()

    def test_copy_onto_a_full_volume_stops_and_closes_both(self):
        # The card's capacity comes in steps of 512 KiB, so the volume fills the whole card.
        big = bytes(i & 0xFF for i in range(600 * 1024))
        self.card(kib=1024, fat=12, files=[("BIG.BIN", big)])
        r = self.replies([b"FAT1 copy BIG.BIN BIG2.BIN", b"FAT1 delete BIG2.BIN", b"FAT1 delete BIG.BIN"])
        self.assertEqual(r[0], b"failed writing destination file, or disk full\r\n" + failed(b"FAT1 copy BIG.BIN BIG2.BIN"))
        self.assertEqual(r[1:], [b"", b""])
        self.assertClean()

    def test_usage_errors(self):
        self.card()
        cases = [
            (b"FAT1 copy LOG.TXT", b"copy LOG.TXT", b"copy srcFileName dstFileName"),
            (b"FAT1 copy LOG.TXT\tX.TXT", b"copy LOG.TXT\tX.TXT", b"copy srcFileName dstFileName"),
            (b'FAT1 copy "LOG.TXT X.TXT', b'copy "LOG.TXT X.TXT', b"copy srcFileName dstFileName"),
            (b'FAT1 copy LOG.TXT "X.TXT', b'copy LOG.TXT "X.TXT', b"copy srcFileName dstFileName"),
            (b"FAT1 rename LOG.TXT", b"rename LOG.TXT", b"rename srcFileName dstFileName"),
            (b'FAT1 delete "LOG.TXT', b'delete "LOG.TXT', b"delete fileName"),
            (b'FAT1 create "X', b'create "X', b"create fileName"),
            (b'FAT1 mkdir "X', b'mkdir "X', b"mkdir directoryName"),
            (b'FAT1 print "X', b'print "X', b"print fileName"),
            (b'FAT1 printhex "X', b'printhex "X', b"printhex fileName"),
            (b"FAT1 printsector", b"printsector", b"printsector <number>"),
            (b"FAT1 printsector x", b"printsector x", b"printsector <number>"),
            (b"FAT1 printsector 12345678901", b"printsector 12345678901", b"printsector <number>"),
        ]
        r = self.replies([c for c, _, _ in cases])
        for (cmd, text, use), reply in zip(cases, r):
            self.assertEqual(reply, usage(text, use) + failed(cmd), cmd)
        self.assertEqual(mtools("mtype", "-i", self.img, "::/LOG.TXT"), LOG)


class NoCard(Base):
    def test_every_file_command_fails_with_code_12(self):
        cases = [
            (b"FAT1 dir", b"getcwd failed"),
            (b"FAT1 cd", b"getcwd failed"),
            (b"FAT1 dir /", None),
            (b"FAT1 cd SUB", b"chdir failed"),
            (b"FAT1 copy A.TXT B.TXT", b"open source file failed"),
            (b"FAT1 delete A.TXT", b"unlink failed"),
            (b"FAT1 create A.TXT", b"creating new file failed"),
            (b"FAT1 mkdir D", b"mkdir failed"),
            (b"FAT1 rename A.TXT B.TXT", b"rename failed"),
            (b"FAT1 print A.TXT", b"open file failed"),
        ]
        out, _ = card_session(None, [c for c, _ in cases])
        parts = out.split(PROMPT)[:-1]
        self.assertEqual(len(parts), len(cases))
        line12 = lambda m: error_line(m, 12, b"The volume has no work area")
        for (cmd, msg), reply in zip(cases, parts):
            if msg is None:
                expected = b"Directory of /\r\n" + line12(b"opendir failed") + b"PrintDir failed\r\n"
            else:
                expected = line12(msg)
            if cmd == b"FAT1 print A.TXT":
                expected += b"\r\n"
            self.assertEqual(reply, expected + failed(cmd), cmd)


if __name__ == "__main__":
    unittest.main()
