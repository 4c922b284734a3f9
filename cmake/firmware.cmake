# The firmware's layers, declared once for the host, target and fuzz builds. Each layer is a static
# library that sees its own folder and the folders of the layers it may use, nothing else, so a
# header included across a forbidden layer does not compile:
#
#   app         Sources/                    components, kernel, FAT, board API
#   components  Generated_Code/             kernel, FAT, board API
#   kernel      Platform/kernel/            board API
#   kernel port Platform/kernel/port/<cpu>/ kernel, board API, the board's half (its registers,
#                                           or the simulator on the host)
#   FAT         Platform/fat/               its own disk interface and sync/time hooks only
#   board       Platform/board/ + <board>/  the simulator, on the host only
#
# A layer reaches the one above only through events and hooks declared in its own headers and
# defined above; the libraries therefore link as one group (FW_LIBS).
#
# Set before including:
#   FW_ROOT       the repository
#   FW_BOARD      host or kl25z
#   FW_PREFIX     prefix of the library names (fw_, tgt_, fz_)
#   FW_SIMULATOR  the simulator library (host only)
# Defines the libraries <prefix>app, components, kernel, kernel_port, fat, board; FW_LAYERS, their
# names; FW_LIBS, the link group of them; FW_APP_INCLUDES, what main() sees; FW_INCLUDES, every firmware folder, for the tests that
# look inside; on the KL25Z the object library <prefix>startup (vectors and reset, kept out of the
# archives because nothing calls them).

if(FW_BOARD STREQUAL "host")
  set(FW_PORT host)
elseif(FW_BOARD STREQUAL "kl25z")
  set(FW_PORT cortex-m0plus)
else()
  message(FATAL_ERROR "FW_BOARD must be host or kl25z, not '${FW_BOARD}'")
endif()

set(FW_BOARD_API ${FW_ROOT}/Platform/board)
set(FW_BOARD_HALF ${FW_ROOT}/Platform/board/${FW_BOARD})
set(FW_KERNEL_API ${FW_ROOT}/Platform/kernel ${FW_ROOT}/Platform/kernel/port/${FW_PORT})
set(FW_FAT_API ${FW_ROOT}/Platform/fat)
set(FW_COMPONENTS_API ${FW_ROOT}/Generated_Code)
set(FW_APP_API ${FW_ROOT}/Sources)

# fw_layer(<layer> SOURCES <globs relative to FW_ROOT> INCLUDES <folders>): new files in the
# folders are picked up on the next build.
function(fw_layer layer)
  cmake_parse_arguments(L "" "" "SOURCES;INCLUDES" ${ARGN})
  set(srcs)
  foreach(pattern ${L_SOURCES})
    file(GLOB found CONFIGURE_DEPENDS ${FW_ROOT}/${pattern})
    list(APPEND srcs ${found})
  endforeach()
  list(REMOVE_ITEM srcs ${FW_ROOT}/Sources/main.cpp ${FW_ROOT}/Platform/board/kl25z/startup.cpp)
  set(name ${FW_PREFIX}${layer})
  if(NOT srcs)
    file(WRITE ${CMAKE_BINARY_DIR}/empty_${name}.cpp "")
    set(srcs ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PRIVATE ${L_INCLUDES})
endfunction()

fw_layer(board SOURCES Platform/board/*.cpp Platform/board/${FW_BOARD}/*.cpp
               INCLUDES ${FW_BOARD_API} ${FW_BOARD_HALF})
fw_layer(kernel SOURCES Platform/kernel/*.cpp
                INCLUDES ${FW_KERNEL_API} ${FW_BOARD_API})
fw_layer(kernel_port SOURCES Platform/kernel/port/${FW_PORT}/*.cpp
                     INCLUDES ${FW_KERNEL_API} ${FW_BOARD_API})
fw_layer(fat SOURCES Platform/fat/*.cpp
             INCLUDES ${FW_FAT_API})
fw_layer(components SOURCES Generated_Code/*.cpp
                    INCLUDES ${FW_COMPONENTS_API} ${FW_KERNEL_API} ${FW_FAT_API} ${FW_BOARD_API})
set(FW_APP_INCLUDES ${FW_APP_API} ${FW_COMPONENTS_API} ${FW_KERNEL_API} ${FW_FAT_API} ${FW_BOARD_API})
fw_layer(app SOURCES Sources/*.cpp
             INCLUDES ${FW_APP_INCLUDES})

if(FW_BOARD STREQUAL "host")
  # The host board and the kernel's host port are the only firmware code that sees the simulator.
  target_link_libraries(${FW_PREFIX}board PRIVATE ${FW_SIMULATOR})
  target_link_libraries(${FW_PREFIX}kernel_port PRIVATE ${FW_SIMULATOR})
  set(FW_INCLUDES ${FW_APP_INCLUDES})
else()
  # The Cortex-M0+ port programs SysTick and PendSV through the chip's register map.
  target_include_directories(${FW_PREFIX}kernel_port PRIVATE ${FW_BOARD_HALF})
  add_library(${FW_PREFIX}startup OBJECT ${FW_ROOT}/Platform/board/kl25z/startup.cpp)
  target_include_directories(${FW_PREFIX}startup PRIVATE ${FW_BOARD_API} ${FW_BOARD_HALF})
  set(FW_INCLUDES ${FW_APP_INCLUDES} ${FW_BOARD_HALF})
endif()

set(FW_LAYERS ${FW_PREFIX}app ${FW_PREFIX}components ${FW_PREFIX}fat ${FW_PREFIX}kernel
              ${FW_PREFIX}kernel_port ${FW_PREFIX}board)
set(FW_LIBS -Wl,--start-group ${FW_LAYERS} -Wl,--end-group)
