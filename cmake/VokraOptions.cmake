# Compile options shared by every target of the project.

file(RELATIVE_PATH vokra_source_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" vokra_source_from_build "${vokra_source_from_build}")

add_library(vokra_options INTERFACE)
target_compile_options(vokra_options INTERFACE
  -mavx2 -mfma
  -Wall -Wextra -Wno-unused-parameter
  # Source paths in log lines and assertion reports are spelled relative to the tree, also when
  # a compiler launcher (ccache with a base directory) hands the compiler paths relative to the
  # build folder instead of absolute ones.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(vokra_source_from_build)
  target_compile_options(vokra_options INTERFACE -ffile-prefix-map=${vokra_source_from_build}/=)
endif()

# The scripts build with the GCC of Debian 12 that they install, which warns nowhere in the tree:
# a new warning stops their builds, CI's among them, at the file that brings it. A build of one's
# own keeps going, as another compiler may warn where that one does not.
if(VOKRA_WARNINGS_AS_ERRORS)
  target_compile_options(vokra_options INTERFACE -Werror)
endif()

# picojson's value layout depends on this switch: every module of the process must agree on it.
# Defined empty, as a "#define PICOJSON_USE_INT64" in a source would define it.
target_compile_definitions(vokra_options INTERFACE PICOJSON_USE_INT64=)

if(VOKRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VOKRA_FUZZ needs clang's libFuzzer: configure with CC=clang CXX=clang++")
  endif()
  set(VOKRA_SANITIZE ON)
  # Coverage for the fuzzer in every library; only the fuzz programs link libFuzzer's main.
  target_compile_options(vokra_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(VOKRA_SANITIZE)
  target_compile_options(vokra_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vokra_options INTERFACE -fsanitize=address,undefined)
endif()

# Shared process-wide state (log sink, switches, assertion state, default allocator) relies on
# the dynamic linker unifying vague-linkage statics: keep default visibility and interposition.
# Stated rather than assumed, so a preset set elsewhere cannot hide them; the test
# renderer_shared_state_symbols checks the linked binaries.
set(CMAKE_CXX_VISIBILITY_PRESET default)
set(CMAKE_VISIBILITY_INLINES_HIDDEN OFF)
