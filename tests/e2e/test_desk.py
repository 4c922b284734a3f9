"""The board at a person's desk: the simulator's own terminal (local echo, the start-up hint, the
LED panel across a resize, messages on a fresh line) and a serial client on --pty whose bytes all
go to the firmware."""
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import tty
import unittest

from simrun import CTRL_A, PROMPT, SIM, read_until, run, system_python_with_pyserial, wait_for

HINT = b"Ctrl-A h for help, Ctrl-A x to quit\n"
PANEL = re.compile(r"^\[[ *]\] heartbeat")


class OwnTerminal(unittest.TestCase):
    """stdin and stdout on a pseudo-terminal as a person's terminal is."""

    def session(self, args):
        master, slave = pty.openpty()
        tty.setraw(slave)  # no output processing: the bytes the simulator writes, as written
        sim = subprocess.Popen([SIM, "--no-card", "--trace-leds", *args], stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(lambda: sim.poll() is None and (sim.kill(), sim.wait()))
        return sim, master

    def test_typing_is_shown_unless_no_echo(self):
        for args, echoed in (([], True), (["--no-echo"], False)):
            with self.subTest(args=args):
                sim, master = self.session(args)
                out = read_until(master, re.escape(PROMPT))
                os.write(master, b"CLS1 status\r")
                out = read_until(master, b"(?s)" + re.escape(PROMPT) + b".*" + re.escape(PROMPT), buf=out)
                after = out[out.index(PROMPT) + len(PROMPT):]
                if echoed:
                    self.assertTrue(after.startswith(b"CLS1 status\r\n"), after[:80])
                else:
                    self.assertTrue(after.startswith(b"CLS1         : \r\n"), after[:80])
                os.write(master, CTRL_A + b"x")
                self.assertEqual(sim.wait(timeout=30), 0)
                err = sim.stderr.read()
                # The one line a person needs comes first, once.
                self.assertTrue(err.startswith(HINT), err[:200])
                self.assertEqual(err.count(b"Ctrl-A h for help"), 1)

    def test_monitor_key_h_lists_the_keys(self):
        sim, master = self.session([])
        read_until(master, re.escape(PROMPT))
        os.write(master, CTRL_A + b"h")
        err = wait_for(sim.stderr, rb"\n  x  quit")
        os.write(master, CTRL_A + b"x")
        self.assertEqual(sim.wait(timeout=30), 0)
        err += sim.stderr.read()
        for key in (b"c  insert or remove the card", b"h  print these keys", b"x  quit", b"s  print"):
            self.assertIn(b"\n  " + key, err)


class PipedInput(unittest.TestCase):
    def test_no_hint_and_h_from_a_script(self):
        _, err, rc = run(["--no-card"], CTRL_A + b"h")
        self.assertEqual(rc, 0)
        self.assertNotIn(b"Ctrl-A h for help", err)
        self.assertIn(b"monitor keys, typed as Ctrl-A then the key:\n", err)


def tmux(*args):
    return subprocess.run(["tmux", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def pane_lines(session):
    return tmux("capture-pane", "-p", "-t", session).stdout.decode(errors="replace").rstrip().splitlines()


def wait_pane(session, check, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        lines = pane_lines(session)
        if check(lines):
            return lines
        time.sleep(0.2)
    raise AssertionError("the pane never showed it:\n%s" % "\n".join(pane_lines(session)))


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class PanelInTmux(unittest.TestCase):
    def test_resize_redraws_one_panel_within_the_width(self):
        tmp = tempfile.mkdtemp()
        card = os.path.join(tmp, "card.img")
        subprocess.run([SIM, "--format", card, "--size", "16"], check=True, stdout=subprocess.DEVNULL)
        session = "kl25z-desk-%d" % os.getpid()
        tmux("kill-session", "-t", session)
        r = tmux("new-session", "-d", "-s", session, "-x", "100", "-y", "20", "bash --norc --noprofile")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.addCleanup(tmux, "kill-session", "-t", session)

        def one_panel(width, ending="card mounted"):
            def check(lines):
                panels = [l for l in lines if PANEL.match(l)]
                return (len(panels) == 1 and lines[-1] == panels[0] and len(lines[-1]) < width
                        and lines[-1].endswith(ending) and any(l.startswith("CMD> ") for l in lines))
            return check

        tmux("send-keys", "-t", session, "%s --card %s" % (SIM, card), "Enter")
        wait_pane(session, lambda ls: any("File System mounted" in l for l in ls))
        wait_pane(session, one_panel(100))
        # Typing shows; a monitor message starts on a line of its own below it.
        tmux("send-keys", "-t", session, "FAT1 dir", "Enter")
        wait_pane(session, lambda ls: any("KBytes free" in l for l in ls))
        tmux("send-keys", "-t", session, "FAT1")
        wait_pane(session, lambda ls: any(l.endswith("CMD> FAT1") for l in ls))
        tmux("send-keys", "-t", session, "C-a", "l")
        lines = wait_pane(session, lambda ls: any(l.startswith("LEDR ") for l in ls))
        self.assertIn("FAT1 dir", lines)
        typed = [i for i, l in enumerate(lines) if l.endswith("CMD> FAT1")]
        self.assertTrue(typed and lines[typed[-1] + 1].startswith("LEDR "), "\n".join(lines))
        # Narrower, then wider again: one panel on the last line, never wider than the pane.
        for width, height, ending in ((40, 15, "card not"), (90, 25, "card mounted")):
            tmux("resize-window", "-t", session, "-x", str(width), "-y", str(height))
            lines = wait_pane(session, one_panel(width, ending))
            self.assertLessEqual(len(lines), height)
        tmux("send-keys", "-t", session, "C-a", "x")
        wait_pane(session, lambda ls: ls and ls[-1].startswith("bash"))


@unittest.skipIf(shutil.which("socat") is None, "socat is not installed")
class PtyClient(unittest.TestCase):
    def test_client_bytes_all_go_to_the_firmware(self):
        sim = subprocess.Popen([SIM, "--pty", "--no-card", "--run-for", "60000"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: sim.poll() is None and (sim.kill(), sim.wait()))
        err = wait_for(sim.stderr, rb"console on (/dev/pts/\d+)\n")
        path = re.search(rb"console on (/dev/pts/\d+)\n", err).group(1).decode()
        client = subprocess.Popen(["socat", "-T", "20", "-", path + ",raw,echo=0"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: client.poll() is None and (client.kill(), client.wait()))
        wait_for(client.stdout, re.escape(PROMPT))
        # Ctrl-A x, Ctrl-A s and Ctrl-A c from the client are the firmware's bytes, not monitor keys.
        client.stdin.write(CTRL_A + b"x" + CTRL_A + b"s" + CTRL_A + b"c\r" + b"CLS1 status\r")
        client.stdin.flush()
        wait_for(client.stdout, rb"(?s)Failed or unknown command: \x01x\x01s\x01c\r\n.*CLS1 +: \r\n  Build")
        self.assertIsNone(sim.poll(), "the simulator ended on a client's bytes")
        # The monitor is the simulator's own input: Ctrl-A x there ends the run.
        sim.stdin.write(CTRL_A + b"x")
        sim.stdin.flush()
        self.assertEqual(sim.wait(timeout=15), 0)
        err += sim.stderr.read()
        self.assertNotIn(b"card", err)
        self.assertNotIn(b"unknown monitor key", err)


# ---- Pasted input arrives whole ------------------------------------------------------------
# A board that has sent nothing for this long (real time) has no command left to run.
QUIET = 3


def read_until_quiet(fd, quiet, limit=60):
    """Reads fd until nothing came for quiet seconds (or it ends); returns what was read."""
    buf = b""
    deadline = time.time() + limit
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            return buf
        chunk = os.read(fd, 4096)
        if not chunk:
            return buf
        buf += chunk
    raise AssertionError("the board never went quiet: %r" % buf[-300:])


PASTE = b"".join(b"FAT1 create F%02d.TXT\r" % i for i in range(20))
PASTED_NAMES = ["F%02d.TXT" % i for i in range(20)]


def card_names(image):
    from simrun import mtools
    listing = mtools("mdir", "-b", "-i", image + "@@1M", "::/").decode()
    return sorted(os.path.basename(l.strip()) for l in listing.splitlines() if l.strip())


def fresh_card(test):
    tmp = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, tmp, True)
    card = os.path.join(tmp, "card.img")
    subprocess.run([SIM, "--format", card, "--size", "16"], check=True, stdout=subprocess.DEVNULL)
    return card


PYSERIAL_CLIENT = r"""
import sys, serial
port = serial.Serial(sys.argv[1], 38400, timeout=30)
def until(text):
    got = b""
    while text not in got:
        c = port.read(1)
        if not c:
            sys.exit("no %r in %r" % (text, got[-300:]))
        got += c
    return got
until(b"File System mounted")
port.write(sys.stdin.buffer.read())
sys.stdout.buffer.write(until(b"File(s)"))
"""


class Paste(unittest.TestCase):
    def pty_session(self, card, extra, client, until=None):
        """A --pty session: the client pastes 20 lines at once, then lists the card; returns what
        the card holds after the run. The client ends by itself (until None), or is ended once it
        has read until (the listing's end), or, with until b"", once the board has gone quiet."""
        sim = subprocess.Popen([SIM, "--pty", "--card", card, *extra], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: sim.poll() is None and (sim.kill(), sim.wait()))
        err = wait_for(sim.stderr, rb"console on (/dev/pts/\d+)\n")
        path = re.search(rb"console on (/dev/pts/\d+)\n", err).group(1).decode()
        if until is None:
            p = subprocess.run(client(path), input=PASTE + b"FAT1 dir\r", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
        else:
            c = subprocess.Popen(client(path), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            self.addCleanup(lambda: c.poll() is None and (c.kill(), c.wait()))
            c.stdin.write(PASTE + b"FAT1 dir\r")
            c.stdin.close()
            if until:
                wait_for(c.stdout, re.escape(until), timeout=120)
            else:
                read_until_quiet(c.stdout.fileno(), QUIET)
            c.terminate()
            c.wait(timeout=30)
        sim.stdin.write(CTRL_A + b"x")
        sim.stdin.flush()
        self.assertEqual(sim.wait(timeout=30), 0)
        return card_names(card)

    @unittest.skipIf(system_python_with_pyserial() is None, "pyserial (python3-serial) is not installed")
    def test_pyserial_paste_makes_every_file(self):
        card = fresh_card(self)
        py = system_python_with_pyserial()
        names = self.pty_session(card, [], lambda path: [py, "-c", PYSERIAL_CLIENT, path])
        self.assertEqual(names, PASTED_NAMES)

    @unittest.skipIf(shutil.which("socat") is None, "socat is not installed")
    def test_socat_paste_with_and_without_flow_control(self):
        # Without flow control the bytes come at line rate and the shell's buffer overruns.
        for extra, whole in (([], True), (["--no-flow-control"], False)):
            with self.subTest(extra=extra):
                card = fresh_card(self)
                # With flow control the client ends at the listing; without, the listing may be lost
                # with the rest, and the client ends once the board has gone quiet.
                client = lambda path: ["socat", "-t", "8", "-", path + ",raw,echo=0"]
                names = self.pty_session(card, extra, client, b"File(s)" if whole else b"")
                if whole:
                    self.assertEqual(names, PASTED_NAMES)
                else:
                    self.assertLess(len(names), 20, names)

    @unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
    def test_tmux_paste_makes_every_file(self):
        card = fresh_card(self)
        session = "kl25z-paste-%d" % os.getpid()
        tmux("kill-session", "-t", session)
        r = tmux("new-session", "-d", "-s", session, "-x", "100", "-y", "30", "bash --norc --noprofile")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.addCleanup(tmux, "kill-session", "-t", session)
        tmux("send-keys", "-t", session, "%s --card %s; echo RUN-ENDED" % (SIM, card), "Enter")
        wait_pane(session, lambda ls: any("File System mounted" in l for l in ls))
        tmux("set-buffer", "-b", "kl25z", (PASTE + b"FAT1 dir\r").decode())
        tmux("paste-buffer", "-b", "kl25z", "-t", session)
        wait_pane(session, lambda ls: any("File(s)" in l for l in ls), timeout=120)
        tmux("send-keys", "-t", session, "C-a", "x")
        wait_pane(session, lambda ls: any(l.startswith("RUN-ENDED") for l in ls))
        self.assertEqual(card_names(card), PASTED_NAMES)


if __name__ == "__main__":
    unittest.main()
