# How long the longer entries of make test take, in seconds on a 2-core machine: ctest starts the
# longest first, so that no long one is left running alone at the end. A fresh build knows only
# these; later runs use their own measurements (build/Testing/Temporary/CTestCostData.txt).
set(TEST_COSTS
  emu_test_removal             74
  emu_test_soak                39
  e2e_test_removal             35
  emu_test_powercut            32
  emu_test_vcd_trace           30
  e2e_test_desk                30
  emu_test_powercut_fat32      29
  emu_test_desk                29
  asan_e2e_test_vcd_trace      29
  asan_e2e_test_desk           29
  e2e_test_vcd_trace           28
  emu_test_powercut_fat12      27
  asan_e2e_test_gdb            24
  e2e_test_card_timing         22
  unit_fat_interop             20
  emu_test_sim_files           20
  e2e_test_powercut_fat32      20
  e2e_test_gdb                 19
  asan_e2e_test_sim_files      18
  asan_e2e_test_emu            18
  emu_test_shell               17
  emu_test_piped_input         17
  e2e_test_sim_files           17
  asan_unit_fat_interop        17
  emu_test_rtc                 16
  emu_test_fat1_bench          16
  e2e_test_powercut            16
  e2e_test_emu                 14
  e2e_test_bench_use           14
  e2e_test_powercut_fat12      13
  asan_e2e_test_removal        13
  asan_e2e_test_bench_use      13
  emu_test_fat1_commands       11
  e2e_test_soak                11
  emu_test_console_ports       9
  emu_test_card_timing         9
  asan_e2e_test_soak           9
  asan_e2e_test_powercut_fat32 9
  e2e_test_console_ports       8
  asan_unit_timing             7
  asan_e2e_test_powercut       7
  asan_e2e_test_console_ports  7
  emu_test_fat1_dumps          6
  asan_e2e_test_powercut_fat12 6
  asan_unit_sim                5
  asan_unit_fat                5
  asan_e2e_test_driver         5
  unit_fat                     4
  emu_test_frtos1              4
  emu_test_fat1_card           4
  emu_test_driver              4
  e2e_test_driver              4
  asan_unit_sd                 4
  emu_test_fat1_paths          3
  e2e_test_rtc                 3
  asan_e2e_test_piped_input    3
)

# Entries that mostly wait on the wall clock (sessions at real-time pacing, terminals, pty and
# socket clients): make test runs them beside the others without counting them against its cores
# (every other entry takes one of the "cores" in build/cores.json).
set(TEST_WAITERS
  e2e_test_desk e2e_test_bench_use e2e_test_sim_files e2e_test_console_ports
  asan_e2e_test_desk asan_e2e_test_bench_use asan_e2e_test_sim_files asan_e2e_test_console_ports
)
