# One static library of firmware sources per folder, shared by the host and the target builds.
# FW_ROOT is the repository, FW_INCLUDES the firmware's include folders. main() and the start-up
# code belong to each board's executable, not to a library.
function(fw_library name)
  set(srcs)
  foreach(pattern ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${FW_ROOT}/${pattern})
    list(APPEND srcs ${found})
  endforeach()
  list(REMOVE_ITEM srcs ${FW_ROOT}/Sources/main.cpp ${FW_ROOT}/Platform/board/kl25z/startup.cpp)
  if(NOT srcs)
    file(WRITE ${CMAKE_BINARY_DIR}/empty_${name}.cpp "")
    set(srcs ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${FW_INCLUDES})
endfunction()
