"""Checks of the KL25Z firmware image (build/target/firmware.elf) with arm-none-eabi-readelf and
objdump: vector table, initial stack pointer, reset vector, flash configuration field, processor
attributes. ARMv6-M ARM (vector table), KL25 Reference Manual (flash configuration field)."""
import os
import re
import shutil
import struct
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ELF = os.environ.get("KL25Z_TARGET_ELF", os.path.join(ROOT, "build", "target", "firmware.elf"))
READELF = shutil.which("arm-none-eabi-readelf")
OBJDUMP = shutil.which("arm-none-eabi-objdump")

FLASH_END = 128 * 1024
RAM_START = 0x1FFFF000
RAM_END = 0x20003000


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def section_bytes(name):
    """The bytes and address of one section, from objdump -s."""
    out = run(OBJDUMP, "-s", "-j", name, ELF)
    data = bytearray()
    start = None
    for line in out.splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if not m:
            continue
        if start is None:
            start = int(m.group(1), 16)
        data += bytes.fromhex(m.group(2).replace(" ", ""))
    return start, bytes(data)


@unittest.skipIf(READELF is None or OBJDUMP is None,
                 "arm-none-eabi binutils are not installed: target image checks skipped")
class TargetElf(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(ELF):
            raise AssertionError(f"{ELF} is missing: run `make target` (tools/build-target) first")
        cls.sections = {}
        for line in run(READELF, "-S", "-W", ELF).splitlines():
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
            if m:
                cls.sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
        cls.symbols = {}
        for line in run(READELF, "-s", "-W", ELF).splitlines():
            p = line.split()
            if len(p) >= 8 and p[0].endswith(":") and re.fullmatch(r"[0-9a-f]+", p[1]):
                cls.symbols[p[7]] = int(p[1], 16)
        cls.vec_addr, cls.vectors = section_bytes(".isr_vector")

    def word(self, index):
        return struct.unpack_from("<I", self.vectors, 4 * index)[0]

    def test_vector_table_at_zero(self):
        self.assertEqual(self.sections[".isr_vector"][0], 0)
        self.assertEqual(self.vec_addr, 0)
        self.assertGreaterEqual(len(self.vectors), 4 * 48, "16 system vectors and 32 interrupts")

    def test_initial_stack_pointer_is_top_of_ram(self):
        self.assertEqual(self.word(0), 0x20003000)
        self.assertEqual(self.symbols.get("__StackTop"), 0x20003000)

    def test_reset_vector_in_flash_with_thumb_bit(self):
        reset = self.word(1)
        self.assertEqual(reset & 1, 1, "Thumb bit")
        self.assertLess(reset, FLASH_END)
        self.assertGreaterEqual(reset & ~1, 0x410, "behind the flash configuration field")
        self.assertEqual(reset & ~1, self.symbols["Reset_Handler"] & ~1)

    def test_every_used_vector_is_thumb_code_in_flash(self):
        for i in range(1, 48):
            v = self.word(i)
            if v == 0:
                self.assertIn(i, (4, 5, 6, 7, 8, 9, 10, 12, 13), f"vector {i} is empty")
                continue
            self.assertEqual(v & 1, 1, f"vector {i}")
            self.assertLess(v, FLASH_END, f"vector {i}")
        # the kernel's and the console's handlers are wired
        self.assertEqual(self.word(14) & ~1, self.symbols["PendSV_Handler"] & ~1)
        self.assertEqual(self.word(15) & ~1, self.symbols["SysTick_Handler"] & ~1)
        self.assertEqual(self.word(16 + 12) & ~1, self.symbols["UART0_IRQHandler"] & ~1)
        # the SD card's SPI driver: its DMA channel's done interrupt and SPI0's vector
        self.assertEqual(self.word(16 + 0) & ~1, self.symbols["DMA0_IRQHandler"] & ~1)
        self.assertEqual(self.word(16 + 10) & ~1, self.symbols["SPI0_IRQHandler"] & ~1)

    def test_flash_configuration_keeps_the_chip_unsecured(self):
        addr, data = section_bytes(".flash_config")
        self.assertEqual(addr, 0x400)
        self.assertEqual(len(data), 16)
        self.assertEqual(data[0:8], b"\xff" * 8, "backdoor key")
        self.assertEqual(data[8:12], b"\xff" * 4, "no flash protection")
        fsec = data[12]
        self.assertEqual(fsec, 0xFE, "FSEC")
        self.assertEqual(fsec & 0x03, 0x02, "SEC: unsecured")
        self.assertNotEqual((fsec >> 4) & 0x03, 0x02, "MEEN: mass erase stays enabled")
        self.assertEqual(data[13], 0xFF, "FOPT")

    def test_nothing_else_overlaps_the_flash_configuration_field(self):
        for name, (addr, size) in self.sections.items():
            if name == ".flash_config" or size == 0 or addr == 0 and name != ".isr_vector":
                continue
            if addr >= RAM_START:
                continue
            self.assertTrue(addr + size <= 0x400 or addr >= 0x410, f"{name} at {addr:#x}+{size}")

    def test_memory_fits_the_chip(self):
        for name, (addr, size) in self.sections.items():
            if size == 0 or (addr == 0 and name != ".isr_vector"):
                continue
            if addr >= RAM_START:
                self.assertLessEqual(addr + size, RAM_END, name)
            else:
                self.assertLessEqual(addr + size, FLASH_END, name)

    def test_processor_attributes_are_armv6s_m(self):
        out = run(READELF, "-A", ELF)
        self.assertRegex(out, r"Tag_CPU_arch: v6S-M")
        self.assertRegex(out, r"Tag_CPU_arch_profile: Microcontroller")
        self.assertRegex(out, r"Tag_THUMB_ISA_use: Thumb-1")

    def test_binary_images_beside_the_elf(self):
        d = os.path.dirname(ELF)
        with open(os.path.join(d, "firmware.bin"), "rb") as f:
            image = f.read()
        self.assertEqual(struct.unpack_from("<I", image, 0)[0], 0x20003000)
        self.assertEqual(image[0x40C], 0xFE)
        with open(os.path.join(d, "firmware.srec")) as f:
            first = f.readline()
        self.assertTrue(first.startswith("S0"), first)


if __name__ == "__main__":
    unittest.main()
