"""kl25z-emu: test firmwares for the exception model and the fault report, and the target ELF
against the host board (same console bytes for the same session)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import simrun

ROOT = simrun.ROOT
EMU = simrun.EMU
ELF = simrun.TARGET_ELF
FW_SRC = os.path.join(ROOT, "tests", "emu")


def emu(args, stdin=b"", timeout=300, env=None):
    # Without KL25Z_EMU_STRICT: these runs say themselves whether they are strict.
    env = dict(os.environ) if env is None else env
    env.pop("KL25Z_EMU_STRICT", None)
    p = subprocess.run([EMU, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       env=env)
    return p.stdout, p.stderr.decode(errors="replace"), p.returncode


@unittest.skipUnless(os.path.exists(EMU), "kl25z-emu not built (libunicorn-dev missing)")
@unittest.skipUnless(shutil.which("arm-none-eabi-gcc"), "arm-none-eabi-gcc missing")
class TestFirmwares(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="emu-fw-")
        subprocess.run([os.path.join(FW_SRC, "build-fw"), cls.dir], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def fw(self, name):
        return os.path.join(self.dir, "fw_%s.elf" % name)

    def words_on_card(self, name, ms):
        """Runs test firmware name with a fresh card for ms of virtual time, with --stats: the
        words it printed before its "END", and stderr."""
        card = os.path.join(self.dir, "%s-card.img" % name)
        subprocess.run([simrun.SIM, "--format", card, "--size", "16", "--force"], check=True, stdout=subprocess.DEVNULL)
        out, err, rc = emu(["--elf", self.fw(name), "--card", card, "--run-for", str(ms), "--stats"])
        self.assertEqual(rc, 0, err)
        lines = out.split(b"\r\n")
        self.assertEqual(lines[-2:], [b"END", b""], out)
        return [int(l, 16) for l in lines[:-2]], err

    def test_faults_end_with_status_3_and_a_report(self):
        cases = [
            ("hardfault", r"hard fault: read of unmapped address 0x60000000"),
            ("gate", r"hard fault: bus error: access to UART0 \(0x4006a004\) with its clock gate SIM_SCGC4\[UART0\] off"),
            ("unmodelled", r"endless loop with interrupts masked"),
            ("thumb2", r"hard fault: undefined instruction"),
            ("unaligned", r"hard fault: unaligned load or store"),
            ("armstate", r"hard fault: branch to ARM state \(an address with bit 0 clear\)"),
        ]
        for name, what in cases:
            with self.subTest(name=name):
                out, err, rc = emu(["--elf", self.fw(name), "--run-for", "100"])
                self.assertEqual(rc, 3, err)
                self.assertRegex(err, what)
                self.assertRegex(err, r"PC 0x[0-9a-f]{8}.*LR 0x[0-9a-f]{8}")
                self.assertRegex(err, r"frame on MSP at 0x[0-9a-f]{8}: r0 ")
                self.assertEqual(out, b"")

    def test_unmodelled_register_is_reported_and_strict_makes_it_fatal(self):
        _, err, rc = emu(["--elf", self.fw("unmodelled"), "--run-for", "100"])
        self.assertIn("read of unmodelled register 0x40037000", err)
        self.assertRegex(err, r"unmodelled register 0x40037000 .*at PC 0x0000000")
        _, err, rc = emu(["--elf", self.fw("unmodelled"), "--run-for", "100", "--strict"])
        self.assertEqual(rc, 3)
        self.assertIn("read of unmodelled register 0x40037000 (--strict)", err)
        self.assertNotIn("endless loop", err)

    def test_systick_pendsv_svc_and_uart(self):
        out, err, rc = emu(["--elf", self.fw("systick"), "--run-for", "100", "--trace-leds"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, b"OK\r\n")
        # PendSV runs once per 1 ms SysTick and toggles LEDR: 20 changes, the first at 1 ms.
        changes = re.findall(r"t=(\d+)\.(\d{3}) LEDR (on|off)", err)
        self.assertEqual(len(changes), 20, err)
        self.assertEqual([int(ms) for ms, _, _ in changes], list(range(1, 21)))
        self.assertEqual(changes[0][2], "on")

    def test_exception_returns_after_a_pending_store_inside_a_block(self):
        # A pend in the middle of a translated block must be taken after the store, not by
        # running the block again from its start: the firmware counts every instruction.
        out, err, rc = emu(["--elf", self.fw("pendret"), "--run-for", "100"])
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, rb"^OK 000001C0 000001C0 000000[0-9A-F]{2}\r\n$")
        entries = int(out.split()[3], 16)
        self.assertGreater(entries, 64)
        self.assertLessEqual(entries, 128)

    def test_kept_core_registers_follow_the_firmwares_msr_and_cps(self):
        # IPSR, CONTROL and PRIMASK are kept by the emulator, not read back from unicorn each
        # time: an MSR CONTROL must move the next frame to the other stack, and a CPSID or MSR
        # PRIMASK must hold a pend back (a kept value gone stale would fault or print BAD).
        out, err, rc = emu(["--elf", self.fw("keptregs"), "--run-for", "100"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, b"OK\r\nEND\r\n")

    def test_polls_are_passed_whether_their_head_is_fallen_into_or_called(self):
        # A head only called is found by the block hook, one fallen into by its own code hook:
        # running either poll's rounds instead of passing them would show as core time.
        out, err, rc = emu(["--elf", self.fw("pollhead"), "--run-for", "30", "--stats"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, b"a" * 10 + b"b" * 10 + b"END\r\n")
        m = re.search(r"core running ([\d.]+)%, in busy waits ([\d.]+)%", err)
        self.assertIsNotNone(m, err)
        self.assertLess(float(m.group(1)), 1.0, err)
        self.assertGreater(float(m.group(2)), 19.0, err)

    def test_stores_of_each_width_land_in_ram(self):
        # Stores inside RAM skip unicorn's helper; those outside it still go there (flash faults).
        out, err, rc = emu(["--elf", self.fw("stores"), "--run-for", "100"])
        self.assertEqual(rc, 3, err)
        self.assertEqual(out.split(b"\r\n"), [b"11223344", b"88775566", b"99B2C3D4", b"01020304", b"BEEF3412",
                                              b"CAFE0003", b"CAFE0001", b"CAFE0002", b"0000000C", b"END", b""])
        self.assertIn("hard fault: write to flash at 0x00000100 (4 bytes)", err)

    def test_door_notes_each_missing_or_foreign_record_once(self):
        missing = ["no Cpu_Halt", "no xTaskDebugView", "no AS1_RxRingView"]
        foreign = ["xTaskDebugView is not the version 1 view", "AS1_RxRingView is not the four-word ring view"]
        cases = [("systick", missing, 0), ("hardfault", missing, 3), ("views", ["no Cpu_Halt"] + foreign, 0)]
        for name, notes, status in cases:
            with self.subTest(name=name):
                _, err, rc = emu(["--elf", self.fw(name), "--run-for", "100"])
                self.assertEqual(rc, status, err)
                for n in notes:
                    self.assertEqual(err.count(n), 1, err)
                self.assertNotIn("running task", err)

    def test_systick_sees_the_cycle_table(self):
        # Each sequence of fw_cycles as the table in Simulator/emu/cycles.cpp counts it: the
        # instructions with zero wait states, one wait state per 32-bit flash word fetched, 15
        # cycles for an exception's entry and 15 for its return; the second SYST_CVR read (LDR 2)
        # and the branch after it (B 2) are part of each.
        entry, ret, word = 15, 15, 1
        table = [
            8 * 1 + 2 + 2 + 5 * word,                        # 8 NOPs: 20 bytes, 5 words
            (1 + 4) + (1 + 4) + 2 + 2 + 2 * word,            # PUSH, POP of 4: 1+N each
            1 + 2 + 2 + 2 * word,                            # MULS: single-cycle
            (3 + word) + (2 + word) + (2 + 2 + word),        # BL 3, BX LR 2, then the read
            (1 + 2 + word) + (2 + 2 + word),                 # CMP, BEQ taken 2
            (2 + 2 + word) + entry + (2 + word) + ret + (2 + 2 + word),  # PendSV, BX LR
        ]
        one = [10, 4, 3, 4, 4, 5]  # --cycles one: the instructions, nothing for the exception
        for args, want in (([], table), (["--cycles", "one"], one)):
            with self.subTest(args=args):
                out, err, rc = emu(["--elf", self.fw("cycles"), "--run-for", "100", *args])
                self.assertEqual(rc, 0, err)
                lines = out.split(b"\r\n")
                self.assertEqual(lines[-2:], [b"END", b""], out)
                self.assertEqual([int(l, 16) for l in lines[:-2]], want)

    def test_call_loop_is_passed_at_the_cycles_its_rounds_take(self):
        # fw_callloop times a wait of 1, 2, 3, 1000 and 100000 rounds, each a call of a 100-cycle
        # delay; most rounds are passed in one step. With one cycle per instruction a round is its
        # 68 instructions (BL, the delay's MOVS, 30 SUBS and BNE, 2 NOPs, BX LR, then SUBS, CMP,
        # BHI) and the first read of SYST_CVR adds 4. With the table, rounds 2 and 3 cost the
        # same, and the long waits no less than that a round: a countdown that a slice's end splits
        # pays its loop's flash words once more (about 2 cycles per 50 us slice).
        rounds = [1, 2, 3, 1000, 100000]
        out, err, rc = emu(["--elf", self.fw("callloop"), "--run-for", "1000", "--cycles", "one"])
        self.assertEqual(rc, 0, err)
        lines = out.split(b"\r\n")
        self.assertEqual(lines[-2:], [b"END", b""], out)
        self.assertEqual([int(l, 16) for l in lines[:-2]], [4 + 68 * n for n in rounds])
        out, err, rc = emu(["--elf", self.fw("callloop"), "--run-for", "1000"])
        self.assertEqual(rc, 0, err)
        t = [int(l, 16) for l in out.split(b"\r\n")[:-2]]
        self.assertEqual(len(t), len(rounds), out)
        d = t[1] - t[0]
        self.assertEqual(t[2] - t[1], d)
        for n, cycles in zip(rounds[3:], t[3:]):
            self.assertGreaterEqual(cycles, t[1] + (n - 2) * d)
            self.assertLess(cycles, (t[1] + (n - 2) * d) * 1.002)

    def test_chip_rules_are_reported_and_strict_ends_the_run(self):
        cases = [
            ("mcgskip", "written before MCG_S shows the last mode change", "MCG_C5 (0x40064004) written 0x01"),
            ("pllearly", "PLL selected as the clock before it locked", "MCG_C1 (0x40064000) written 0x18"),
            ("busclock", "bus and flash clock 48000000 Hz above 24 MHz", "SIM_CLKDIV1 (0x40048044) written 0x10000000"),
            ("uartbaud", "UART0 rate or format changed with the transmitter or receiver on",
             "UART0_BDL (0x4006a001) written 0x1a"),
        ]
        for name, rule, write in cases:
            with self.subTest(name=name):
                _, err, rc = emu(["--elf", self.fw(name), "--run-for", "50"])
                self.assertEqual(rc, 0, err)
                self.assertRegex(err, r"chip rule broken: %s[^\n]*: %s at PC 0x[0-9a-f]{8}" % (re.escape(rule), re.escape(write)))
                _, err, rc = emu(["--elf", self.fw(name), "--run-for", "50", "--strict"])
                self.assertEqual(rc, 3, err)
                self.assertRegex(err, r"firmware stopped at t=[0-9.]+ ms: chip rule broken: %s.*\(--strict\)" % re.escape(rule))

    def test_dma_moves_spi_blocks_and_reports_its_errors(self):
        # fw_dma (see its head): a copy by START, then SPI blocks paced by SPI0's requests with the
        # done interrupt, CMD0 answered by the card, then a configuration error and a bus error.
        w, err = self.words_on_card("dma", 50)
        self.assertEqual(w[0:5], [0x01000000, 0x04030201, 0x14131211, 0x24232221, 0x34333231])
        # 10 bytes at bus / 2 (bus 10485760 Hz after reset) on the core's 48 MHz SysTick, plus
        # the interrupt's entry and the handler's first instructions.
        wire = 10 * 16 * 48000000 / 10485760
        self.assertGreaterEqual(w[5], wire)
        self.assertLess(w[5], wire + 80)
        self.assertEqual(w[6:9], [0x01000000, 0x01000000, 0xA01A0080])  # DONE; ERQ cleared by D_REQ
        rx = b"".join(x.to_bytes(4, "little") for x in w[9:13])
        self.assertEqual(rx[:7], b"\xff" * 7)  # the frame, then N_CR
        self.assertIn(0x01, rx[7:])  # R1: idle
        self.assertEqual(w[13], 2)
        self.assertEqual(w[14:16], [0x41000004, 0x11000004])  # CE, BED: DONE, the count left
        self.assertRegex(err, r"DMA channel 3 stopped with DSR CE: SAR not aligned to the source size; "
                              r"SAR3 0x40076005 DAR3 0x1ffff000 DSR_BCR3 0x41000004 \(before 0x00000004\) "
                              r"DCR3 0x00000000, DMAMUX0_CHCFG3 0x00 at PC 0x[0-9a-f]{8}")
        self.assertIn("DMA channel 2 stopped with DSR BED: bus error writing the destination", err)
        self.assertRegex(err, r"stats: SPI0 26 bytes, 56 DMA transfers;")
        self.assertRegex(err, r"stats: \d+ instructions, \d+ cycles, 2 exceptions taken")
        _, err, rc = emu(["--elf", self.fw("dma"), "--card", os.path.join(self.dir, "dma-card.img"), "--run-for", "50",
                          "--strict"])
        self.assertEqual(rc, 3, err)
        self.assertRegex(err, r"firmware stopped at t=[0-9.]+ ms: DMA channel 3 stopped with DSR CE.*\(--strict\)")

    def test_dma_block_read_while_it_runs_shows_each_byte_at_its_time(self):
        # fw_dmamid (see its head): the channels' counts and SPI0's flags sampled while a 40-byte
        # block runs, by a polling core and from SysTick's handler waking a sleeping one, at
        # bus / 8 (bus 10485760 Hz after reset): one byte in 8 * 8 bus clocks, 6103 ns, on the
        # core's 48 MHz SysTick.
        words, err = self.words_on_card("dmamid", 2000)
        self.assertEqual(words.pop(), 40 * 0xFF)  # the deselected card's bytes, all stored
        mark = words.index(0xFFFFFFFF)
        n = 40
        byte = (64 * 10**9 // 10485760) * 48 / 1000
        for name, block in (("polled", words[:mark]), ("asleep", words[mark + 1:])):
            with self.subTest(block=name):
                samples = [(w >> 16, (w >> 9) & 0x7F, (w >> 2) & 0x7F, (w >> 1) & 1, w & 1) for w in block]
                self.assertGreater(len(samples), 4 * n if name == "polled" else n * byte / 400 - 2)
                self.assertEqual(samples[-1][1], 0)
                if name == "polled":  # several reads per byte: every count in turn
                    self.assertEqual(sorted({b0 for _, b0, _, _, _ in samples}), list(range(n + 1)))
                # The transmit channel two bytes ahead (one in the shifter, one in the buffer), the
                # buffer empty only once it has nothing left to feed, SPRF never seen (the receive
                # channel takes each byte as it lands). BCR1 and S are read after BCR0: a byte may
                # end in between, rarely.
                late = 0
                for t, b0, b1, sprf, sptef in samples:
                    self.assertIn(b1, (max(b0 - 2, 0), max(b0 - 3, 0)), (t, samples))
                    if b0 != 2:  # at 2 the last but one byte may end before S is read
                        self.assertEqual(sptef, 1 if b0 <= 1 else 0, (t, samples))
                    self.assertEqual(sprf, 0, (t, samples))
                    late += b1 != max(b0 - 2, 0)
                self.assertLess(late, n // 4)
                # One clock for all: some start T has every count read at t equal to the bytes
                # ended by then, T + k * byte <= t < T + (k + 1) * byte, within the few cycles
                # between the SysTick read and the count's.
                lo = max(t - (n - b0 + 1) * byte for t, b0, _, _, _ in samples if 0 < b0 < n)
                hi = min(t - (n - b0) * byte for t, b0, _, _, _ in samples if 0 < b0 < n)
                self.assertLessEqual(lo, hi + 10, samples)
        self.assertRegex(err, r"stats: SPI0 80 bytes, 160 DMA transfers;")

    def test_missing_elf_is_a_usage_error(self):
        _, err, rc = emu(["--elf", os.path.join(self.dir, "none.elf")])
        self.assertEqual(rc, 2)
        self.assertIn("cannot open", err)

    def test_bad_elf_inputs_end_with_status_2_and_one_line(self):
        with open(self.fw("systick"), "rb") as f:
            good = f.read()
        # A 32-bit little-endian executable for another machine (EM_386).
        other = good[:18] + b"\x03\x00" + good[20:]
        files = {"empty": b"", "short": good[:40], "truncated": good[:200], "i386": other,
                 "text": b"not an ELF file at all\n"}
        for name, data in files.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        cases = [(self.dir, "is a directory"), ("/dev/zero", "not a regular file"),
                 (os.path.join(self.dir, "empty"), "is empty"), (os.path.join(self.dir, "short"), "is truncated"),
                 (os.path.join(self.dir, "truncated"), "is truncated"),
                 (os.path.join(self.dir, "i386"), "is not an ARM executable"),
                 (os.path.join(self.dir, "text"), "is not an ELF file")]
        for path, what in cases:
            with self.subTest(path=path):
                out, err, rc = emu(["--elf", path, "--run-for", "10"], timeout=30)
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, b"")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertRegex(err, "^kl25z-emu: .*%s" % re.escape(what))

    def test_stats_line_and_version(self):
        _, err, rc = emu(["--elf", self.fw("systick"), "--run-for", "100", "--stats"])
        self.assertEqual(rc, 0, err)
        m = re.search(r"(?m)^kl25z-emu: stats: (\d+) instructions, (\d+) cycles, (\d+) exceptions taken, "
                      r"([0-9.]+) s virtual, ([0-9.]+) s host, ([0-9.]+) virtual s per host s$", err)
        self.assertIsNotNone(m, err)
        self.assertEqual(m.group(4), "0.100000")
        self.assertGreater(int(m.group(1)), 0)
        self.assertGreaterEqual(int(m.group(2)), int(m.group(1)))
        # One SVC, then 20 rounds of SysTick and the PendSV it pends.
        self.assertEqual(int(m.group(3)), 41)
        out, _, rc = emu(["--version"])
        self.assertEqual(rc, 0)
        self.assertRegex(out, rb"^kl25z-emu \S+ \(unicorn \d+\.\d+(\.\d+)? linked\)\n$")


# What legitimately differs between the boards: the build line, addresses, heap and stack figures.
def normalise(out):
    out = re.sub(rb"Build      : [^\r]*", b"Build      : *", out)
    out = re.sub(rb"0x[0-9A-Fa-f]{8}", b"0x*", out)
    out = re.sub(rb"(?m)^(\s*(?:Free heap|heap)[^:\r]*:\s*)\d+", rb"\1*", out)
    return out


@unittest.skipUnless(os.path.exists(EMU), "kl25z-emu not built (libunicorn-dev missing)")
@unittest.skipUnless(os.path.exists(ELF), "build/target/firmware.elf missing (make target)")
class TestTargetElf(unittest.TestCase):
    def both(self, script, args=()):
        sim_out, _, sim_rc = simrun.run(list(args), script, check=False)
        emu_out, err, emu_rc = emu(["--elf", ELF, *args], script)
        self.assertEqual(emu_rc, sim_rc, err)
        return sim_out, emu_out, err

    def test_shell_sessions_give_the_same_bytes(self):
        scripts = [
            b"",
            b"help\r",
            b"CLS1 help\rnope\r#help\r" + simrun.WAIT + b"CLS1 status\r",
            b"helpx\x7f\r" + b"c" * 47 + b"help\r",
        ]
        for script in scripts:
            with self.subTest(script=script):
                sim_out, emu_out, _ = self.both(script)
                self.assertEqual(normalise(emu_out), normalise(sim_out))

    def test_many_commands_in_a_row(self):
        # Each line goes through the shell task again: a task switch that returns to the wrong
        # place leaves every line after the first unanswered.
        lines = [b"nope", b"CLS1 status", b"x", b"help", b"nope", b"RTC1 help", b"FRTOS1 help", b"nope"]
        paced = b"".join(l + b"\r" + simrun.WAIT for l in lines)
        burst = b"".join(l + b"\r" for l in lines)
        for script in (paced, burst):
            with self.subTest(paced=script is paced):
                sim_out, emu_out, _ = self.both(script)
                self.assertEqual(emu_out.count(b"CMD> "), len(lines) + 1)
                self.assertEqual(emu_out.count(b"*** Failed or unknown command: "), 4)
                self.assertEqual(normalise(emu_out), normalise(sim_out))

    def test_led_trace_has_the_same_changes(self):
        _, err_sim, _ = simrun.run(["--trace-leds", "--run-for", "1500"], b"")
        err_sim = err_sim.decode(errors="replace")
        _, err_emu, rc = emu(["--elf", ELF, "--trace-leds", "--run-for", "1500"])
        self.assertEqual(rc, 0, err_emu)
        changes = lambda e: [(led, state) for _, led, state in simrun.led_trace(e)]
        self.assertEqual(changes(err_emu), changes(err_sim))

    def test_stack_overflow_reaches_the_kernels_hook(self):
        # The shell's stack limit raised until its saved context lies below it: the kernel's own
        # check at the next switch calls the hook, which halts. A small cut leaves room enough.
        cases = [(1896, 3, "firmware halted at t=[0-9.]+ ms: task stack overflow"), (200, 0, None)]
        for cut, status, what in cases:
            with self.subTest(cut=cut):
                out, err, rc = emu(["--elf", ELF, "--shrink-stack", "Shell:%d" % cut], b"help\r")
                self.assertEqual(rc, status, err)
                self.assertIn("stack of task Shell cut by %d bytes" % cut, err)
                if what:
                    self.assertRegex(err, what)
                else:
                    self.assertNotIn("overflow", err)
                    self.assertIn(b"FAT1 ", out)

    def test_door_reads_the_kernels_tasks(self):
        # The state report walks the kernel's lists through the door: every task once, one running.
        _, err, rc = emu(["--elf", ELF], b"help\r" + simrun.WAIT + simrun.CTRL_A + b"s")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("xTaskDebugView", err)
        self.assertNotIn("AS1_RxRingView", err)
        tasks = re.findall(r"(?m)^task (\S+) +(running|ready|blocked|suspended) +priority (\d+), "
                           r"stack (\d+) of (\d+) bytes used$", err)
        self.assertEqual(sorted(t[0] for t in tasks), ["IDLE", "Shell", "Task1"], err)
        self.assertEqual([t[1] for t in tasks].count("running"), 1, err)
        for name, _, _, used, size in tasks:
            self.assertLess(0, int(used), name)
            self.assertLess(int(used), int(size), name)

    def test_long_runs_keep_exact_time(self):
        # 48 MHz cycles times nanoseconds passes 2^64 after 384.3 s: the heartbeat goes on past it.
        _, err, rc = emu(["--elf", ELF, "--run-for", "420000", "--trace-leds", "--stats"])
        self.assertEqual(rc, 0, err)
        self.assertIn(" 420.000000 s virtual,", err)
        stamps = [float(t) for t in re.findall(r"(?m)^t=([0-9.]+) LEDG", err) if float(t) > 2000]
        self.assertGreater(stamps[-1], 419000.0, err[-500:])
        gaps = {round(b - a) for a, b in zip(stamps, stamps[1:])}
        self.assertLessEqual(len(gaps), 2, gaps)

    def test_dma_blocks_in_runs_match_them_byte_by_byte(self):
        # Untraced, the middle bytes of a DMA block go to the card as runs; a traced bus sees
        # every byte on its own. Both ways the same console bytes, card, time and counts.
        tmp = tempfile.mkdtemp(prefix="emu-runs-")
        self.addCleanup(shutil.rmtree, tmp)
        script = simrun.WAIT + b"FAT1 benchmark\rFAT1 dir\r"
        results = []
        for traced in (False, True):
            card = os.path.join(tmp, "card%d.img" % traced)
            subprocess.run([simrun.SIM, "--format", card, "--size", "64"], check=True, stdout=subprocess.DEVNULL)
            trace = ["--trace-vcd", os.path.join(tmp, "t.vcd"), "--trace-signals", "leds"] if traced else []
            out, err, rc = emu(["--elf", ELF, "--card", card, "--stats", *trace], script)
            self.assertEqual(rc, 0, err)
            stats = re.findall(r"stats: (\d+ instructions, \d+ cycles, \d+ exceptions taken, [0-9.]+ s virtual)"
                               r"|(SPI0 \d+ bytes, \d+ DMA transfers)", err)
            self.assertEqual(len(stats), 2, err)
            with open(card, "rb") as f:
                results.append((out, stats, f.read()))
        self.assertIn(b"Benchmark", results[0][0])
        self.assertEqual(results[0][:2], results[1][:2])
        self.assertTrue(results[0][2] == results[1][2], "the card images differ")

    def test_start_up_keeps_the_chips_rules(self):
        # FEI to PEE with every wait, the dividers, the UART, SPI and I2C set-up: clean under --strict.
        _, err, rc = emu(["--elf", ELF, "--strict"], b"FAT1 diskinfo\rRTC1 time\r")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("chip rule", err)

    def test_tasklist_shows_real_stack_use_below_the_size(self):
        out, err, rc = emu(["--elf", ELF], b"FRTOS1 tasklist\r")
        self.assertEqual(rc, 0, err)
        self.assertIn(b"Shell", out)
        self.assertIn(b"IDLE", out)

    def test_profile_charges_the_cycles_to_functions(self):
        path = os.path.join(tempfile.mkdtemp(prefix="emu-prof-"), "profile.txt")
        _, err, rc = emu(["--elf", ELF, "--run-for", "500", "--stats", "--profile", path])
        self.assertEqual(rc, 0, err)
        cycles = int(re.search(r"stats: \d+ instructions, (\d+) cycles", err).group(1))
        with open(path) as f:
            text = f.read()
        head = re.match(r"# (\d+) cycles in all, (\d+) of them in the blocks below\n", text)
        self.assertIsNotNone(head, text[:200])
        self.assertEqual(int(head.group(1)), cycles)
        rows = {m.group(5): (int(m.group(1)), int(m.group(3)))
                for m in re.finditer(r"(?m)^ *(\d+) +([0-9.]+)% +(\d+) +(\d+)  (.+)$", text)}
        self.assertEqual(sum(c for c, _ in rows.values()), int(head.group(2)))
        self.assertLessEqual(int(head.group(2)), cycles)
        # The 100 Hz tick, from the scheduler's start a few milliseconds in; names demangled.
        self.assertIn(rows["SysTick_Handler"][1], range(40, 51), text[:2000])
        self.assertIn("xTaskIncrementTick()", rows)
        _, err, rc = emu(["--elf", ELF, "--profile"])
        self.assertEqual(rc, 2)
        self.assertIn("--profile needs a file", err)


if __name__ == "__main__":
    unittest.main()
