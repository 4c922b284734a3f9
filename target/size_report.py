#!/usr/bin/env python3
"""Flash and RAM use of the KL25Z firmware, from `arm-none-eabi-size -A`; fails when over."""
import argparse
import subprocess
import sys

RAM_START = 0x1FFFF000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elf", required=True)
    ap.add_argument("--size-tool", default="arm-none-eabi-size")
    ap.add_argument("--flash", type=int, required=True)
    ap.add_argument("--ram", type=int, required=True)
    ap.add_argument("--heap", type=int, default=0)
    args = ap.parse_args()

    out = subprocess.run([args.size_tool, "-A", "-d", args.elf], check=True,
                         capture_output=True, text=True).stdout
    flash = 0
    ram = 0
    sections = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3 or not parts[1].isdigit() or not parts[2].isdigit():
            continue
        name, size, addr = parts[0], int(parts[1]), int(parts[2])
        if size == 0 or addr == 0 and name != ".isr_vector":
            continue  # debug and attribute sections have no address
        sections[name] = (size, addr)
        if addr >= RAM_START:
            ram += size
            if name == ".data":
                flash += size  # its initial values are copied from flash
        else:
            flash = max(flash, addr + size) if name != ".data" else flash
    # Image end plus the .data image behind it.
    data = sections.get(".data", (0, 0))[0]
    image_end = max((a + s for n, (s, a) in sections.items() if a < RAM_START), default=0)
    flash = image_end + data

    left = args.ram - ram
    print(f"flash: {flash} bytes of {args.flash} ({100.0 * flash / args.flash:.1f}%)")
    print(f"RAM:   {ram} bytes of {args.ram} static (.data {data}, .bss "
          f"{sections.get('.bss', (0, 0))[0]}, kernel heap {args.heap} included); "
          f"{left} bytes left for the main/interrupt stack")
    ok = True
    if flash > args.flash:
        print(f"error: flash use {flash} exceeds {args.flash} bytes", file=sys.stderr)
        ok = False
    if ram > args.ram:
        print(f"error: RAM use {ram} exceeds {args.ram} bytes", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
