"""The RTC1 commands through kl25z-sim: setting and reading the DS1307, refused values, the clock
running in virtual time, chips left in 12-hour mode or with a day register of 0, no chip on the
bus, and the battery state file kept across runs."""
import os
import re
import tempfile
import unittest

from simrun import CTRL_A, PROMPT, WAIT, failed, run


def session(typed, args=()):
    """Output after the start-up prompt."""
    out, _, _ = run(list(args), typed)
    i = out.index(PROMPT) + len(PROMPT)
    return out[i:]


def state_text(regs, wall_ns=0, pointer=0, phase_ns=0):
    return ("DS1307 battery state 1\nregisters %s\npointer %d\nphase_ns %d\nwall_ns %d\n" % (
        " ".join("%02x" % r for r in regs), pointer, phase_ns, wall_ns)).encode()


def state_registers(path):
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            if line.startswith("registers "):
                return [int(x, 16) for x in line.split()[1:]]
    raise AssertionError("no registers in " + path)


def regs_with(values):
    """A halted chip's 64 registers, with values {address: byte}."""
    regs = [0x80, 0, 0, 1, 1, 1, 0, 3] + [0] * 56
    for a, v in values.items():
        regs[a] = v
    return regs


TIME_RE = re.compile(rb"(\d\d):(\d\d):(\d\d) \(24h\)\r\n")


def seconds_of(text):
    m = TIME_RE.search(text)
    if not m:
        raise AssertionError("no time in %r" % text)
    h, mi, s = (int(x) for x in m.groups())
    return h * 3600 + mi * 60 + s


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)


class Commands(TempDir):
    def test_help_lists_the_group(self):
        out = session(b"RTC1 help\r")
        self.assertEqual(out, (
            b"RTC1                      ; Group of RTC1 commands\r\n"
            b"  help|status             ; Print help or status information\r\n"
            b"  time [hh:mm:ss[,z]]     ; Set the current time. Prints the current time if no argument\r\n"
            b"  date [dd.mm.yyyy]       ; Set the current date. Prints the current date if no argument\r\n"
        ) + PROMPT)
        start, _, _ = run(["--run-for", "1500"])
        self.assertIn(b"RTC1                      ; Group of RTC1 commands\r\n", start)

    def test_setting_and_reading(self):
        # Each line is typed on a fresh board whose chip stands at its power-up state.
        cases = [
            (b"RTC1 time 7:05", b"Reading time from RTC: 07:05:00 (24h)\r\n" + PROMPT),
            (b"RTC1 time 12:30:15,50", b"Reading time from RTC: 12:30:15 (24h)\r\n" + PROMPT),
            (b"RTC1 date 29.2.2016", b"Reading date from RTC: Monday 29.02.2016\r\n" + PROMPT),
            (b"RTC1 date 01.01.1999", b"*** Failure setting RTC\r\n" + failed(b"RTC1 date 01.01.1999") + PROMPT),
            (b"RTC1 date 01.01.2100", b"*** Failure setting RTC\r\n" + failed(b"RTC1 date 01.01.2100") + PROMPT),
            (b"RTC1 date 31.04.2016", b"*** Failure setting RTC\r\n" + failed(b"RTC1 date 31.04.2016") + PROMPT),
            (b"RTC1 date 29.02.2015", b"*** Failure setting RTC\r\n" + failed(b"RTC1 date 29.02.2015") + PROMPT),
            (b"RTC1 time 24:00", b"*** Failure setting RTC time\r\n" + failed(b"RTC1 time 24:00") + PROMPT),
            (b"RTC1 time 23:60", b"*** Failure setting RTC time\r\n" + failed(b"RTC1 time 23:60") + PROMPT),
            (b"RTC1 date xx", b"*** Error while reading command! ***RTC1 date xx\r\n" + failed(b"RTC1 date xx") + PROMPT),
            (b"RTC1 time ab", b"*** Error while reading command: RTC1 time ab\r\n" + failed(b"RTC1 time ab") + PROMPT),
            (b"RTC1 datexyz", b"Sunday 01.01.2000\r\n" + PROMPT),
            (b"RTC1 timexyz", b"00:00:00 (24h)\r\n" + PROMPT),
            (b"RTC1 date", b"Sunday 01.01.2000\r\n" + PROMPT),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(session(typed + b"\r"), expected)

    def test_date_registers_as_written(self):
        path = self.path("state")
        out = session(b"RTC1 date 29.2.2016\r", ["--rtc-state", path])
        self.assertIn(b"Monday 29.02.2016", out)
        self.assertEqual(state_registers(path)[3:7], [0x02, 0x29, 0x02, 0x16])

    def test_refused_values_write_nothing(self):
        path = self.path("state")
        before = regs_with({0x02: 0x08, 0x04: 0x15})
        with open(path, "wb") as f:
            f.write(state_text(before))
        session(b"RTC1 date 31.04.2016\rRTC1 date 01.01.2100\rRTC1 time 24:00\rRTC1 time 1:60\r",
                ["--rtc-state", path])
        self.assertEqual(state_registers(path), before)

    def test_status(self):
        out = session(b"RTC1 status\r")
        self.assertEqual(out, (
            b"RTC1         : \r\n"
            b"  date       : Sunday 01.01.2000\r\n"
            b"  time       : 00:00:00 (24h)\r\n"
            b"  device     : DS1307, Addr 0x68\r\n"
            b"  RAM        : 0x08..0x3F\r\n") + PROMPT)


class Clock(TempDir):
    def test_the_clock_advances_with_virtual_time(self):
        out = session(b"RTC1 time 10:00:00\r" + WAIT * 3 + b"RTC1 time\r" + WAIT * 60 + b"RTC1 time\r")
        first, second, third = out.split(PROMPT)[:3]
        self.assertIn(b"10:00:00 (24h)", first)
        t2 = seconds_of(second) - seconds_of(first)
        t3 = seconds_of(third) - seconds_of(first)
        # The hold starts as the line's CR is taken, up to one shell pass before the write.
        self.assertIn(t2, (2, 3))
        self.assertIn(t3, (62, 63))

    def test_a_halted_chip_stands_still(self):
        out = session(b"RTC1 time\r" + WAIT * 3 + b"RTC1 time\r")
        self.assertEqual(out, (b"00:00:00 (24h)\r\n" + PROMPT) * 2)

    def test_midnight_carries_into_the_date(self):
        out = session(b"RTC1 date 28.2.2016\rRTC1 time 23:59:59\r" + WAIT * 2 + b"RTC1 date\r")
        self.assertTrue(out.endswith(b"Monday 29.02.2016\r\n" + PROMPT), out)

    def test_twelve_hour_chip_and_day_register_zero(self):
        path = self.path("state")
        with open(path, "wb") as f:
            f.write(state_text(regs_with({0x00: 0x80 | 0x19, 0x01: 0x27, 0x02: 0x71,
                                          0x03: 0x00, 0x04: 0x09, 0x05: 0x07, 0x06: 0x16})))
        out = session(b"RTC1 time\rRTC1 date\rRTC1 status\r", ["--rtc-state", path])
        self.assertEqual(out, (
            b"11:27:19pm\r\n" + PROMPT +
            b" 09.07.2016\r\n" + PROMPT +
            b"RTC1         : \r\n"
            b"  date       :  09.07.2016\r\n"
            b"  time       : 11:27:19pm\r\n"
            b"  device     : DS1307, Addr 0x68\r\n"
            b"  RAM        : 0x08..0x3F\r\n" + PROMPT))

    def test_a_running_twelve_hour_chip_counts_to_noon(self):
        path = self.path("state")
        with open(path, "wb") as f:
            f.write(state_text(regs_with({0x00: 0x58, 0x01: 0x59, 0x02: 0x51}), wall_ns=1 << 62))
        out = session(WAIT * 3 + b"RTC1 time\r", ["--rtc-state", path])
        self.assertRegex(out, rb"^12:00:0[0-2]pm\r\n")


class NoChip(unittest.TestCase):
    def test_status_and_commands_fail(self):
        cases = [
            (b"RTC1 status", b"RTC1         : \r\n*** Failed to get RTC date!\r\n" + failed(b"RTC1 status")),
            (b"RTC1 time", b"*** Failed to get RTC time\r\n" + failed(b"RTC1 time")),
            (b"RTC1 date", b"*** Failed to get RTC date\r\n" + failed(b"RTC1 date")),
            (b"RTC1 time 7:05", b"*** Failure setting RTC time\r\n" + failed(b"RTC1 time 7:05")),
            (b"RTC1 date 1.1.2016", b"*** Failure setting RTC\r\n" + failed(b"RTC1 date 1.1.2016")),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(session(typed + b"\r", ["--no-rtc"]), expected + PROMPT)


class StuckBus(unittest.TestCase):
    # The DS1307 holds SDA low (monitor key i) as if cut off in a read: the next clock command
    # clears the bus and answers as usual, and so does every one after it.
    def test_the_next_clock_command_frees_the_bus(self):
        typed = (WAIT + b"RTC1 date 22.12.2026\r" + WAIT + CTRL_A + b"i" + CTRL_A + b"s" + b"RTC1 date\r"
                 + WAIT + b"RTC1 time 7:05\r" + WAIT + CTRL_A + b"i" + b"RTC1 time\r" + WAIT + CTRL_A + b"s")
        out, err, _ = run([], typed)
        replies = out[out.index(PROMPT) + len(PROMPT):].split(PROMPT)
        self.assertEqual(replies[:3], [b"Reading date from RTC: Tuesday 22.12.2026\r\n", b"Tuesday 22.12.2026\r\n",
                                       b"Reading time from RTC: 07:05:00 (24h)\r\n"])
        self.assertRegex(replies[3], rb"^07:05:0\d \(24h\)\r\n$")
        states = [l for l in err.decode().splitlines() if l.startswith("ds1307:")]
        self.assertEqual(len(states), 2, err)
        self.assertTrue(states[0].endswith(", holding SDA low"), states[0])
        self.assertFalse(states[1].endswith(", holding SDA low"), states[1])


class Battery(TempDir):
    def test_state_kept_across_two_runs(self):
        path = self.path("battery")
        session(b"RTC1 date 9.7.2016\rRTC1 time 19:27:19\r\x01w", ["--rtc-state", path])
        regs = state_registers(path)
        self.assertEqual(regs[0] & 0x80, 0)  # running
        self.assertEqual(regs[3:7], [0x07, 0x09, 0x07, 0x16])
        out = session(b"RTC1 date\rRTC1 time\r", ["--rtc-state", path])
        date, time = out.split(PROMPT)[:2]
        self.assertEqual(date, b"Saturday 09.07.2016\r\n")
        # Virtual seconds of both runs plus the (short) wall time in between.
        elapsed = seconds_of(time) - seconds_of(b"19:27:19 (24h)\r\n")
        self.assertGreaterEqual(elapsed, 2)
        self.assertLess(elapsed, 120)

    def test_time_off_is_added_to_a_running_clock(self):
        path = self.path("battery")
        # Saved a day, an hour and 5 s ago by the wall clock (the file's wall time is set back).
        session(b"RTC1 date 28.2.2016\rRTC1 time 23:00:00\r", ["--rtc-state", path])
        with open(path, "rb") as f:
            text = f.read().decode()
        wall = int(re.search(r"wall_ns (\d+)", text).group(1))
        text = re.sub(r"wall_ns \d+", "wall_ns %d" % (wall - (86400 + 3600 + 5) * 10**9), text)
        with open(path, "w") as f:
            f.write(text)
        out = session(b"RTC1 date\rRTC1 time\r", ["--rtc-state", path])
        date, time = out.split(PROMPT)[:2]
        self.assertEqual(date, b"Tuesday 01.03.2016\r\n")
        self.assertTrue(5 <= seconds_of(time) < 60, time)

    def test_halted_chip_and_ram_survive(self):
        path = self.path("battery")
        regs = regs_with({0x08: 0x5A, 0x3F: 0xA5, 0x02: 0x13})
        with open(path, "wb") as f:
            f.write(state_text(regs, wall_ns=1))
        out = session(b"RTC1 time\r", ["--rtc-state", path])
        self.assertEqual(out, b"13:00:00 (24h)\r\n" + PROMPT)
        self.assertEqual(state_registers(path), regs)

    def test_malformed_state_file_is_refused(self):
        path = self.path("battery")
        with open(path, "wb") as f:
            f.write(b"not a clock\n")
        _, err, rc = run(["--rtc-state", path], b"RTC1 time\r", check=False)
        self.assertEqual(rc, 2)
        self.assertIn(b"--rtc-state", err)


if __name__ == "__main__":
    unittest.main()
