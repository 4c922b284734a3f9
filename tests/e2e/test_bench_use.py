"""The simulated board used as on the bench: `make run` in a terminal, and a card changed on the PC
while it is out of the socket."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from simrun import SIM, WAIT, run

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def tmux(*args):
    return subprocess.run(["tmux", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def pane(session):
    return tmux("capture-pane", "-p", "-t", session).stdout.decode(errors="replace")


def wait_pane(session, text, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in pane(session):
            return pane(session)
        time.sleep(0.2)
    raise AssertionError("%r never appeared:\n%s" % (text, pane(session)))


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class MakeRun(unittest.TestCase):
    def test_default_card_dir_and_quit_restore_the_terminal(self):
        tmp = tempfile.mkdtemp()
        card = os.path.join(tmp, "card.img")
        session = "kl25z-run-%d" % os.getpid()
        stty_after = os.path.join(tmp, "stty.txt")
        cmd = "make -s -C %s run CARD=%s; stty -a > %s; echo RUN-ENDED" % (ROOT, card, stty_after)
        tmux("kill-session", "-t", session)
        r = tmux("new-session", "-d", "-s", session, "-x", "120", "-y", "40", "bash --norc --noprofile")
        self.assertEqual(r.returncode, 0, r.stderr)
        try:
            tmux("send-keys", "-t", session, cmd, "Enter")
            wait_pane(session, "File System mounted", timeout=240)
            self.assertTrue(os.path.exists(card), "the default card is created on first use")
            tmux("send-keys", "-t", session, "FAT1 dir", "Enter")
            text = wait_pane(session, "KBytes free")
            self.assertIn("Directory of /", text)
            self.assertIn("0 File(s), 0 bytes total", text)
            # The LED panel on the last line: the card is mounted.
            self.assertRegex(text.rstrip().splitlines()[-1], r"\[\*\] card mounted")
            tmux("send-keys", "-t", session, "C-a", "x")
            wait_pane(session, "RUN-ENDED", timeout=30)
            with open(stty_after) as f:
                modes = f.read()
            # Cooked mode again: line editing and echo are back.
            self.assertIn(" icanon", modes)
            self.assertIn(" echo", modes)
        finally:
            tmux("kill-session", "-t", session)


@unittest.skipIf(shutil.which("mcopy") is None, "mtools is not installed")
class CardOnThePc(unittest.TestCase):
    def test_removed_card_changed_with_mcopy_is_read_afresh(self):
        tmp = tempfile.mkdtemp()
        card = os.path.join(tmp, "card.img")
        subprocess.run(["mkfs.fat", "-C", card, "32768"], check=True, stdout=subprocess.DEVNULL)
        src = os.path.join(tmp, "NEW.TXT")
        with open(src, "wb") as f:
            f.write(b"written on the PC\r\n")
        # The card goes out; while it is out the PC writes a file; the card goes back in.
        script = (WAIT + b"FAT1 dir\r" + WAIT + b"\x01c" + WAIT + b"FAT1 dir\r" + WAIT * 3 + b"\x01c" + WAIT
                  + b"FAT1 dir\r" + b"FAT1 print NEW.TXT\r")
        proc = subprocess.Popen([SIM, "--card", card, "--realtime"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        # Real time, so the PC's change lands while the card is out (between the two c keys).
        proc.stdin.write(script[: script.index(b"\x01c") + 2])
        proc.stdin.flush()
        # Wait for the simulator to report the card out before the PC touches the image.
        while b"card removed" not in proc.stderr.readline():
            self.assertIsNone(proc.poll(), "the simulator ended early")
        subprocess.run(["mcopy", "-i", card, src, "::NEW.TXT"], check=True, env=MTOOLS_ENV)
        rest = script[script.index(b"\x01c") + 2:]
        out, err = proc.communicate(input=rest, timeout=120)
        text = out.decode(errors="replace")
        self.assertEqual(text.count("File System unmounted"), 1, text)
        self.assertEqual(text.count("File System mounted"), 2, text)
        after = text[text.rindex("File System mounted"):]
        self.assertIn("NEW.TXT", after)
        self.assertIn("written on the PC", after)
        before = text[: text.index("File System unmounted")]
        self.assertNotIn("NEW.TXT", before)


if __name__ == "__main__":
    unittest.main()
