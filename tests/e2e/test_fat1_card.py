"""FAT1 card handling through kl25z-sim: hot-plug with its messages and shield LEDs, a card without
a FAT volume, disk information for each card kind, and the time stamps of files the firmware
writes."""
import os
import re
import struct
import subprocess
import tempfile
import unittest

from simrun import CTRL_A, MOUNTED, PROMPT, WAIT, card_session, failed, make_card, mtools, run

UNMOUNTED = b"File System unmounted\r\n"
CARD_KEY = CTRL_A + b"c"
LED_TRACE = re.compile(r"t=([\d.]+) (SD_GreenLed|SD_RedLed) (on|off)")
EVENT = re.compile(r"kl25z-(?:sim|emu): card (inserted|removed) at t=([\d.]+) ms")


def error_line(msg, code, text):
    return b"ERROR: " + msg + b": (" + str(code).encode() + b") " + text + b"\r\n"


def shield_events(err):
    """Card events and shield LED changes from stderr, in order: (time ms, what, state)."""
    events = []
    for line in err.decode().splitlines():
        m = EVENT.search(line)
        if m:
            events.append((float(m.group(2)), "card", m.group(1)))
        m = LED_TRACE.match(line)
        if m:
            events.append((float(m.group(1)), m.group(2), m.group(3)))
    return events


def root_entry(image, name83):
    """Time and date words of a root directory entry of a FAT12/16 image."""
    with open(image, "rb") as f:
        data = f.read()
    bps, = struct.unpack_from("<H", data, 11)
    reserved, = struct.unpack_from("<H", data, 14)
    nfats = data[16]
    nroot, = struct.unpack_from("<H", data, 17)
    fatsz, = struct.unpack_from("<H", data, 22)
    base = (reserved + nfats * fatsz) * bps
    for i in range(nroot):
        e = data[base + 32 * i:base + 32 * i + 32]
        if e[:11] == name83:
            wtime, wdate = struct.unpack_from("<HH", e, 22)
            return wtime, wdate
    raise AssertionError("no entry %r" % name83)


class HotPlug(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "card.img")
        make_card(self.img, files=[("LOG.TXT", b"hello\r\n")])

    def tearDown(self):
        self.tmp.cleanup()

    def test_insert_and_remove_while_running(self):
        typed = (WAIT * 2 + CARD_KEY + WAIT * 2 + b"FAT1 print LOG.TXT\r" + WAIT + CARD_KEY + WAIT * 2
                 + b"FAT1 print LOG.TXT\r" + WAIT + CARD_KEY + WAIT * 2 + b"FAT1 print LOG.TXT\r" + WAIT)
        out, err, _ = run(["--card", self.img, "--no-card", "--trace-leds"], typed)
        rest = out[out.index(PROMPT) + len(PROMPT):]
        no_work_area = error_line(b"open file failed", 12, b"The volume has no work area")
        self.assertEqual(rest, MOUNTED + b"hello\r\n\r\n" + PROMPT
                         + UNMOUNTED + no_work_area + b"\r\n" + failed(b"FAT1 print LOG.TXT") + PROMPT
                         + MOUNTED + b"hello\r\n\r\n" + PROMPT)

        events = shield_events(err)
        # Before any card: red lit, green dark.
        first_card = next(i for i, e in enumerate(events) if e[1] == "card")
        self.assertIn(("SD_RedLed", "on"), [(w, s) for _, w, s in events[:first_card]])
        self.assertNotIn(("SD_GreenLed", "on"), [(w, s) for _, w, s in events[:first_card]])
        cards = [(t, s) for t, w, s in events if w == "card"]
        self.assertEqual([s for _, s in cards], ["inserted", "removed", "inserted"])
        for t_card, state in cards:
            after = [(t, w, s) for t, w, s in events if t >= t_card and w != "card"][:2]
            want = {("SD_GreenLed", "on"), ("SD_RedLed", "off")} if state == "inserted" else {
                ("SD_GreenLed", "off"), ("SD_RedLed", "on")}
            self.assertEqual({(w, s) for _, w, s in after}, want, (state, after))
            # The next shell pass (5 ticks plus its own time) notices the socket.
            self.assertLess(max(t for t, _, _ in after) - t_card, 100.0)

    def test_card_present_at_start_mounts_once(self):
        out, _ = card_session(self.img, [b"FAT1 status"] * 3)
        self.assertEqual(out.count(b"File System"), 1)
        self.assertTrue(out.startswith(MOUNTED))

    def test_no_card_at_all(self):
        out, _ = card_session(None, [b"FAT1 diskinfo", b"FAT1 create A.TXT"])
        self.assertEqual(out, b"disk not present!\r\n" + failed(b"FAT1 diskinfo") + PROMPT
                         + error_line(b"creating new file failed", 12, b"The volume has no work area")
                         + failed(b"FAT1 create A.TXT") + PROMPT)

    def test_card_without_a_fat_volume_mounts_and_then_gives_code_13(self):
        blank = os.path.join(self.tmp.name, "blank.img")
        with open(blank, "wb") as f:
            f.truncate(4 * 1024 * 1024)
        out, _ = card_session(blank, [b"FAT1 dir", b"FAT1 create A.TXT"])
        line = lambda m: error_line(m, 13, b"There is no valid FAT volume on the physical drive")
        self.assertEqual(out, MOUNTED + line(b"getcwd failed") + failed(b"FAT1 dir") + PROMPT
                         + line(b"creating new file failed") + failed(b"FAT1 create A.TXT") + PROMPT)


KINDS = {  # kind: card type words, SDC version text, first OCR byte, has SD status
    "sdhc": (b"SD2 BLOCK ", b"SDC ver 2.00", b"C0", True),
    "sdsc": (b"SD2 ", b"SDC ver 1.XX or MMC", b"80", True),
    "sdv1": (b"SD1 ", b"SDC ver 1.XX or MMC", b"80", True),
    "mmc": (b"MMC ", b"SDC ver 1.XX or MMC", b"80", False),
}
HEX16 = rb"((?:[0-9A-F]{2} ){16})"
INDENT = b"\r\n" + b" " * 15


class DiskInfo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.img = os.path.join(cls.tmp.name, "card.img")
        make_card(cls.img, kib=32768)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_kind(self, kind):
        words, version, ocr0, has_status = KINDS[kind]
        out, _ = card_session(self.img, [b"FAT1 diskinfo"], kind=kind)
        self.assertTrue(out.startswith(MOUNTED))
        reply = out[len(MOUNTED):]
        self.assertTrue(reply.endswith(PROMPT))
        reply = reply[:-len(PROMPT)]
        pattern = (b"Card type    : " + re.escape(words) + b"\r\n"
                   b"SDC version  : " + re.escape(version) + b"\r\n"
                   rb"Sector count : (\d+)\r\n"
                   rb"Sector size  : 512\r\n"
                   rb"READ_BL_LEN  : 512\r\n"
                   rb"Block size   : (\d+)\r\n"
                   rb"CSD          : " + HEX16 + rb"\r\n"
                   rb"CID          : " + HEX16 + re.escape(INDENT) + rb"Manufacturer (.{6})" + re.escape(INDENT)
                   + rb"Serial Number ([0-9A-F]{8})\r\n"
                   rb"OCR          : (" + ocr0 + rb" (?:[0-9A-F]{2} ){3})\r\n"
                   rb"SD Status    : (.*)\r\n")
        m = re.fullmatch(pattern, reply, re.S)
        self.assertIsNotNone(m, reply)
        self.assertEqual(int(m.group(1)), 32768 * 2)
        cid = bytes.fromhex(m.group(4).decode())
        self.assertEqual(m.group(5), cid[3:9])
        self.assertEqual(m.group(6), cid[10:14].hex().upper().encode())
        if has_status:
            rows = m.group(8).split(INDENT)
            self.assertEqual(len(rows), 4)
            for row in rows:
                self.assertRegex(row, rb"\A(?:[0-9A-F]{2} ){16}\Z")
        else:
            self.assertEqual(m.group(8), b"ERROR")

    def test_sdhc(self):
        self.check_kind("sdhc")

    def test_sdsc(self):
        self.check_kind("sdsc")

    def test_sdv1(self):
        self.check_kind("sdv1")

    def test_mmc(self):
        self.check_kind("mmc")

    def test_sector_count_with_eight_digits(self):
        big = os.path.join(self.tmp.name, "big.img")
        with open(big, "wb") as f:
            f.truncate(5 * 1024 * 1024 * 1024)  # sparse
        out, _ = card_session(big, [b"FAT1 diskinfo"])
        self.assertIn(b"\r\nSector count : 10485760\r\n", out)


class TimeStamps(unittest.TestCase):
    def test_files_carry_the_software_clock(self):
        with tempfile.TemporaryDirectory() as tmp:
            img = os.path.join(tmp, "card.img")
            make_card(img)
            lines = [b"FAT1 create FIRST.TXT", WAIT * 40 + b"FAT1 copy FIRST.TXT SECOND.TXT"]
            card_session(img, lines)
            listing = mtools("mdir", "-i", img, "::/").decode()
            self.assertRegex(listing, r"FIRST +TXT +0 2013-01-01 +17:51")
            self.assertRegex(listing, r"SECOND +TXT +0 2013-01-01 +17:52")
            # 17:51:31 at start; the create is typed about 2 s of virtual time later.
            wtime, wdate = root_entry(img, b"FIRST   TXT")
            self.assertEqual(wdate, (2013 - 1980) << 9 | 1 << 5 | 1)
            self.assertEqual(wtime >> 11, 17)
            self.assertEqual((wtime >> 5) & 0x3F, 51)
            self.assertIn((wtime & 0x1F) * 2, range(32, 38))
            wtime2, _ = root_entry(img, b"SECOND  TXT")
            elapsed = ((wtime2 >> 5) & 0x3F) * 60 + (wtime2 & 0x1F) * 2 - ((wtime >> 5) & 0x3F) * 60 - (wtime & 0x1F) * 2
            self.assertIn(elapsed, range(38, 46))


if __name__ == "__main__":
    unittest.main()
