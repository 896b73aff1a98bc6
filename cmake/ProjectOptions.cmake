# Compiler settings shared by every target of the project.

# Assertions stay on in optimised builds: they guard caller errors.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

add_compile_options(-Wall -Wextra -Werror)

if(PF_SANITIZE)
  string(REPLACE ";" "," _pf_sanitizers "${PF_SANITIZE}")
  add_compile_options(-fsanitize=${_pf_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pf_sanitizers})
endif()

if(PF_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (use the 'fuzz' preset)")
  endif()
  # Instrument everything for coverage; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds every immediate subfolder of DIR that has a CMakeLists.txt, in name order.
function(pf_add_child_directories dir)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${_child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir}/${_child} ${CMAKE_BINARY_DIR}/${dir}/${_child})
    endif()
  endforeach()
endfunction()
