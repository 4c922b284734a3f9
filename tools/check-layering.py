#!/usr/bin/env python3
"""Proves that the build keeps the firmware's layers apart (cmake/firmware.cmake).

For each layer it takes the compile command of one of the layer's own sources from the build's
compile_commands.json and compiles, with exactly those flags, a one-line file that includes a
header: headers of the layers it may use must compile, headers of a layer above (or of the
board's half, or of the simulator) must not be found at all (found but failing is a fault too). Exit status 1 on any surprise.

  tools/check-layering.py --build build/host      (or build/target)
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# layer: (headers it may include, headers it must not see)
RULES = {
    "app": (["CLS1.h", "task.h", "ff.h", "Cpu.h"], ["kl25z_regs.h", "sim/cpu.h"]),
    "components": (["FAT1.h", "task.h", "ff.h", "Cpu.h"],
                   ["Shell.h", "Events.h", "kl25z_regs.h", "sim/cpu.h"]),
    "kernel": (["task.h", "Cpu.h"], ["FRTOS1.h", "CLS1.h", "ff.h", "Shell.h", "kl25z_regs.h", "sim/cpu.h"]),
    "kernel_port": (["task_internal.h", "Cpu.h"], ["FRTOS1.h", "ff.h", "Shell.h"]),
    "fat": (["ff.h", "diskio.h"], ["PE_Types.h", "Cpu.h", "task.h", "FAT1.h", "sim/cpu.h"]),
    "board": (["Cpu.h", "PE_Error.h"], ["FAT1.h", "CLS1.h", "task.h", "ff.h", "Shell.h"]),
}
LIBRARY = re.compile(r"CMakeFiles/(?:fw|tgt|fz)_(\w+)\.dir/")


def layer_commands(build):
    """One compile command (argument list, directory) per layer found in the build."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    found = {}
    for e in entries:
        args = e.get("arguments") or shlex.split(e["command"])
        m = LIBRARY.search(" ".join(args))
        if m and m.group(1) in RULES and m.group(1) not in found and e["file"].endswith(".cpp"):
            found[m.group(1)] = (args, e["directory"], e["file"])
    return found


def probe(args, directory, source, header, tmp):
    """Compiles '#include "header"' with a layer's flags; (compiled, compiler output)."""
    path = os.path.join(tmp, "probe.cpp")
    with open(path, "w") as f:
        f.write('#include "%s"\n' % header)
    cmd = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            cmd += ["-o", os.path.join(tmp, "probe.o")]
        elif a == source or os.path.abspath(os.path.join(directory, a)) == os.path.abspath(source):
            cmd.append(path)
        else:
            cmd.append(a)
    r = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
    return r.returncode == 0, r.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="a configured build folder")
    opts = ap.parse_args()
    layers = layer_commands(opts.build)
    missing = sorted(set(RULES) - set(layers))
    if missing:
        print("check-layering: no compile command for layer(s) %s in %s" % (", ".join(missing), opts.build))
        return 1
    faults = 0
    checks = 0
    with tempfile.TemporaryDirectory() as tmp:
        for layer, (allowed, forbidden) in RULES.items():
            args, directory, source = layers[layer]
            for header in allowed:
                checks += 1
                ok, err = probe(args, directory, source, header, tmp)
                if not ok:
                    faults += 1
                    print("FAULT %s cannot include its own or an allowed header %s:\n%s" % (layer, header, err))
            for header in forbidden:
                checks += 1
                ok, err = probe(args, directory, source, header, tmp)
                if ok:
                    faults += 1
                    print("FAULT %s can include %s from a layer it must not use" % (layer, header))
                elif ("%s: No such file" % header) not in err:
                    faults += 1
                    print("FAULT %s: including %s failed for another reason:\n%s" % (layer, header, err))
    print("check-layering: %d checks on %d layers, %d faults" % (checks, len(RULES), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
