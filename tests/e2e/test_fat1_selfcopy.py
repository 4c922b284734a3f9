"""A copy onto its own source through kl25z-sim: refused with the sharing-policy error, the file
left byte for byte as it was, the source closed again and the volume clean."""
import os
import subprocess
import tempfile
import unittest

from simrun import MOUNTED, PROMPT, card_replies, card_session, failed, fsck_clean, make_card, mtools

LOG = b"".join(b"%05d temperature 21.%d C\r\n" % (i, i % 10) for i in range(300))  # 7200 bytes, 15 sectors
REFUSED = (b"ERROR: open destination file failed: (16) "
           b"The operation is rejected according to the file sharing policy\r\n")


class SelfCopy(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "card.img")
        make_card(self.img, dirs=["SUB"], files=[("LOG.TXT", LOG), ("SUB/DATA.TXT", LOG[:1000])])
        with open(self.img, "rb") as f:
            self.before = f.read()

    def tearDown(self):
        self.tmp.cleanup()

    def replies(self, lines):
        return card_replies(self.img, lines)

    def check_unchanged(self):
        self.assertEqual(mtools("mtype", "-i", self.img, "::/LOG.TXT"), LOG)
        with tempfile.NamedTemporaryFile(dir=self.tmp.name) as copy:
            mtools("mcopy", "-n", "-o", "-i", self.img, "::/LOG.TXT", copy.name)
            plain = os.path.join(self.tmp.name, "plain.txt")
            with open(plain, "wb") as f:
                f.write(LOG)
            self.assertEqual(subprocess.run(["cmp", copy.name, plain]).returncode, 0)
        ok, report = fsck_clean(self.img)
        self.assertTrue(ok, report)

    def test_three_spellings_of_the_same_file(self):
        spellings = [
            (b"FAT1 copy LOG.TXT LOG.TXT", None),
            (b"FAT1 copy LOG.TXT ./LOG.TXT", None),
            (b"FAT1 copy ../LOG.TXT /LOG.TXT", b"FAT1 cd SUB"),
        ]
        lines = []
        for cmd, before in spellings:
            if before:
                lines.append(before)
            lines.append(cmd)
        r = self.replies(lines)
        i = 0
        for cmd, before in spellings:
            if before:
                self.assertEqual(r[i], b"")
                i += 1
            self.assertEqual(r[i], REFUSED + failed(cmd), cmd)
            i += 1
        self.check_unchanged()
        # Nothing was written: the image is the same, byte for byte.
        with open(self.img, "rb") as f:
            self.assertEqual(f.read(), self.before)

    def test_source_is_released_after_the_refusal(self):
        # Writing over LOG.TXT succeeds only if no refused copy left it open.
        r = self.replies([b"FAT1 copy LOG.TXT LOG.TXT", b"FAT1 copy LOG.TXT LOG.TXT", b"FAT1 copy LOG.TXT LOG.TXT",
                          b"FAT1 copy LOG.TXT LOG.TXT", b"FAT1 copy LOG.TXT K.TXT", b"FAT1 copy K.TXT LOG.TXT",
                          b"FAT1 delete K.TXT"])
        self.assertEqual(r[:4], [REFUSED + failed(b"FAT1 copy LOG.TXT LOG.TXT")] * 4)
        self.assertEqual(r[4:], [b"", b"", b""])
        self.check_unchanged()

    def test_other_files_in_the_same_directory_still_copy(self):
        r = self.replies([b"FAT1 cd SUB", b"FAT1 copy DATA.TXT DATA.TXT", b"FAT1 copy DATA.TXT ../D2.TXT"])
        self.assertEqual(r[1], REFUSED + failed(b"FAT1 copy DATA.TXT DATA.TXT"))
        self.assertEqual(r[2], b"")
        self.assertEqual(mtools("mtype", "-i", self.img, "::/D2.TXT"), LOG[:1000])
        self.assertEqual(mtools("mtype", "-i", self.img, "::/SUB/DATA.TXT"), LOG[:1000])
        self.check_unchanged()


if __name__ == "__main__":
    unittest.main()
