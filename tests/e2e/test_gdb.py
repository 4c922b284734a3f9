"""kl25z-emu --gdb: the target firmware debugged with gdb-multiarch in batch mode (breakpoints,
arguments, the tasks as threads, watchpoints, stepping with virtual time standing still, the
chip's reset), and the protocol server's answers to a raw client (interrupt, bad packets,
disconnect)."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import simrun

EMU = simrun.EMU
ELF = simrun.TARGET_ELF
GDB = shutil.which("gdb-multiarch")
NS_PER_CYCLE = 1e9 / 48e6


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Emu:
    """kl25z-emu on a card with --gdb PORT --gdb-wait; console input given at the start."""

    def __init__(self, card, stdin=b"", args=()):
        self.port = free_port()
        self.p = subprocess.Popen([EMU, "--elf", ELF, "--card", card, "--gdb", str(self.port), "--gdb-wait", *args],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # All input at once and the line closed: piped input is read when the firmware takes it.
        self.p.stdin.write(stdin)
        self.p.stdin.close()
        self.out, self.err = bytearray(), bytearray()
        self.readers = [threading.Thread(target=self._drain, args=(f, buf), daemon=True)
                        for f, buf in ((self.p.stdout, self.out), (self.p.stderr, self.err))]
        for t in self.readers:
            t.start()
        deadline = time.monotonic() + 60
        while b"GDB server on" not in self.err:
            if self.p.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("kl25z-emu did not listen: %s" % self.err.decode(errors="replace"))
            time.sleep(0.02)

    @staticmethod
    def _drain(f, buf):
        for chunk in iter(lambda: f.read1(4096), b""):
            buf.extend(chunk)

    def gdb(self, *commands, timeout=300):
        """One gdb-multiarch batch session; returns what it printed (stdout and stderr)."""
        args = [GDB, "-nx", "-batch", "-ex", "set osabi none", "-ex", "set pagination off", "-ex",
                "set confirm off", "-ex", "target remote 127.0.0.1:%d" % self.port]
        for c in commands:
            args += ["-ex", c]
        g = subprocess.run(args + [ELF], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return g.stdout.decode(errors="replace")

    def finish(self, timeout=300):
        rc = self.p.wait(timeout=timeout)
        for t in self.readers:
            t.join()
        return rc, bytes(self.out), self.err.decode(errors="replace")

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
        self.finish()


def monitor_time(text):
    """(ns, instructions, cycles) of each `monitor time` in a GDB transcript."""
    return [(int(t), int(n), int(c))
            for t, n, c in re.findall(r"virtual time (\d+) ns, (\d+) instructions, (\d+) cycles", text)]


@unittest.skipUnless(os.path.exists(EMU), "kl25z-emu not built (libunicorn-dev missing)")
@unittest.skipUnless(os.path.exists(ELF), "target firmware not built (make target)")
@unittest.skipUnless(GDB, "gdb-multiarch missing")
class TestGdb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="emu-gdb-")
        cls.card = os.path.join(cls.dir, "card.img")
        subprocess.run([EMU, "--format", cls.card, "--size", "16"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def session(self, stdin=b"", args=()):
        emu = Emu(self.card, stdin, args)
        self.addCleanup(emu.kill)
        return emu

    def test_breakpoint_on_the_printsector_handler_and_its_arguments(self):
        emu = self.session(simrun.WAIT + b"FAT1 printsector 37\r")
        text = emu.gdb("break FAT1_PrintSector", "continue", "info args", "p sectorNo", "p/x sectorNo")
        self.assertRegex(text, r"Breakpoint 1, FAT1_PrintSector \(drive=0 '\\000', sectorNo=37, ")
        self.assertRegex(text, r"\nsectorNo = 37\n")
        self.assertRegex(text, r"\$1 = 37\n\$2 = 0x25\n")
        self.assertIn("FAT1_dump.cpp", text)  # source lines from the debug information
        # Detached, the chip runs on: the command completes and the run ends as without a debugger.
        rc, out, err = emu.finish()
        self.assertEqual(rc, 0, err)
        self.assertIn(b"dumping disk sector: 0x00000025, sector size 512", out)
        self.assertIn("debugger detached", err)

    def test_watchpoint_on_the_software_clock_seconds(self):
        emu = self.session(args=("--run-for", "5000"))
        # Set once the clock's code has run (translated code gets the watch too): the heartbeat's
        # second blink comes one second after the clock was set to 17:51:31.
        text = emu.gdb("break LEDR_Neg", "continue", "continue", "delete",
                       "watch ('TmDt1.cpp'::tickCntr / 100) % 60", "continue", "monitor time", "continue",
                       "monitor time")
        self.assertRegex(text, r"Old value = 32\nNew value = 33\n")
        self.assertRegex(text, r"Old value = 33\nNew value = 34\n")
        (t1, _, _), (t2, _, _) = monitor_time(text)
        self.assertAlmostEqual((t2 - t1) / 1e9, 1.0, delta=0.011)
        rc, out, err = emu.finish()
        self.assertEqual(rc, 0, err)

    def test_the_kernels_tasks_are_threads_with_their_saved_registers(self):
        # Stopped in the shell's command, then in the heartbeat task: each task is one thread with
        # its name and state from the kernel's lists, under the same id at both stops, and its
        # registers (live, or saved at its last switch) unwind into its own task function, below
        # which only the kernel's return trap lies (where a task function would return to).
        emu = self.session(simrun.WAIT + b"FAT1 printsector 1\r", args=("--run-for", "5000"))
        text = emu.gdb("break FAT1_SectorCmd", "continue", "info threads", "thread apply all bt",
                       "p &'(anonymous namespace)::taskExitError'", "delete", "break LEDR_Neg", "continue",
                       "info threads", "bt")
        self.assertIn("Breakpoint 1, FAT1_SectorCmd", text)
        trap = int(re.search(r"\(void \(\*\)\(void\)\) (0x[0-9a-f]+) <", text).group(1), 16)
        first, second = text.split("hit Breakpoint 2, ")
        listing = r"(\*?) +(\d+) +Thread \2 \"(\w+)\" \((running|ready|blocked|suspended)\)"
        stops = [{name: (int(i), cur, state) for cur, i, name, state in re.findall(listing, part)}
                 for part in (first, second)]
        for threads in stops:
            self.assertEqual(sorted(threads), ["IDLE", "Shell", "Task1"], text)
        self.assertEqual({n: v[0] for n, v in stops[0].items()}, {n: v[0] for n, v in stops[1].items()})
        self.assertEqual(stops[0]["Shell"][1:], ("*", "running"))
        self.assertEqual(stops[1]["Task1"][1:], ("*", "running"))
        self.assertEqual(stops[0]["Task1"][2], "blocked")  # in its delay

        def ends_in(bt, function):
            frames = re.findall(r"^#\d+ +(?:(0x[0-9a-f]+) in )?(.+?) \(", bt, re.M)
            names = [f[1] for f in frames]
            self.assertIn(function, names, bt)
            rest = frames[names.index(function) + 1:]
            self.assertEqual([int(a, 16) for a, _ in rest], [trap], bt)

        sections = dict(re.findall(r"\nThread \d+ \(Thread \d+ \"(\w+)\"[^\n]*\n((?:#[^\n]*\n)+)", first))
        ends_in(sections["Shell"], "ShellTask")
        self.assertIn("FAT1_SectorCmd", sections["Shell"])
        ends_in(sections["Task1"], "Task1")
        self.assertRegex(sections["Task1"], r"vTaskDelay")  # where it waits
        ends_in(sections["IDLE"], "(anonymous namespace)::idleTask")
        ends_in(second[second.index("\n#0"):], "Task1")

    def test_stepping_over_a_function_keeps_virtual_time_exact(self):
        emu = self.session(simrun.WAIT + b"FAT1 printsector 1\r")
        text = emu.gdb("break FAT1_SectorCmd", "continue", "monitor time", "p 'TmDt1.cpp'::tickCntr",
                       "shell sleep 1", "next", "next", "next", "monitor time", "p 'TmDt1.cpp'::tickCntr",
                       "p sectorNo")
        self.assertIn("Breakpoint 1, FAT1_SectorCmd", text)
        # The host's second between the two readings is not the chip's: time moved by exactly the
        # cycles run, and the software clock by at most the one tick they might span.
        (t1, n1, c1), (t2, n2, c2) = monitor_time(text)
        self.assertGreater(n2, n1)
        self.assertGreaterEqual(c2 - c1, n2 - n1)
        self.assertLessEqual(abs((t2 - t1) - (c2 - c1) * NS_PER_CYCLE), 1.0)
        ticks = [int(v) for v in re.findall(r"\$\d+ = (\d+)\n", text)[:2]]
        self.assertLessEqual(ticks[1] - ticks[0], 1)
        self.assertRegex(text, r"\$3 = 1\n")  # stepped over the scan of the number

    def test_an_interrupt_pending_at_a_step_is_taken(self):
        emu = self.session(simrun.WAIT + b"FAT1 printsector 2\r")
        # PendSV pended through the system control space as a probe writes it: the step enters
        # the handler and halts at its first instruction, the task's frame stacked below it.
        text = emu.gdb("break FAT1_PrintSector", "continue", "set *(unsigned *)0xE000ED04 = 0x10000000",
                       "p/x *(unsigned *)0xE000ED04 & 0x10000000", "stepi", "p $pc == (int)&PendSV_Handler",
                       "p $xpsr & 0x3f", "p/x *(unsigned *)0xE000ED04 & 0x10000000", "bt")
        self.assertRegex(text, r"\$1 = 0x10000000\n")
        self.assertRegex(text, r"\$2 = true\n\$3 = 14\n\$4 = 0x0\n")
        self.assertRegex(text, r"#0 .*PendSV_Handler.*\n#1 +<signal handler called>\n#2 .*FAT1_PrintSector")

    def test_monitor_reset_restarts_the_firmware(self):
        emu = self.session(simrun.WAIT + b"FAT1 printsector 0\r", args=("--run-for", "4000"))
        # SIM_SCGC4, a clock gate register the firmware sets: back at its reset value, as is the pc.
        text = emu.gdb("break FAT1_PrintSector", "continue", "p/x *(unsigned *)0x40048034", "monitor reset",
                       "p/x *(unsigned *)0x40048034", "flushregs", "info registers pc", "detach")
        self.assertIn("chip reset; halted at its reset vector", text)
        gates = re.findall(r"\$\d+ = (0x[0-9a-f]+)\n", text)
        self.assertNotEqual(gates[0], "0xf0000030")
        self.assertEqual(gates[1], "0xf0000030")
        self.assertRegex(text, r"pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler\(\)>")
        rc, out, err = emu.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.count(simrun.BANNER), 2, out)



class Rsp:
    """A raw remote-protocol client: packets with checksums, acknowledgements read back."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buf = b""

    def send_raw(self, data):
        self.s.sendall(data)

    def send(self, data):
        self.send_raw(b"$%s#%02x" % (data, sum(data) & 0xFF))

    def read_byte(self):
        while not self.buf:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def reply(self):
        """The next packet's data (acknowledged), skipping acknowledgements."""
        while self.read_byte() != b"$":
            pass
        data = b""
        while (b := self.read_byte()) != b"#":
            data += b
        cs = self.read_byte() + self.read_byte()
        assert int(cs, 16) == sum(data) & 0xFF, (data, cs)
        self.send_raw(b"+")
        return data

    def ask(self, data):
        self.send(data)
        return self.reply()

    def monitor(self, command):
        self.send(b"qRcmd," + command.encode().hex().encode())
        text = b""
        while (r := self.reply()) != b"OK":
            text += bytes.fromhex(r[1:].decode())
        return text.decode()


@unittest.skipUnless(os.path.exists(EMU), "kl25z-emu not built (libunicorn-dev missing)")
@unittest.skipUnless(os.path.exists(ELF), "target firmware not built (make target)")
class TestProtocol(unittest.TestCase):
    def test_bad_packets_interrupt_time_standing_still_and_disconnect(self):
        d = tempfile.mkdtemp(prefix="emu-rsp-")
        self.addCleanup(shutil.rmtree, d, True)
        card = os.path.join(d, "card.img")
        subprocess.run([EMU, "--format", card, "--size", "16"], check=True)
        # Paced by the wall clock, the run surely lasts past the interrupt sent to it.
        emu = Emu(card, args=("--run-for", "3000", "--realtime"))
        self.addCleanup(emu.kill)
        c = Rsp(emu.port)
        self.assertIn(b"PacketSize=4000", c.ask(b"qSupported:multiprocess+;swbreak+"))
        self.assertEqual(c.ask(b"?")[:3], b"T05")
        # Bad input gets an answer, never a crash: a wrong checksum is refused, malformed
        # arguments and a packet over the announced size are errors, unknown packets empty.
        c.send_raw(b"$g#00")
        self.assertEqual(c.read_byte(), b"-")
        for bad in (b"mzz,4", b"m0,", b"m0,100000", b"M0,4:zz", b"X0,8:ab", b"p99", b"Pz=1", b"Z9,0,2", b"Hgzz",
                    b"vCont;x", b"qRcmd,zz", b"G123"):
            with self.subTest(packet=bad):
                self.assertRegex(c.ask(bad), rb"^(E[0-9a-f]{2}|)$")
        self.assertEqual(c.ask(b"m" + b"0" * 0x5000 + b",4"), b"E01")
        self.assertEqual(c.ask(b"vMustReplyEmpty"), b"")
        regs = c.ask(b"g")
        self.assertEqual(len(regs), 21 * 8)
        with open(os.path.join(os.path.dirname(ELF), "firmware.bin"), "rb") as f:
            self.assertEqual(c.ask(b"m0,8"), f.read(8).hex().encode())  # the vector table
        # Binary writes with the escaped bytes, read back and put back as they were.
        ram = b"20002000"
        before = c.ask(b"m" + ram + b",4")
        self.assertEqual(c.ask(b"X" + ram + b",4:}\x03}\x04}]}\x0a"), b"OK")
        self.assertEqual(c.ask(b"m" + ram + b",4"), b"#$}*".hex().encode())
        self.assertEqual(c.ask(b"M" + ram + b",4:" + before), b"OK")
        self.assertEqual(c.ask(b"m" + ram + b",4"), before)
        self.assertEqual(c.ask(b"m60000000,4"), b"E01")  # nothing there
        # While halted nothing moves: the same virtual time before and after a host second.
        t1 = c.monitor("time")
        time.sleep(1)
        self.assertEqual(c.monitor("time"), t1)
        # Running, an interrupt byte halts the chip with SIGINT; virtual time has moved.
        c.send(b"vCont;c")
        time.sleep(0.3)
        c.send_raw(b"\x03")
        self.assertEqual(c.reply()[:3], b"T02")
        self.assertNotEqual(c.monitor("time"), t1)
        # Gone without a word: the chip runs on to the end of the run.
        c.s.close()
        rc, out, err = emu.finish()
        self.assertEqual(rc, 0, err)
        self.assertIn(simrun.BANNER, out)
        self.assertIn("debugger detached", err)


if __name__ == "__main__":
    unittest.main()
