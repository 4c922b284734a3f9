"""--trace-vcd on kl25z-sim and kl25z-emu, judged by sigrok-cli's protocol decoders: the UART lines
carry the console's bytes, the SD decoder sees the card's start-up and a block read, the DS1307
decoder the date and time written, and a window holds only its own changes."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import simrun
from simrun import WAIT

SIGROK = shutil.which("sigrok-cli")
SPI = "spi:clk=spi0_sck:mosi=spi0_mosi:miso=spi0_miso:cs=sd_cs"
I2C = "i2c:scl=i2c1_scl:sda=i2c1_sda"
# A 1 GHz capture is large: UART bits are 26 us long, so 1 MHz keeps them; the synchronous buses
# keep their edges when only idle stretches are compressed.
UART_IN = "vcd:downsample=1000"
SYNC_IN = "vcd:compress=200"
NAMES = ["spi0_sck", "spi0_mosi", "spi0_miso", "sd_cs", "i2c1_scl", "i2c1_sda", "uart0_tx", "uart0_rx",
         "led_red", "led_green", "sd_led_red", "sd_led_green", "sd_detect"]


def sigrok(vcd, input_format, *args):
    p = subprocess.run([SIGROK, "-I", input_format, "-i", vcd, *args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300)
    if p.returncode != 0:
        raise AssertionError("sigrok-cli failed: %s" % p.stderr.decode(errors="replace"))
    return p.stdout


def annotations(vcd, input_format, decoders, shown):
    """The decoder's annotation texts, prefix removed."""
    out = sigrok(vcd, input_format, "-P", decoders, "-A", shown).decode(errors="replace")
    return [line.split(": ", 1)[1] for line in out.splitlines() if ": " in line]


def uart_bytes(vcd, line):
    return sigrok(vcd, UART_IN, "-P", "uart:rx=%s:baudrate=38400" % line, "-B", "uart=rx")


def sd_commands(vcd):
    """(command, argument, R1 or None) in order, and the data blocks read, as the SD decoder sees them."""
    cmds, blocks = [], []
    for a in annotations(vcd, SYNC_IN, SPI + ",sdcard_spi", "sdcard_spi"):
        m = re.match(r"Command: (A?CMD\d+)", a)
        if m:
            cmds.append([m.group(1), None, None])
        elif a.startswith("Argument: ") and cmds and cmds[-1][1] is None:
            cmds[-1][1] = int(a.split()[1], 16)
        elif a.startswith("R1: ") and cmds and cmds[-1][2] is None:
            cmds[-1][2] = int(a.split()[1], 16)
        elif a.startswith("Block data: "):
            blocks.append(bytes(int(x) for x in a[len("Block data: "):].strip("[]").split(", ")))
    return [tuple(c) for c in cmds], blocks


def changes(vcd):
    """{time: [value lines]} after the header, the initial values included."""
    out, t = {}, None
    with open(vcd) as f:
        body = f.read().split("$enddefinitions $end\n", 1)[1]
    for line in body.splitlines():
        if line.startswith("#"):
            t = int(line[1:])
            out.setdefault(t, [])
        elif line[:1] in "01":
            out[t].append(line)
    return out


def declared(vcd):
    with open(vcd) as f:
        return re.findall(r"\$var wire 1 \S+ (\S+) \$end", f.read())


class TraceBase:
    """The tests, run once on each program (PROG)."""
    PROG = []

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vcd-")
        cls.card = os.path.join(cls.dir, "card.img")
        subprocess.run([simrun.SIM, "--format", cls.card, "--size", "64"], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def trace(self, typed, args=(), name="t.vcd"):
        vcd = os.path.join(self.dir, name)
        p = subprocess.run([*self.PROG, "--trace-vcd", vcd, *args], input=typed, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        return p.stdout, vcd

    def test_uart_lines_carry_the_console_bytes(self):
        lines = [b"help", b"FRTOS1 status", b"nosuch"]
        out, vcd = self.trace(b"".join(WAIT + l + b"\r" for l in lines), ["--trace-signals", "uart"])
        self.assertEqual(declared(vcd), ["uart0_tx", "uart0_rx"])
        self.assertGreater(len(out), 1000)
        self.assertEqual(uart_bytes(vcd, "uart0_tx"), out)
        self.assertEqual(uart_bytes(vcd, "uart0_rx"), b"".join(l + b"\r" for l in lines))

    def card_start_up(self, kind):
        """The commands before the first block read, repeats and CMD55/ACMD41 rounds folded."""
        shutil.copy(self.card, self.card + "." + kind)
        _, vcd = self.trace(WAIT + b"FAT1 printsector 0\r",
                            ["--card", self.card + "." + kind, "--card-type", kind, "--trace-signals", "spi"],
                            name="start-%s.vcd" % kind)
        cmds, _ = sd_commands(vcd)
        names = [c[0] for c in cmds]
        if "CMD17" in names:
            cmds = cmds[:names.index("CMD17") + 1]
        folded = []
        for c in cmds:
            if folded and folded[-1][0] == c[0]:
                continue
            if len(folded) >= 2 and c[0] == "ACMD41" and folded[-2][0] == "ACMD41" and folded[-1][0] == "CMD55":
                folded.pop()
                folded[-1] = c  # the last round's answer counts
                continue
            folded.append(c)
        return folded

    def test_sd_decoder_sees_each_card_kind_start_up(self):
        # (command, argument, R1) as the driver sends them for each kind; None: not checked.
        v2 = [("CMD0", 0, 0x01), ("CMD8", 0x1AA, 0x01), ("CMD55", 0, 0x01), ("ACMD41", 0x40000000, 0x00),
              ("CMD58", 0, 0x00), ("CMD9", 0, None), ("CMD17", 0, 0x00)]
        table = {
            "sdhc": v2,
            "sdsc": v2,
            "sdv1": [("CMD0", 0, 0x01), ("CMD8", 0x1AA, 0x05), ("CMD55", 0, 0x01), ("ACMD41", 0, 0x00),
                     ("CMD16", 512, 0x00), ("CMD9", 0, None), ("CMD17", 0, 0x00)],
            # Both CMD8 and CMD55 refused as illegal; the decoder names the CMD1 that follows a
            # CMD55 "ACMD1" and follows no further.
            "mmc": [("CMD0", 0, 0x01), ("CMD8", 0x1AA, 0x05), ("CMD55", 0, 0x05)],
        }
        for kind, want in table.items():
            with self.subTest(kind=kind):
                got = self.card_start_up(kind)
                if kind == "mmc":
                    self.assertEqual(got[3][:2], ("ACMD1", 0))
                    got = got[:3]
                got = [g if w[2] is not None else (g[0], g[1], None) for g, w in zip(got, want)] + got[len(want):]
                self.assertEqual(got, want)

    def test_block_read_of_printsector_is_the_image_sector(self):
        n = 2048  # the volume's boot sector: block addressing shows as argument n, not n * 512
        card = self.card + ".read"
        shutil.copy(self.card, card)
        # The window leaves out the first command's read of sector 0 (the decoder follows only one
        # block read); the driver brings the card up again for the second.
        out, vcd = self.trace(WAIT + b"FAT1 printsector 0\r" + WAIT + b"FAT1 printsector %d\r" % n,
                              ["--card", card, "--trace-signals", "spi", "--trace-from", "1500"])
        self.assertIn(b"dumping disk sector: 0x%08X," % n, out)
        cmds, blocks = sd_commands(vcd)
        self.assertEqual([c for c in cmds if c[0] == "CMD17"], [("CMD17", n, 0x00)])
        self.assertEqual(cmds[-1], ("CMD17", n, 0x00))
        with open(card, "rb") as f:
            f.seek(n * 512)
            sector = f.read(512)
        self.assertNotEqual(sector, bytes(512))
        self.assertEqual(blocks, [sector])

    def test_ds1307_decoder_sees_date_and_time_written(self):
        typed = WAIT + b"RTC1 date 22.12.2025\r" + WAIT + b"RTC1 time 12:30:05\r"
        out, vcd = self.trace(typed, ["--trace-signals", "i2c"])
        self.assertIn(b"Reading time from RTC: 12:30:05", out)
        dt = annotations(vcd, SYNC_IN, I2C + ",ds1307", "ds1307=write-datetime")
        self.assertEqual(dt[0], "Written date/time: Monday, 22.12.2025 -1:-1:-1")  # date registers only
        self.assertEqual(dt[1], "Written date/time: Monday, 22.12.2025 12:30:05")
        seq = annotations(vcd, SYNC_IN, I2C, "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:"
                                              "data-read:data-write")
        addresses = [s for s in seq if s.startswith("Address")]
        # Each command: the registers written, then a pointer write and a repeated start to read back.
        self.assertEqual(len(addresses), 6)
        self.assertEqual({s.split(": ")[1] for s in addresses}, {"68"})
        self.assertEqual(seq.count("Start repeat"), 2)
        self.assertEqual(seq.count("Stop"), 4)
        for i, s in enumerate(seq):
            if s.startswith("Address") or s.startswith("Data write"):
                self.assertEqual(seq[i + 1], "ACK", (i, seq))
            if s.startswith("Data read"):
                # The master acknowledges every byte but the last before its stop.
                self.assertEqual(seq[i + 1], "NACK" if seq[i + 2] == "Stop" else "ACK", (i, seq))

    def test_window_holds_only_its_changes(self):
        typed = WAIT + b"FAT1 printsector 0\r"
        args = ["--card", self.card + ".win"]
        shutil.copy(self.card, self.card + ".win")
        log = os.path.join(self.dir, "full.log")
        _, full = self.trace(typed, args + ["--log", log], name="full.vcd")
        # The window opens 10 ms after the line reaches the board.
        with open(log) as f:
            start = int(float(re.search(r"^t=(\d+\.\d+) < FAT1", f.read(), re.M).group(1))) + 10
        end = start + 390
        shutil.copy(self.card, self.card + ".win")
        _, part = self.trace(typed, args + ["--trace-from", str(start), "--trace-to", str(end)], name="part.vcd")
        self.assertEqual(declared(part), NAMES)
        whole, window = changes(full), changes(part)
        times = sorted(window)
        self.assertEqual(times[0], start * 10**6)
        self.assertLessEqual(times[-1], end * 10**6)
        inside = {t: v for t, v in whole.items() if start * 10**6 < t <= end * 10**6 and v}
        self.assertGreater(len(inside), 1000)
        self.assertEqual({t: v for t, v in window.items() if t > times[0] and v}, inside)

    def test_bad_trace_options_are_refused(self):
        for args in (["--trace-vcd", os.path.join(self.dir, "x.vcd"), "--trace-signals", "spi,usb"],
                     ["--trace-vcd", os.path.join(self.dir, "x.vcd"), "--trace-signals", ""],
                     ["--trace-from", "10"],
                     ["--trace-vcd", os.path.join(self.dir, "x.vcd"), "--trace-from", "20", "--trace-to", "10"],
                     ["--trace-vcd", os.path.join(self.dir, "nosuchdir", "x.vcd")],
                     ["--card", self.card, "--trace-vcd", self.card]):
            with self.subTest(args=args):
                p = subprocess.run([*self.PROG, *args], input=b"", stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 2)
                self.assertIn(b"trace", p.stderr)
        self.assertGreater(os.path.getsize(self.card), 0)


@unittest.skipUnless(SIGROK, "sigrok-cli missing")
class TestTraceSim(TraceBase, unittest.TestCase):
    PROG = [simrun.SIM]


@unittest.skipUnless(SIGROK, "sigrok-cli missing")
@unittest.skipUnless(os.path.exists(simrun.EMU) and os.path.exists(simrun.TARGET_ELF), "kl25z-emu or the target ELF missing")
class TestTraceEmu(TraceBase, unittest.TestCase):
    PROG = [simrun.EMU, "--elf", simrun.TARGET_ELF]


if __name__ == "__main__":
    unittest.main()
