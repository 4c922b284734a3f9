# Top-level commands; see README.md.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
HOST := build/host
ASAN := build/host-asan
CARD ?= build/card.img
# The shell's build date and time come from the compiler, which honours SOURCE_DATE_EPOCH: by
# default the time of the last commit, so two builds of one commit print the same.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH

.PHONY: all build run test test-builds test-emu test-long deps asan bench target fuzz fuzz-build format \
        format-check clean

# Inside a parallel make (make test's builds) a build takes its jobs from make's shared slots.
JFLAG = $(if $(findstring jobserver-auth,$(MAKEFLAGS)),,-j $(JOBS))

all: build

build:
	@cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	+@cmake --build $(HOST) $(JFLAG)

# -O1, as the sanitizers' own documentation advises: reports stay exact (line tables with the
# inlined frames, -g1, and frame pointers) and the long virtual-time tests run in seconds rather
# than a minute. (-g1 has no locals for a debugger; it compiles a fifth faster than -g.)
asan:
	@cmake -S . -B $(ASAN) -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
	  -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" >/dev/null
	+@cmake --build $(ASAN) $(JFLAG)

# The simulated board on the default card, created on first use.
run: build
	@test -f $(CARD) || $(HOST)/kl25z-sim --format $(CARD) --size 64
	@$(HOST)/kl25z-sim --card $(CARD)

deps:
	@tools/install-deps

# The firmware for the real board, into build/target (.elf, .bin, .srec).
target:
	+@tools/build-target

# The builds and the format check share JOBS job slots; then one ctest runs every suite (the host
# board's with the emulated chip's, the sanitizer build's, the fuzz smoke), longest entries first,
# so no core waits for the end of a suite. Each entry takes one of JOBS cores, except those that
# mostly wait on the wall clock (tests/costs.cmake), which run beside them.
# The tests' temporary files (card images, traces) go to memory where it has room for them
# (TEST_TMP), so no test waits for the disk; open to all as /tmp is (a test runs a user without
# rights of its own).
test: deps
	@$(MAKE) --no-print-directory -j $(JOBS) test-builds
	@{ printf 'set(CTEST_RESOURCE_SPEC_FILE "%s")\n' "$(CURDIR)/build/cores.json"; \
	   printf 'subdirs("%s")\n' host host-asan fuzz; } >build/CTestTestfile.cmake
	@printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
	  $(JOBS) >build/cores.json
	@tmp=$$(mktemp -d $(TEST_TMP)/kl25z-test.XXXXXX) && trap 'rm -rf "$$tmp"' EXIT && chmod 1777 "$$tmp" && cd build && \
	  TMPDIR=$$tmp TEST_TMPDIR=$$tmp/ ctest --output-on-failure -j $$(($(JOBS) + 4))

# /dev/shm when it has 4 GiB free, else /tmp.
TEST_TMP = $(shell df -k --output=avail /dev/shm 2>/dev/null | awk 'NR == 2 && $$1 >= 4194304 {f = 1} \
             END {print f ? "/dev/shm" : "/tmp"}')

test-builds: build asan target fuzz-build format-check

format-check:
	@tools/format --check

# The end-to-end suite against the firmware for the board, on the emulated chip (part of make test).
test-emu: build target
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS) -R '^emu_'

# The power-cut and card-removal sweeps at every point, on both boards and the sanitizer build.
SWEEPS := powercut|removal
test-long: deps build asan target
	@cd $(HOST) && POWERCUT_FULL=1 REMOVAL_FULL=1 ctest --output-on-failure -j $(JOBS) -R '$(SWEEPS)'
	@cd $(ASAN) && POWERCUT_FULL=1 REMOVAL_FULL=1 ctest --output-on-failure -j $(JOBS) -R '$(SWEEPS)'

# Fuzzing for as long as asked: make fuzz FUZZ_TIME=3600 (seconds per target).
FUZZ_TIME ?= 600
fuzz:
	@tools/fuzz --time $(FUZZ_TIME)

fuzz-build:
	+@tools/fuzz --build

bench: build
	@tools/bench-sim $(HOST)/kl25z-sim
	@if [ -x $(HOST)/kl25z-emu ] && [ -f build/target/firmware.elf ]; then tools/bench-sim $(HOST)/kl25z-emu; fi
	@for b in $(HOST)/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; $$b; done

# The tree's C++ style, applied in place (make test checks it).
format:
	@tools/format

clean:
	rm -rf build
