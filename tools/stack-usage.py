#!/usr/bin/env python3
"""Worst-case stack of each task and of the interrupt stack of the KL25Z firmware.

Reads the call graph and frame sizes GCC writes with -fcallgraph-info=su (.ci files, one per
unit, with the -fstack-usage figures in each node's label) under the build directory. Calls
through function pointers, calls made from inline assembly and the tasks and interrupt groups
come from the table beside this script (stack-usage-table.txt). Library functions (libgcc,
newlib) have no .ci files; their frames and calls are read from the ELF's disassembly.

A task's worst case is its deepest call chain plus what an interrupt leaves on the task's stack:
the processor's exception frame (32 bytes, plus 4 when it realigns the stack) and the r4-r11
PendSV saves (32 bytes). Handlers run on the main stack: the kernel's (lowest priority), one
driver handler above it, then NMI or a fault. Fails when a figure exceeds its limit, and when a
reachable call cannot be resolved (an indirect call missing from the table, a recursion, a
dynamic frame).
"""
import argparse
import glob
import os
import re
import subprocess
import sys

TASK_FRAME = 32 + 4 + 32  # exception frame with alignment pad, then PendSV's r4-r11
EXC_FRAME = 32 + 4

NODE_RE = re.compile(r'node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"')
EDGE_RE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
STACK_RE = re.compile(r'(\d+) bytes \(([a-z,]+)\)')


def simple_name(label):
    """'unsigned char CLS1_IterateTable(const unsigned char*, ...)' -> 'CLS1_IterateTable'."""
    first = label.split("\\n")[0]
    head = first.split("(")[0]
    return head.split()[-1] if head.split() else first


class Graph:
    def __init__(self):
        self.stack = {}      # title -> bytes
        self.dynamic = {}    # title -> qualifier when not static
        self.calls = {}      # title -> set of titles
        self.name = {}       # title -> simple name
        self.by_name = {}    # simple name -> set of titles
        self.where = {}      # title -> source position

    def add_name(self, title, name):
        self.name.setdefault(title, name)
        self.by_name.setdefault(name, set()).add(title)

    def read_ci(self, path):
        text = open(path, encoding="utf-8", errors="replace").read()
        for title, label in NODE_RE.findall(text):
            self.add_name(title, simple_name(label))
            m = STACK_RE.search(label)
            if m:
                self.stack[title] = int(m.group(1))
                if m.group(2) != "static":
                    self.dynamic[title] = m.group(2)
                parts = label.split("\\n")
                if len(parts) > 1:
                    self.where[title] = parts[1]
        for src, dst in EDGE_RE.findall(text):
            self.calls.setdefault(src, set()).add(dst)

    def read_elf(self, objdump, elf):
        """Frames and calls of the functions without .ci data, from their prologue and bl/b."""
        out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True,
                             capture_output=True, text=True).stdout
        func = None
        prologue = True
        for line in out.splitlines():
            m = re.match(r'^[0-9a-f]+ <([^>]+)>:$', line)
            if m:
                func = m.group(1)
                prologue = True
                self.elf_stack.setdefault(func, 0)
                self.elf_calls.setdefault(func, set())
                continue
            if func is None or "\t" not in line:
                continue
            ins = line.split("\t", 1)[1].strip()
            op = ins.split()[0] if ins.split() else ""
            if prologue and op == "push":
                regs = ins[ins.index("{") + 1:ins.index("}")]
                n = 0
                for r in regs.split(","):
                    r = r.strip()
                    if "-" in r:
                        a, b = r.split("-")
                        n += int(b.strip()[1:]) - int(a.strip()[1:]) + 1
                    elif r:
                        n += 1
                self.elf_stack[func] += 4 * n
                continue
            m = re.match(r'sub\s+sp,\s*(?:sp,\s*)?#(\d+)', ins)
            if prologue and m:
                self.elf_stack[func] += int(m.group(1))
                continue
            m = re.match(r'(bl|b|b\.n|b\.w)\s+[0-9a-f]+\s+<([^>+]+)>', ins)
            if m and m.group(2) != func:
                self.elf_calls[func].add(m.group(2))
            if op not in ("push", "mov", "movs", "ldr", "sub", "add", "adds", "subs", "str"):
                prologue = False

    elf_stack = {}
    elf_calls = {}


def parse_table(path):
    table = {"task": [], "indirect": {}, "call": {}, "stack": {}, "isr": {}, "reset": [], "recursion": {}}
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        kind, rest = line.split(None, 1)
        if kind == "task":
            name, limit, root = rest.split(None, 2)
            table["task"].append((name, int(limit), root.strip()))
        elif kind in ("indirect", "call", "isr"):
            m = re.match(r"(.*?):(?:\s|$)(.*)", rest)
            if not m:
                raise SystemExit(f"{path}: '{line}' needs 'CALLER: TARGETS'")
            table[kind].setdefault(m.group(1).strip(), []).extend(m.group(2).split())
        elif kind == "recursion":
            fn, depth = rest.split()
            table["recursion"][fn] = int(depth)
        elif kind == "stack":
            fn, n = rest.split()
            table["stack"][fn] = int(n)
        elif kind == "reset":
            table["reset"].extend(rest.split())
        else:
            raise SystemExit(f"{path}: unknown entry '{kind}'")
    return table


class Analysis:
    def __init__(self, g, table, elf_symbols):
        self.g = g
        self.t = table
        self.elf_symbols = elf_symbols
        self.memo = {}
        self.errors = []

    def titles(self, name):
        """Titles for a table name: a simple name, a mangled name, or an ELF symbol."""
        found = set(self.g.by_name.get(name, ()))
        if name in self.g.stack or name in self.g.calls:
            found.add(name)
        if not found and name in self.g.elf_stack:
            found.add(name)
        return found

    def callees(self, title):
        out = set()
        name = self.g.name.get(title, title)
        for dst in self.g.calls.get(title, ()):
            if dst == "__indirect_call":
                targets = self.t["indirect"].get(name)
                if targets is None:
                    where = self.g.where.get(title, "")
                    self.errors.append(f"indirect call in {name} ({where}) is not in the table: "
                                       f"add 'indirect {name}: TARGETS'")
                    continue
                for tname in targets:
                    out |= self.titles(tname)  # targets not in this build are skipped
            elif dst == title and name in self.t["recursion"]:
                continue  # bounded: counted in worst()
            else:
                out.add(dst)
        for tname in self.t["call"].get(name, ()):
            out |= self.titles(tname)
        if title not in self.g.stack:
            sym = self.alias(title) or title
            out |= self.g.elf_calls.get(sym, set())
        return out

    def frame(self, title):
        name = self.g.name.get(title, title)
        if name in self.t["stack"]:
            return self.t["stack"][name]
        if title in self.g.dynamic and "bounded" not in self.g.dynamic[title]:
            self.errors.append(f"{name} has a dynamic frame: give it a bound with 'stack {name} BYTES'")
        if title in self.g.stack:
            return self.g.stack[title]
        if title in self.g.elf_stack:
            return self.g.elf_stack[title]
        sym = title.split(":")[-1]
        if sym in self.g.elf_stack:
            return self.g.elf_stack[sym]
        alias = self.alias(sym)
        if alias:
            return self.g.elf_stack[alias]
        if sym not in self.elf_symbols:
            return None  # not linked in (a weak default, or discarded)
        self.errors.append(f"no frame size for {name}")
        return 0

    def alias(self, sym):
        """Another name of the same code (__aeabi_uidiv is __udivsi3), as the disassembly shows it."""
        addr = self.elf_symbols.get(sym)
        if addr is None:
            return None
        for other, a in self.elf_symbols.items():
            if a == addr and other != sym and other in self.g.elf_stack:
                return other
        return None

    def worst(self, title, path=()):
        if title in self.memo:
            return self.memo[title]
        if title in path:
            cycle = " -> ".join(self.g.name.get(t, t) for t in path[path.index(title):] + (title,))
            self.errors.append(f"recursion: {cycle}")
            return (0, [])
        own = self.frame(title)
        if own is None:
            return (0, [])
        best = (0, [])
        for c in sorted(self.callees(title)):
            w = self.worst(c, path + (title,))
            if w[0] > best[0]:
                best = w
        depth = self.t["recursion"].get(self.g.name.get(title, title), 1)
        result = (own * depth + best[0], [title] * depth + best[1])
        self.memo[title] = result
        return result

    def root(self, name):
        titles = self.titles(name)
        if not titles:
            return None
        return max((self.worst(t) for t in titles), key=lambda w: w[0])

    def group(self, key):
        best = (0, [])
        for name in self.t["isr"].get(key, ()):
            w = self.root(name)
            if w and w[0] > best[0]:
                best = w
        return best


def chain_text(g, chain, limit=6):
    names = [g.name.get(t, t) for t in chain]
    if len(names) > limit:
        names = names[:limit - 1] + ["...", names[-1]]
    return " > ".join(names)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="target build directory (.ci files)")
    ap.add_argument("--elf", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--nm", default="arm-none-eabi-nm")
    ap.add_argument("--verbose", action="store_true", help="print each frame of the deepest paths")
    args = ap.parse_args()

    g = Graph()
    cis = glob.glob(os.path.join(args.build, "**", "*.ci"), recursive=True)
    if not cis:
        print("stack-usage: no .ci files (build with -fcallgraph-info=su)", file=sys.stderr)
        return 1
    for ci in cis:
        g.read_ci(ci)
    g.read_elf(args.objdump, args.elf)
    nm = subprocess.run([args.nm, args.elf], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in nm.splitlines():
        p = line.split()
        if len(p) == 3:
            symbols[p[2]] = int(p[0], 16)
    table = parse_table(args.table)
    a = Analysis(g, table, symbols)

    rows = []
    ok = True
    for name, limit, root in table["task"]:
        w = a.root(root)
        if w is None:
            a.errors.append(f"task {name}: function {root} not found")
            continue
        need = w[0] + TASK_FRAME
        rows.append((name, need, limit, chain_text(g, w[1])))
        if args.verbose:
            for t in w[1]:
                print(f"  {name}: {a.frame(t):>5}  {g.name.get(t, t)}")
        if need > limit:
            a.errors.append(f"task {name} may need {need} bytes of stack, it has {limit}")

    # Static constructors run from Reset_Handler through the init arrays.
    ctors = symbols.get("__init_array_end", 0) - symbols.get("__init_array_start", 0)
    if ctors > 0 and not any(table["indirect"].get(r) for r in table["reset"]):
        a.errors.append(f"{ctors // 4} static constructors run at start-up: list them with "
                        f"'indirect Reset_Handler: CONSTRUCTORS'")

    kernel = a.group("kernel")
    driver = a.group("driver")
    fault = a.group("fault")
    reset = (0, [])
    for r in table["reset"]:
        w = a.root(r)
        if w and w[0] > reset[0]:
            reset = w
    running = kernel[0] + EXC_FRAME + driver[0]
    msp = max(reset[0], running) + EXC_FRAME + fault[0]
    room = symbols.get("__StackTop", 0) - symbols.get("__bss_end", 0)
    rows.append(("interrupt stack", msp, room,
                 f"max(start-up {reset[0]}, kernel {kernel[0]} + {EXC_FRAME} + driver {driver[0]})"
                 f" + {EXC_FRAME} + NMI/fault {fault[0]}"))
    if msp > room:
        a.errors.append(f"the main stack may need {msp} bytes, {room} are left")

    print(f"{'stack (worst case)':<18} {'bytes':>6} {'limit':>6}  deepest path")
    for name, need, limit, text in rows:
        print(f"{name:<18} {need:>6} {limit:>6}  {text}")
    print(f"(tasks include {TASK_FRAME} bytes of interrupt and switch frames; "
          f"the interrupt stack limit is the RAM above .bss)")
    sys.stdout.flush()
    for e in sorted(set(a.errors)):
        print(f"stack-usage: error: {e}", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
