"""Card images written by `kl25z-sim --format`, checked with fsck.fat and mtools."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from simrun import SIM

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def partition_offset(image):
    """Byte offset of the first MBR partition (0 for a superfloppy)."""
    with open(image, "rb") as f:
        sector = f.read(512)
    if sector[0] in (0xEB, 0xE9):  # a boot sector at 0: no partition table
        return 0
    return int.from_bytes(sector[446 + 8:446 + 12], "little") * 512


@unittest.skipIf(shutil.which("fsck.fat") is None or shutil.which("mdir") is None, "dosfstools/mtools missing")
class FormatCli(unittest.TestCase):
    def test_images_pass_fsck_and_mdir(self):
        tmp = tempfile.mkdtemp()
        cases = [(["--size", "8"], 12), (["--size", "64"], 16), (["--size", "64", "--fat", "32"], 32),
                 (["--size", "300"], 16), (["--size", "16", "--fat", "16", "--superfloppy"], 16)]
        for args, fat in cases:
            with self.subTest(args=args):
                img = os.path.join(tmp, "card.img")
                if os.path.exists(img):
                    os.unlink(img)  # --format keeps an existing image
                p = subprocess.run([SIM, "--format", img, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 0, p.stderr)
                off = partition_offset(img)
                # The offset is told, in the form mtools takes, and the told form works.
                said = re.search(rb"mtools: -i (\S+)@@(\d+) ", p.stdout)
                self.assertIsNotNone(said, p.stdout)
                self.assertEqual((said.group(1).decode(), int(said.group(2))), (img, off))
                self.assertIn(b"at byte offset %d " % off, p.stdout)
                if "--superfloppy" in args:
                    self.assertEqual(off, 0)
                else:
                    self.assertGreater(off, 0)
                    self.assertEqual(off % (64 * 1024), 0, "partition aligned")
                vol = os.path.join(tmp, "vol.img")
                with open(img, "rb") as src, open(vol, "wb") as dst:
                    src.seek(off)
                    shutil.copyfileobj(src, dst)
                fsck = subprocess.run(["fsck.fat", "-n", "-v", vol], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(fsck.returncode, 0, fsck.stdout.decode())
                self.assertIn(b"%d bit entries" % fat, fsck.stdout)
                mdir = subprocess.run(["mdir", "-i", "%s@@%d" % (img, off), "::/"], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=ENV)
                self.assertEqual(mdir.returncode, 0, mdir.stderr)
                self.assertIn(b"bytes free", mdir.stdout)

    def test_bad_requests_are_refused(self):
        tmp = tempfile.mkdtemp()
        img = os.path.join(tmp, "x.img")
        for args in (["--size", "0"], ["--size", "8", "--fat", "32"], ["--fat", "16"], ["--size", "8", "--fat", "7"]):
            with self.subTest(args=args):
                p = subprocess.run([SIM, "--format", img, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(b"kl25z-sim:", p.stderr)


if __name__ == "__main__":
    unittest.main()
