# How long the longer entries of make test take, in seconds on a 2-core machine: ctest starts the
# longest first, so that no long one is left running alone at the end. A fresh build knows only
# these; later runs use their own measurements (build/Testing/Temporary/CTestCostData.txt).
set(TEST_COSTS
  emu_test_removal             54
  e2e_test_card_timing         30
  emu_test_powercut_fat32      26
  emu_test_powercut            25
  emu_test_soak                23
  emu_test_powercut_fat12      22
  e2e_test_vcd_trace           20
  emu_test_vcd_trace           19
  asan_e2e_test_vcd_trace      19
  e2e_test_sim_files           17
  e2e_test_removal             17
  asan_e2e_test_sim_files      17
  emu_test_desk                15
  e2e_test_desk                14
  e2e_test_bench_use           14
  asan_e2e_test_emu            14
  asan_e2e_test_desk           14
  emu_test_piped_input         13
  emu_test_card_timing         13
  asan_e2e_test_gdb            12
  asan_e2e_test_bench_use      12
  emu_test_shell               11
  emu_test_fat1_bench          11
  emu_test_rtc                 10
  e2e_test_gdb                 10
  emu_test_fat1_commands       9
  emu_test_sim_files           8
  e2e_test_powercut_fat32      8
  e2e_test_emu                 8
  asan_unit_fat_interop        8
  unit_fat_interop             7
  asan_unit_timing             7
  asan_unit_sim                7
  asan_e2e_test_removal        7
  asan_e2e_test_console_ports  7
  e2e_test_powercut            6
  e2e_test_console_ports       6
  asan_e2e_test_soak           6
  emu_test_fat1_dumps          5
  e2e_test_powercut_fat12      5
  asan_unit_fat                5
  e2e_test_soak                4
  asan_e2e_test_powercut_fat32 4
  asan_e2e_test_powercut_fat12 4
  asan_e2e_test_powercut       4
  emu_test_frtos1              3
  emu_test_console_ports       3
)

# Entries that mostly wait on the wall clock (sessions at real-time pacing, terminals, pty and
# socket clients): make test runs them beside the others without counting them against its cores
# (every other entry takes one of the "cores" in build/cores.json).
set(TEST_WAITERS
  e2e_test_desk e2e_test_bench_use e2e_test_sim_files e2e_test_console_ports
  asan_e2e_test_desk asan_e2e_test_bench_use asan_e2e_test_sim_files asan_e2e_test_console_ports
)
