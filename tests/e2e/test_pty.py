"""The console on a pseudo-terminal, driven by a real serial client (socat)."""
import os
import re
import select
import shutil
import subprocess
import time
import unittest

from simrun import CLS1_HELP, PROMPT, SIM


def wait_for_line(stream, pattern, timeout=10):
    deadline = time.time() + timeout
    buf = b""
    while time.time() < deadline:
        r, _, _ = select.select([stream], [], [], 0.2)
        if r:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            m = re.search(pattern, buf)
            if m:
                return m, buf
    raise AssertionError("no %r in %r" % (pattern, buf))


@unittest.skipIf(shutil.which("socat") is None, "socat is not installed")
class Pty(unittest.TestCase):
    def test_serial_client_types_help(self):
        sim = subprocess.Popen([SIM, "--pty", "--run-for", "20000"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            m, _ = wait_for_line(sim.stderr, rb"console on (/dev/pts/\d+)\n")
            path = m.group(1).decode()
            # The client attaches after start-up: what the board printed meanwhile waits for it.
            client = subprocess.Popen(["socat", "-T", "3", "-", path + ",raw,echo=0"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.5)
            client.stdin.write(b"help\r")
            client.stdin.flush()
            deadline = time.time() + 15
            out = b""
            while time.time() < deadline and out.count(PROMPT) < 2:
                r, _, _ = select.select([client.stdout], [], [], 0.2)
                if r:
                    chunk = os.read(client.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    out += chunk
            client.kill()
            client.wait()
            # The start-up help and prompt, then the help typed by the client and its prompt.
            self.assertEqual(out.count(PROMPT), 2, out)
            first = out.index(PROMPT) + len(PROMPT)
            self.assertTrue(out.startswith(CLS1_HELP), out[:200])
            self.assertEqual(out[first:], out[:first])
            # Monitor keys stay on the simulator's own input: Ctrl-A x ends it.
            sim.stdin.write(b"\x01x")
            sim.stdin.flush()
            self.assertEqual(sim.wait(timeout=10), 0)
        finally:
            if sim.poll() is None:
                sim.kill()
                sim.wait()


if __name__ == "__main__":
    unittest.main()
