"""The FRTOS1 command group through kl25z-sim: task list layout and figures, status, help."""
import re
import unittest

from simrun import CLS1_HELP, PROMPT, WAIT, failed, help_line, run, status_line

COLUMNS = [  # header, width
    (b"TCB", 4), (b"Static", 7), (b"Handle", 11), (b"Name", 13), (b"State", 9), (b"Prio", 8),
    (b"Stack Beg", 11), (b"Stack End", 11), (b"Size", 8), (b"Stack Top", 21), (b"Unused", 8),
]
LINE_WIDTH = 111
INFO = b"Info: Enable configGENERATE_RUN_TIME_STATS for runtime statistics.\r\n"
HEADER = b"".join(title.ljust(width) for title, width in COLUMNS)
FRTOS1_HELP = (help_line(b"FRTOS1", b"Group of FRTOS1 commands")
               + help_line(b"  help|status", b"Print help or status information")
               + help_line(b"  tasklist", b"Print tasklist"))

ROW = re.compile(
    rb"(?P<tcb>\d+) *"
    rb"(?P<static>no \(0\)) "
    rb"0x(?P<handle>[0-9A-F]{8}) "
    rb"(?P<name>.{13})"
    rb"(?P<state>Running  |Ready    |Blocked  |Suspended|UNKNOWN! )"
    rb"(?P<prio>\(\d+,\d+\) *)"
    rb"0x(?P<beg>[0-9A-F]{8}) "
    rb"0x(?P<end>[0-9A-F]{8}) "
    rb"(?P<size>[ \d]{5}) B "
    rb"0x(?P<top>[0-9A-F]{8}) \((?P<used>[ \d]{5}) B\) "
    rb"(?P<unused>[ \d]{5}) B ")


def cells(line):
    """Splits a row into its eleven fixed-width cells."""
    out, pos = [], 0
    for _, width in COLUMNS:
        out.append(line[pos:pos + width])
        pos += width
    return out


def session(typed):
    out, err, _ = run([], typed)
    i = out.index(PROMPT) + len(PROMPT)
    return out[:i], out[i:], err


def listings(rest):
    """Each task list in the output: a list of its row lines (without CR LF)."""
    result = []
    for block in rest.split(INFO)[1:]:
        lines = block.split(b"\r\n")
        assert lines[0] == HEADER, lines[0]
        rows = []
        for line in lines[1:]:
            if line.startswith(PROMPT):
                break
            rows.append(line)
        result.append(rows)
    return result


class TaskList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Three lists back to back: the shell's delay between two lets Task1 run and block again,
        # so a later list catches it waiting however the one-second phases fall.
        _, cls.rest, cls.err = session(WAIT + b"FRTOS1 tasklist\r" * 3)
        cls.lists = listings(cls.rest)

    def test_every_line_is_111_characters_and_crlf(self):
        self.assertEqual(len(self.lists), 3)
        self.assertEqual(len(HEADER), LINE_WIDTH)
        body = self.rest.split(INFO, 1)[1]
        for line in body.split(b"\r\n")[:-1]:
            if line.startswith(PROMPT):
                line = line[len(PROMPT):]
                if line == INFO[:-2]:
                    continue
            self.assertEqual(len(line), LINE_WIDTH, line)
        self.assertNotIn(b"\n", body.replace(b"\r\n", b""))
        self.assertTrue(self.rest.endswith(b"\r\n" + PROMPT))
        self.assertNotIn(b"WARNING", self.rest + self.err)

    def test_rows_in_kernel_order_with_their_figures(self):
        canonical = 0
        for rows in self.lists:
            self.assertEqual(len(rows), 3)
            parsed = []
            for line in rows:
                m = ROW.fullmatch(line)
                self.assertIsNotNone(m, line)
                parsed.append(m)
                c = cells(line)
                self.assertEqual(c[1], b"no (0) ")
                self.assertEqual(c[3], m["name"])
            names = [m["name"].rstrip() for m in parsed]
            states = [m["state"].rstrip() for m in parsed]
            self.assertEqual((names[0], states[0]), (b"Shell", b"Running"))
            if names == [b"Shell", b"IDLE", b"Task1"] and states == [b"Running", b"Ready", b"Blocked"]:
                canonical += 1
            expect = {b"Shell": (b"1", b"(1,1)", 2000), b"Task1": (b"2", b"(0,0)", 1200),
                      b"IDLE": (b"3", b"(0,0)", 1200)}
            self.assertEqual(sorted(names), sorted(expect))
            for m, name in zip(parsed, names):
                tcb, prio, size = expect[name]
                self.assertEqual(m["tcb"], tcb)
                self.assertEqual(m["prio"].rstrip(), prio)
                self.assertEqual(int(m["size"]), size)
                beg, end, top = (int(m[k], 16) for k in ("beg", "end", "top"))
                self.assertEqual(beg - end + 4, size)
                self.assertEqual(beg - top + 4, int(m["used"]))
                self.assertLessEqual(int(m["used"]) + int(m["unused"]), size)
                self.assertGreater(int(m["unused"]), 0)
        self.assertGreaterEqual(canonical, 1, self.lists)

    def test_same_bytes_on_every_run(self):
        _, rest, _ = session(WAIT + b"FRTOS1 tasklist\r" * 3)
        self.assertEqual(rest, self.rest)


class StatusAndHelp(unittest.TestCase):
    def test_status_block(self):
        _, rest, _ = session(b"FRTOS1 status\rstatus\r")
        first, second = rest.split(PROMPT)[:2]
        m = re.fullmatch(
            re.escape(status_line(b"FRTOS1", b"\r\n") + status_line(b"  RTOS ticks", b"100 Hz, 10 ms\r\n")
                      + status_line(b"  Free heap", b"")) + rb"(\d+) bytes\r\n", first)
        self.assertIsNotNone(m, first)
        free = int(m[1])
        # Three stacks (2000 + 1200 + 1200 bytes) and their control blocks are out of 8184 bytes.
        self.assertLess(free, 8184 - 4400)
        self.assertGreater(free, 0)
        # "status" prints the group right after the shell's; nothing was allocated in between.
        self.assertIn(first, second)
        before = second[: second.index(first)]
        self.assertRegex(before, rb"\ACLS1         : \r\n  Build      : [^\r]*\r\n\Z")

    def test_help_lists_the_group_after_the_shells(self):
        head, rest, _ = session(b"help\rFRTOS1 help\r")
        self.assertTrue(head.startswith(CLS1_HELP + FRTOS1_HELP), head)
        full, only = rest.split(PROMPT)[:2]
        self.assertTrue(full.startswith(CLS1_HELP + FRTOS1_HELP))
        self.assertEqual(only, FRTOS1_HELP)

    def test_only_whole_words_are_recognised(self):
        for typed in (b"tasklist", b"FRTOS1 tasklist ", b"FRTOS1 Tasklist", b"FRTOS1  help", b"FRTOS1"):
            with self.subTest(typed=typed):
                _, rest, _ = session(typed + b"\r")
                self.assertEqual(rest, failed(typed) + PROMPT)


if __name__ == "__main__":
    unittest.main()
