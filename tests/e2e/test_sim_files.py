"""The simulator never loses its user's files: one simulator per card image (a lock held while the
card is in the socket), --format over an existing file, the battery file saved atomically and on
signals, signals ending a run in order, the command line's numbers and combinations, and a
read-only image said at start. Runs against KL25Z_SIM (kl25z-sim or kl25z-emu)."""
import fcntl
import os
import pty
import re
import resource
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

from simrun import CLS1_HELP, CTRL_A, PROMPT, SIM, WAIT, Live, run
from test_rtc import TempDir, state_registers

DIR_LINE = rb"Dir\(s\)"


def format_card(path, mib=8):
    p = subprocess.run([SIM, "--format", path, "--size", str(mib)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert p.returncode == 0, p.stderr


def one_line(err):
    """The one message line of a refused start."""
    lines = err.decode(errors="replace").splitlines()
    assert len(lines) == 1, lines
    return lines[0]


class ImageLock(TempDir):
    def test_second_simulator_and_insertion_are_refused_while_the_card_is_in_use(self):
        img = self.path("card.img")
        format_card(img)
        a = Live(["--realtime", "--card", img])
        b = None
        try:
            a.send(WAIT + b"FAT1 dir\r")
            a.wait_out(DIR_LINE)
            # A second simulator on the same image: refused at start, one line naming the image.
            out, err, rc = run(["--card", img], WAIT + b"FAT1 dir\r", check=False)
            self.assertEqual(rc, 2, err)
            self.assertIn(img, one_line(err))
            self.assertNotIn(b"Dir(s)", out)
            # Taken out with Ctrl-A c, the card's image is free for another simulator ...
            a.send(CTRL_A + b"c")
            a.wait_err(rb"card removed")
            b = Live(["--realtime", "--card", img])
            b.send(WAIT + b"FAT1 dir\r")
            b.wait_out(DIR_LINE)
            # ... and while that one has it, putting the card back leaves the socket empty.
            a.send(CTRL_A + b"c")
            m = a.wait_err(rb"card not inserted: ([^\n]*)\n")
            self.assertIn(img.encode(), m.group(1))
            self.assertIn(b"in use", m.group(1))
            a.send(WAIT + b"FAT1 dir\r" + WAIT)
            a.send(CTRL_A + b"s")
            a.wait_err(rb"t=[\d.]+ ms, pacing")
            self.assertNotIn(b"card inserted", a.err)
            self.assertEqual(b.finish(), 0, b.err)
            b = None
            # Once the other has ended, the card goes in again.
            a.send(CTRL_A + b"c" + WAIT + b"FAT1 dir\r")
            a.wait_err(rb"card inserted")
            self.assertEqual(a.finish(), 0, a.err)
            self.assertEqual(a.out.count(b"Dir(s)"), 2, a.out)
        finally:
            a.kill()
            if b is not None:
                b.kill()

    def test_format_refuses_an_image_in_use(self):
        img = self.path("card.img")
        format_card(img)
        a = Live(["--realtime", "--card", img])
        try:
            a.send(WAIT + b"FAT1 dir\r")
            a.wait_out(DIR_LINE)
            out, err, rc = run(["--format", img, "--size", "8", "--force"], check=False)
            self.assertEqual(rc, 2, err)
            self.assertIn(img, one_line(err))
        finally:
            a.kill()


class Format(TempDir):
    def test_an_existing_file_is_kept_unless_forced(self):
        notes = b"my notes, not a card\n" * 10
        cases = [  # (existing contents or None, extra options, status, file kept)
            (notes, [], 2, True),
            (notes, ["--force"], 0, False),
            (b"", [], 0, False),
            (None, [], 0, False),
        ]
        for before, extra, status, kept in cases:
            with self.subTest(before=before[:8] if before else before, extra=extra):
                path = self.path("x.img")
                if os.path.exists(path):
                    os.unlink(path)
                if before is not None:
                    with open(path, "wb") as f:
                        f.write(before)
                out, err, rc = run(["--format", path, "--size", "8", *extra], check=False)
                self.assertEqual(rc, status, err)
                with open(path, "rb") as f:
                    now = f.read()
                if kept:
                    self.assertEqual(now, before)
                    self.assertIn("--force", one_line(err))
                else:
                    self.assertEqual(len(now), 8 << 20)

    def test_a_file_that_is_not_regular_is_never_formatted(self):
        out, err, rc = run(["--format", "/dev/null", "--size", "8", "--force"], check=False)
        self.assertEqual(rc, 2, err)
        self.assertIn("/dev/null", one_line(err))


def time_regs(path):
    """(hours, minutes) registers of a battery file."""
    regs = state_registers(path)
    return regs[2], regs[1]


class BatteryFile(TempDir):
    def set_time_and_wait(self, live):
        live.send(WAIT + b"RTC1 time 12:34:56\r")
        live.wait_out(rb"12:34:56 \(24h\)\r\n" + re.escape(PROMPT))

    def test_saved_on_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                state = self.path("rtc-%s.state" % sig.name)
                live = Live(["--realtime", "--rtc-state", state])
                try:
                    self.set_time_and_wait(live)
                    live.proc.send_signal(sig)
                    self.assertEqual(live.proc.wait(timeout=60), 128 + sig, live.err)
                finally:
                    live.kill()
                self.assertEqual(time_regs(state), (0x12, 0x34))
                self.assertEqual(os.listdir(self.dir.name).count(os.path.basename(state)), 1)

    def test_a_failed_save_keeps_the_old_file_and_fails_the_run(self):
        state = self.path("rtc.state")
        run(["--rtc-state", state], WAIT + b"RTC1 time 07:05\r")
        with open(state, "rb") as f:
            old = f.read()

        def small_files():
            # Writes past 16 bytes fail (EFBIG) instead of raising SIGXFSZ.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))

        p = subprocess.run([SIM, "--rtc-state", state], input=WAIT + b"RTC1 time 21:43\r", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=small_files, timeout=120)
        self.assertNotEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"21:43:00 (24h)", p.stdout)
        self.assertRegex(p.stderr, rb"--rtc-state .*rtc.state: not saved.*the old file is kept")
        with open(state, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(os.listdir(self.dir.name), ["rtc.state"])
        # The next run reads it.
        out, err, rc = run(["--rtc-state", state], WAIT + b"RTC1 time\r")
        self.assertIn(b"07:05:", out)

    def test_a_missing_folder_is_refused_at_start(self):
        state = self.path("no/such/folder/rtc.state")
        out, err, rc = run(["--rtc-state", state], b"RTC1 time 12:00\r", check=False)
        self.assertEqual(rc, 2, err)
        self.assertIn(os.path.dirname(state), one_line(err))
        self.assertEqual(out, b"")


class Signals(TempDir):
    def test_output_already_produced_is_written_out(self):
        # Input at its end and no end of the run: the start-up help waits in the output buffer.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([SIM, "--trace-leds", "--run-for", "18446744073709"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    # Two virtual seconds in (the LED trace shows it), the help has long been sent.
                    err = b""
                    while int(([b"0"] + re.findall(rb"t=(\d+)\.", err))[-1]) < 2000:
                        chunk = p.stderr.read1(4096)
                        if not chunk:
                            break
                        err += chunk
                    p.send_signal(sig)
                    out, _ = p.communicate(timeout=60)
                    self.assertEqual(p.returncode, 128 + sig)
                    self.assertTrue(out.startswith(CLS1_HELP), out[:200])
                    self.assertTrue(out.endswith(PROMPT), out[-100:])
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()

    def test_terminal_and_panel_are_restored(self):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        before = termios.tcgetattr(slave)
        p = subprocess.Popen([SIM, "--run-for", "600000"], stdin=slave, stdout=slave, stderr=slave)
        try:
            seen = b""
            deadline = time.time() + 60
            # Raw mode and the panel's scroll region (rows 1 to 23) are set up ...
            while b"\x1b[1;23r" not in seen or PROMPT not in seen:
                self.assertLess(time.time(), deadline, seen)
                r, _, _ = select.select([master], [], [], 0.2)
                if r:
                    seen += os.read(master, 4096)
            self.assertFalse(termios.tcgetattr(slave)[3] & termios.ICANON)
            p.send_signal(signal.SIGHUP)
            self.assertEqual(p.wait(timeout=60), 128 + signal.SIGHUP)
            while True:
                r, _, _ = select.select([master], [], [], 0.5)
                if not r:
                    break
                seen += os.read(master, 4096)
            # ... and undone: the whole screen scrolls again, and the line settings are as before.
            self.assertIn(b"\x1b[r", seen[seen.index(b"\x1b[1;23r"):])
            self.assertEqual(termios.tcgetattr(slave), before)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(master)
            os.close(slave)


class CommandLine(TempDir):
    def test_bad_numbers_and_combinations_are_refused(self):
        img = self.path("x.img")
        cases = [  # (options, text the one message holds)
            (["--run-for", "18446744073710"], "from 0 to 18446744073709"),
            (["--run-for", "-1"], "from 0 to"),
            (["--run-for", "+5"], "from 0 to"),
            (["--run-for", "10ms"], "from 0 to"),
            (["--card-cut-after", "0"], "from 1 to"),
            (["--format", img, "--size", "0"], "from 1 to 32768"),
            (["--format", img, "--size", "32769"], "from 1 to 32768"),
            (["--format", img, "--size", "99999999999999999999"], "from 1 to 32768"),
            (["--format", img, "--size", "8", "--fat", "32"], "FAT32"),
            (["--format", img, "--size", "8", "--card", img], "--card and --format"),
            (["--size", "8"], "--format"),
            (["--fat", "16"], "--format"),
            (["--superfloppy"], "--format"),
            (["--force"], "--format"),
            (["--card"], "needs a value"),
            (["--two\nlines\x1b[2J"], "unknown option --two\\x0alines\\x1b[2J"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                out, err, rc = run(args, b"help\r", check=False)
                self.assertEqual(rc, 2, err)
                self.assertIn(text, one_line(err))
                self.assertEqual(out, b"")
                self.assertFalse(os.path.exists(img))

    def test_help_and_refusal_give_the_same_size_range(self):
        out, _, _ = run(["--help"])
        self.assertIn(b"1 to 32768 MiB", out)


class ReadOnlyImage(TempDir):
    def test_said_at_start(self):
        img = self.path("card.img")
        format_card(img)
        os.chmod(img, 0o444)
        os.chmod(self.dir.name, 0o755)
        # Root writes through any mode: the run drops to an ordinary user for the image to be
        # read-only to it.
        def as_user():
            if os.getuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        p = subprocess.run([SIM, "--card", img], input=WAIT + b"FAT1 create NEW.TXT\r", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=as_user, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        first = (p.stderr.decode(errors="replace").splitlines() or [""])[0]
        self.assertIn(img, first)
        self.assertIn("read-only", first)


if __name__ == "__main__":
    unittest.main(verbosity=2)
