# Toolchain file for the KL25Z: Debian's arm-none-eabi GCC for the Cortex-M0+ (ARMv6-M, Thumb).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size")

# No host executables can run: test compiles link a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KL25Z_CPU_FLAGS "-mcpu=cortex-m0plus -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${KL25Z_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KL25Z_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${KL25Z_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KL25Z_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
