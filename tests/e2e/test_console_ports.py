"""The console's other ends: a TCP server for one client at a time, a fixed link to the pty, the
board held in reset until a client is there, and the log of a session."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from simrun import CLS1_HELP, CTRL_A, PROMPT, SIM, WAIT, read_until, run, system_python_with_pyserial, wait_for


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def started(test, args):
    sim = subprocess.Popen([SIM, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    test.addCleanup(lambda: sim.poll() is None and (sim.kill(), sim.wait()))
    return sim


def quit_sim(test, sim):
    sim.stdin.write(CTRL_A + b"x")
    sim.stdin.flush()
    test.assertEqual(sim.wait(timeout=30), 0)


class Tcp(unittest.TestCase):
    def test_clients_one_after_another_get_raw_bytes(self):
        port = free_port()
        sim = started(self, ["--tcp", str(port), "--wait-client", "--no-card"])
        wait_for(sim.stderr, rb"console on 127\.0\.0\.1:%d\n" % port)
        # The board waited in reset: the first client gets the start-up text from its first byte.
        with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
            out = read_until(c.fileno(), re.escape(PROMPT))
            self.assertTrue(out.startswith(CLS1_HELP), out[:100])
            c.sendall(CTRL_A + b"x\r")  # a client's Ctrl-A x is the firmware's
            read_until(c.fileno(), rb"Failed or unknown command: \x01x\r\n(.|\n)*" + re.escape(PROMPT))
        self.assertIsNone(sim.poll())
        # The next client (socat this time) finds the board running on.
        if shutil.which("socat"):
            p = subprocess.run(["socat", "-t", "3", "-", "TCP:127.0.0.1:%d" % port], input=b"CLS1 status\r",
                               stdout=subprocess.PIPE, timeout=60)
            self.assertRegex(p.stdout, rb"^CLS1 +: \r\n  Build +: .*\r\nCMD> $")
        # And pyserial through its socket URL, as scripts on a PC reach a networked serial port.
        py = system_python_with_pyserial()
        if py:
            client = ("import serial, sys\n"
                      "p = serial.serial_for_url('socket://127.0.0.1:%d', timeout=30)\n"
                      "p.write(b'CLS1 status\\r')\n"
                      "sys.stdout.buffer.write(p.read_until(b'CMD> '))\n" % port)
            p = subprocess.run([py, "-c", client], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertRegex(p.stdout, rb"^CLS1 +: \r\n  Build +: .*\r\nCMD> $")
        quit_sim(self, sim)

    def test_refused_option_pairs(self):
        for args in (["--pty", "--tcp", "4000"], ["--pty-link", "/tmp/x"], ["--wait-client"],
                     ["--tcp", "0"], ["--tcp", "65536"], ["--driver", "--pty"], ["--driver", "--realtime"]):
            with self.subTest(args=args):
                _, err, rc = run(args, check=False)
                self.assertEqual(rc, 2)
                self.assertEqual(err.count(b"\n"), 1, err)


class PtyLink(unittest.TestCase):
    def test_link_names_the_pty_and_goes_at_exit(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        link = os.path.join(tmp, "board")
        os.symlink("/nonexistent", link)  # left by a killed run: replaced
        sim = started(self, ["--pty", "--pty-link", link, "--wait-client", "--no-card"])
        err = wait_for(sim.stderr, rb"console on (/dev/pts/\d+)\n")
        path = re.search(rb"console on (/dev/pts/\d+)\n", err).group(1).decode()
        self.assertEqual(os.readlink(link), path)
        time.sleep(1)  # held in reset meanwhile: nothing is lost
        client = subprocess.Popen(["socat", "-T", "20", "-", link + ",raw,echo=0"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: client.poll() is None and (client.kill(), client.wait()))
        out = wait_for(client.stdout, re.escape(PROMPT))
        self.assertTrue(out.startswith(CLS1_HELP), out[:100])
        quit_sim(self, sim)
        self.assertFalse(os.path.lexists(link))

    def test_a_file_in_the_way_is_kept(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "notes.txt")
        with open(path, "w") as f:
            f.write("mine\n")
        _, err, rc = run(["--pty", "--pty-link", path, "--no-card"], check=False)
        self.assertEqual(rc, 2)
        self.assertIn(b"--pty-link", err)
        with open(path) as f:
            self.assertEqual(f.read(), "mine\n")


class DriverProtocol(unittest.TestCase):
    def test_bad_commands_are_answered_not_obeyed(self):
        script = b"bogus\nrun x\nsend zz\nuntil 5\nuntil 5 \ncard in\nleds\nrun 10\nquit\n"
        p = subprocess.run([SIM, "--driver", "--no-card"], input=script, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        status = [l.split()[0] for l in p.stdout.splitlines()]
        self.assertEqual(status, [b"error"] * 6 + [b"ok", b"ok"])
        self.assertRegex(p.stdout.splitlines()[6], rb"^ok 0 - LEDR=0 LEDG=0 SD_RedLed=0 SD_GreenLed=0$")
        # Only the run let time pass: 10 ms, and the board's first bytes with it.
        last = p.stdout.splitlines()[7].split()
        self.assertEqual(int(last[1]), 10 * 1000 * 1000)
        self.assertTrue(bytes.fromhex(last[2].decode()).startswith(b"\r\n---"))

    def test_end_of_script_ends_the_run(self):
        p = subprocess.run([SIM, "--driver", "--no-card"], input=b"run 5\n", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(p.stdout.splitlines()), 1)


def unescape(text):
    return re.sub(rb"\\(r|n|x[0-9a-f]{2})", lambda m: {b"r": b"\r", b"n": b"\n"}.get(
        m.group(1), bytes([int(m.group(1)[1:], 16)]) if m.group(1).startswith(b"x") else b""), text)


class Log(unittest.TestCase):
    def test_log_holds_both_directions_stamped(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        log = os.path.join(tmp, "session.log")
        typed = b"CLS1 status\r" + WAIT + b"nope\x7f\r"
        out, _, _ = run(["--no-card", "--log", log], typed)
        with open(log, "rb") as f:
            lines = f.read().splitlines()
        parsed = [re.fullmatch(rb"t=(\d+)\.(\d{3}) ([<>]) (.*)", l) for l in lines]
        self.assertTrue(all(parsed), lines)
        by_dir = {b"<": [], b">": []}
        for m in parsed:
            by_dir[m.group(3)].append((int(m.group(1)) * 1000 + int(m.group(2)), unescape(m.group(4))))
        # Each direction is whole and in order; the board's side is what stdout got.
        self.assertEqual(b"".join(t for _, t in by_dir[b">"]), out)
        self.assertEqual([t for _, t in by_dir[b"<"]], [b"CLS1 status\r", b"nope\x7f\r"])
        for d in by_dir.values():
            self.assertEqual([s for s, _ in d], sorted(s for s, _ in d))
        # The second line was held a second of virtual time behind the first.
        self.assertGreaterEqual(by_dir[b"<"][1][0] - by_dir[b"<"][0][0], 1000)
        # The same run gives the same log.
        with open(log, "rb") as f:
            first = f.read()
        run(["--no-card", "--log", log], typed)
        with open(log, "rb") as f:
            self.assertEqual(f.read(), first)


if __name__ == "__main__":
    unittest.main()
