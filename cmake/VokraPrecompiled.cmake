# Precompiled headers: the standard library headers for the product's libraries here, gtest's
# for the test programs (tests/CMakeLists.txt). Every library source parses most of these, for
# up to two seconds of its compile in the sanitizer build; each build parses them once.
#
# GCC takes a precompiled header only where it was made with the same code generation switches
# (position independence, optimisation level, sanitizers, -m flags, math macros): one owner per
# kind of target, and sources compiled otherwise skip it (SKIP_PRECOMPILE_HEADERS). A source that
# forgets a standard include still compiles here; -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds
# without any, as a check.
#
# ccache caches a compile that loads a precompiled header only with the sloppiness
# pch_defines,time_macros (it cannot see the macros and the time the header was made with);
# without it, every such source would be compiled afresh in a ccache build. Compiles through
# ccache get it on top of whatever sloppiness ccache is configured with.
set(_vokra_launcher)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 _vokra_launcher)
endif()
if(_vokra_launcher MATCHES "(^|/)ccache$")
  execute_process(COMMAND ${_vokra_launcher} --get-config sloppiness
    OUTPUT_VARIABLE _vokra_sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE ", *" ";" _vokra_sloppiness "${_vokra_sloppiness}")
  list(APPEND _vokra_sloppiness pch_defines time_macros)
  list(REMOVE_DUPLICATES _vokra_sloppiness)
  list(JOIN _vokra_sloppiness "," _vokra_sloppiness)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=${_vokra_sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# vokra_precompile_libraries(): every library of the library map (cmake/VokraLayers.cmake)
# shares one precompiled header of the standard library, made by an object library compiled as
# they are.
function(vokra_precompile_libraries)
  add_library(vokra_precompiled OBJECT ${CMAKE_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(vokra_precompiled PRIVATE vokra_options)
  set(headers
    <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <limits> <map>
    <memory> <mutex> <optional> <string> <string_view> <thread> <unordered_map> <utility>
    <vector>)
  target_precompile_headers(vokra_precompiled PRIVATE ${headers})
  foreach(row IN LISTS VOKRA_LIBRARY_MAP)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 1 target)
    target_precompile_headers(${target} REUSE_FROM vokra_precompiled)
    # The header is C++; C sources (embedded data) would otherwise ask for a C one.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
      set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
