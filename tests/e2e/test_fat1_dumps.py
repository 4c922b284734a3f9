"""FAT1 print, printhex and printsector through kl25z-sim: exact layouts against the bytes of the
file or the image."""
import os
import tempfile
import unittest

from simrun import MOUNTED, PROMPT, card_replies, card_session, failed, make_card



def ascii_column(chunk):
    return b" " + bytes(c if 0x20 <= c <= 0x7F else ord(".") for c in chunk) + b"-" * (16 - len(chunk))


def hex_dump(data):
    """The printhex layout of a whole file."""
    out = b""
    for off in range(0, len(data), 16):
        chunk = data[off:off + 16]
        out += b"0x%08X: " % off + b"".join(b"%02X " % c for c in chunk) + b"-- " * (16 - len(chunk))
        out += ascii_column(chunk) + b"\r\n"
    return out


def sector_dump(number, data):
    out = b"dumping disk sector: 0x%08X, sector size 512" % number
    for off in range(0, 512, 16):
        chunk = data[off:off + 16]
        out += b"\r\n0x%04X: " % off + b"".join(b"%02X " % c for c in chunk) + ascii_column(chunk)
    return out + b"\r\n"


def error_line(msg, code, text):
    return b"ERROR: " + msg + b": (" + str(code).encode() + b") " + text + b"\r\n"


class Dumps(unittest.TestCase):
    FILES = {
        "ABN.TXT": b"AB\n",
        "EMPTY.TXT": b"",
        "TEXT.TXT": b"The quick brown fox jumps over the lazy dog.\r\nSecond line, long enough for pieces.\r\n",
        "ZERO.BIN": b"abcd\x00efgh" + b"i" * 22 + b"JKLMNOPQ",  # 40 bytes, a zero in the first piece
        "EDGES.BIN": bytes([0x7F, 0x20, 0x1F, 0x80, 0x00, 0xFF, 0x41]),
        "SIXTEEN.BIN": bytes(range(32)),
        "R": b"file named r\n",
    }

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.img = os.path.join(cls.tmp.name, "card.img")
        make_card(cls.img, files=list(cls.FILES.items()))
        with open(cls.img, "rb") as f:
            cls.image = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def replies(self, lines):
        return card_replies(self.img, lines)

    def test_print(self):
        r = self.replies([b"FAT1 print TEXT.TXT", b"FAT1 print EMPTY.TXT", b"FAT1 print ZERO.BIN",
                          b"FAT1 print NOPE.TXT", b"FAT1 printer x"])
        self.assertEqual(r[0], self.FILES["TEXT.TXT"] + b"\r\n")
        self.assertEqual(r[1], b"\r\n")
        # A zero byte ends its 31-byte piece; the next piece starts at byte 31.
        self.assertEqual(r[2], b"abcd" + self.FILES["ZERO.BIN"][31:] + b"\r\n")
        self.assertEqual(r[3], error_line(b"open file failed", 4, b"Could not find the file") + b"\r\n"
                         + failed(b"FAT1 print NOPE.TXT"))
        # "printer x" prints the file whose name starts one character after "print".
        self.assertEqual(r[4], self.FILES["R"] + b"\r\n")

    def test_printhex(self):
        r = self.replies([b"FAT1 printhex ABN.TXT", b"FAT1 printhex EMPTY.TXT", b"FAT1 printhex EDGES.BIN",
                          b"FAT1 printhex SIXTEEN.BIN", b"FAT1 printhex TEXT.TXT", b"FAT1 printhex NOPE.TXT"])
        self.assertEqual(r[0], b"0x00000000: 41 42 0A " + b"-- " * 13 + b" AB." + b"-" * 13 + b"\r\n")
        self.assertEqual(r[1], b"")
        self.assertEqual(r[2], b"0x00000000: 7F 20 1F 80 00 FF 41 " + b"-- " * 9 + b" \x7f ....A" + b"-" * 9 + b"\r\n")
        self.assertEqual(r[3], hex_dump(self.FILES["SIXTEEN.BIN"]))
        self.assertFalse(r[3].endswith(b"-\r\n"))
        self.assertEqual(r[4], hex_dump(self.FILES["TEXT.TXT"]))
        self.assertEqual(r[5], b"ERROR: open file failed\r\n: (4) Could not find the file\r\n"
                         + failed(b"FAT1 printhex NOPE.TXT"))

    def test_printsector_matches_the_image(self):
        sectors = [0, 1, 2, 40]
        r = self.replies([b"FAT1 printsector %d" % n for n in sectors] + [b"FAT1 printsector  0"])
        for n, reply in zip(sectors, r):
            self.assertEqual(reply, sector_dump(n, self.image[n * 512:(n + 1) * 512]), n)
        self.assertEqual(r[-1], r[0])
        self.assertEqual(len(r[0].split(b"\r\n")), 34)  # header, 32 rows, and the end

    def test_printsector_gives_its_buffer_back(self):
        r = self.replies([b"FRTOS1 status", b"FAT1 printsector 0", b"FAT1 printsector 999999999", b"FRTOS1 status"])
        self.assertIn(b"Free heap", r[0])
        self.assertEqual(r[0], r[3])

    def test_printsector_past_the_end_of_the_card(self):
        beyond = len(self.image) // 512 + 10
        (reply,) = self.replies([b"FAT1 printsector %d" % beyond])
        self.assertTrue(reply.startswith(b"ERROR: disk_read failed: ("), reply)
        self.assertTrue(reply.endswith(b"\r\n" + failed(b"FAT1 printsector %d" % beyond)), reply)
        code = int(reply.split(b"(")[1].split(b")")[0])
        self.assertIn(code, (1, 4))
        self.assertIn({1: b") R/W Error\r\n", 4: b") Invalid Parameter\r\n"}[code], reply)

    def test_printsector_past_the_end_fails_on_every_kind(self):
        # 64 MiB: a whole number of size units for every kind, and a byte address past 2^23
        # sectors would wrap to the start on the byte-addressed ones (8388611 to sector 3).
        img = os.path.join(self.tmp.name, "big.img")
        make_card(img, kib=65536, files=[("A.TXT", b"a")])
        with open(img, "rb") as f:
            image = f.read()
        last = len(image) // 512 - 1
        refused = b"ERROR: disk_read failed: (4) Invalid Parameter\r\n"
        beyond = [last + 1, 8388608, 8388611, 4294967295]
        for kind in ("sdhc", "sdsc", "sdv1", "mmc"):
            with self.subTest(kind=kind):
                r = card_replies(img, [b"FAT1 printsector %d" % n for n in [last] + beyond], kind=kind)
                self.assertEqual(r[0], sector_dump(last, image[last * 512:]))
                for n, reply in zip(beyond, r[1:]):
                    self.assertEqual(reply, refused + failed(b"FAT1 printsector %d" % n), (kind, n))

    def test_printsector_without_card(self):
        out, _ = card_session(None, [b"FAT1 printsector 0"])
        self.assertEqual(out, b"disk initialize failed\r\n" + failed(b"FAT1 printsector 0") + PROMPT)


if __name__ == "__main__":
    unittest.main()
