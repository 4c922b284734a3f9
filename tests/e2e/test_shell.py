"""The command shell through kl25z-sim: start-up text, line editing, dispatch, failures."""
import re
import unittest

import simrun
from simrun import CLS1_HELP, PROMPT, WAIT, failed, run


def startup(out):
    """Splits the start-up help (everything up to the first prompt) from the session."""
    i = out.index(PROMPT) + len(PROMPT)
    return out[:i], out[i:]


class StartUp(unittest.TestCase):
    def test_banner_help_and_prompt_before_any_input(self):
        out, err, rc = run(["--run-for", "2000"])
        self.assertEqual(rc, 0)
        head, rest = startup(out)
        self.assertTrue(head.startswith(CLS1_HELP), head)
        self.assertTrue(head.endswith(b"\r\n" + PROMPT))
        self.assertEqual(rest, b"")

    def test_two_runs_give_the_same_bytes(self):
        script = b"help\rstatus\rnope\r" + WAIT + b"#help\r"
        a = run(["--trace-leds"], script)
        b = run(["--trace-leds"], script)
        self.assertEqual(a[0], b[0])
        self.assertEqual(a[1], b[1])


class Lines(unittest.TestCase):
    def session(self, typed):
        out, _, _ = run([], typed)
        head, rest = startup(out)
        return head, rest

    def test_cases(self):
        head, _ = self.session(b"")
        group_help = head[: -len(PROMPT)]  # the help of every group, as printed at start
        cases = [
            # typed, expected output after the start-up prompt
            (b"help\r", group_help + PROMPT),
            (b"CLS1 help\r", CLS1_HELP + PROMPT),
            (b"help\r\n", group_help + PROMPT),               # CR LF: the LF is an empty line
            (b"\r", b""),                                    # empty line: nothing, not even a prompt
            (b"\n\n\n", b""),
            (b"HELP\r", failed(b"HELP") + PROMPT),
            (b" help\r", failed(b" help") + PROMPT),
            (b"help \r", failed(b"help ") + PROMPT),
            (b"#nope\r", failed(b"nope")),                    # silent: no prompt
            (b"#help\r", group_help),
            (b"#\r", failed(b"")),
            (b"helpx\x7f\r", group_help + PROMPT),           # DEL removes the last character
            (b"helpx\x08\r", group_help + PROMPT),           # backspace too
            (b"\x08\x08help\r", group_help + PROMPT),        # ignored at the line start
            (b"hel" + WAIT + b"p\r", group_help + PROMPT),   # a line over several passes
            (b"x" + WAIT + b"\x7f" + b"help\r", group_help + PROMPT),  # DEL reaches an earlier pass
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                _, rest = self.session(typed)
                self.assertEqual(rest, expected)

    def test_status_block(self):
        _, rest = self.session(b"CLS1 status\r")
        m = re.fullmatch(rb"CLS1         : \r\n  Build      : ([A-Z][a-z]{2} [ 123]\d \d{4}) (\d\d:\d\d:\d\d)\r\nCMD> ", rest)
        self.assertIsNotNone(m, rest)

    def test_45_and_46_character_lines(self):
        cmd45 = b"a" * 45
        cmd46 = b"b" * 46
        _, rest = self.session(cmd45 + b"\r")
        self.assertEqual(rest, failed(cmd45) + PROMPT)
        # 46 characters and the CR fill the 48-byte buffer: dispatched with the CR attached.
        _, rest = self.session(cmd46 + b"\r")
        self.assertEqual(rest, failed(cmd46 + b"\r") + PROMPT)

    def test_long_line_is_cut_into_commands(self):
        line = b"c" * 47 + b"help\r"
        _, rest = self.session(line)
        head, _ = self.session(b"")
        self.assertEqual(rest, failed(b"c" * 47) + PROMPT + head[: -len(PROMPT)] + PROMPT)


class BadInput(unittest.TestCase):
    def test_any_bytes_never_crash_or_hang(self):
        junk = bytes(range(256)) * 8 + b"\x00" * 100 + b"z" * 5000 + b"\r" + bytes([0xFF, 0xFE, 0x80]) * 300
        out, err, rc = run([], junk + b"\rhelp\r", timeout=120)
        self.assertEqual(rc, 0)
        self.assertTrue(out.endswith(PROMPT), out[-200:])

    def test_piped_input_ahead_of_a_busy_shell_loses_nothing(self):
        # Far more than the 64-character receive buffer arrives while the shell prints.
        _, rest = Lines().session(b"CLS1 status\r" * 40)
        _, one = Lines().session(b"CLS1 status\r")
        self.assertEqual(rest, one * 40)

    def test_nul_is_silent(self):
        _, rest = Lines().session(b"\x00")
        self.assertEqual(rest, b"")


class Leds(unittest.TestCase):
    def test_heartbeat_shell_toggle_and_no_card_led(self):
        _, err, _ = run(["--trace-leds", "--run-for", "10000"])
        self.assertEqual(len(re.findall(rb"t=(\d+)\.(\d{3}) (\w+) (on|off)\n", err)), err.count(b"\n"), err[:300])
        by = {}
        for t, led, state in simrun.led_trace(err):
            by.setdefault(led.encode(), []).append((t, state.encode()))
        ledr = by[b"LEDR"]
        gaps = [b[0] - a[0] for a, b in zip(ledr, ledr[1:])]
        self.assertGreaterEqual(len(ledr), 9)
        for g in gaps:
            self.assertAlmostEqual(g, 1000.0, delta=15)
        self.assertGreater(len(by[b"LEDG"]), 150)  # one change per shell pass of ~50 ms
        self.assertEqual(by[b"SD_RedLed"], [(by[b"SD_RedLed"][0][0], b"on")])
        self.assertNotIn(b"SD_GreenLed", by)


if __name__ == "__main__":
    unittest.main()
