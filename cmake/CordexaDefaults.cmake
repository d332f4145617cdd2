# Compiler settings shared by every target of the project.
function(cordexa_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wno-missing-field-initializers)
  # GCC 12 reports false overlaps in std::string's inlined copies at -O3
  # (GCC bug 105329); the warning says nothing about our code there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(CORDEXA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(CORDEXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
else()
  # Each function and object in a section of its own, so that the programs'
  # links leave out what they never reach (cordexa_program).
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# cordexa_library(name SOURCES ... DEPS ...): one static library per subsystem.
function(cordexa_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  cordexa_defaults(${name})
endfunction()

# cordexa_program(target): a program's settings. Outside the sanitizer
# builds, the C++ runtime (libstdc++, libgcc) is linked into the program
# and unreached code is left out: a start then maps only the C library and
# tinfo, not libstdc++, libm and libgcc_s, of which a dynamic link made
# 1.3 MB resident at every start (symbol tables, code around each call),
# and it binds no C++ symbols at run time. The sanitizers need the shared
# runtime. Not for a program that loads another C++ library's
# runtime (libical's, through ICU): two runtimes in one process.
function(cordexa_program target)
  cordexa_defaults(${target})
  if(NOT CORDEXA_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections
                        LINKER:--as-needed)
  endif()
endfunction()
