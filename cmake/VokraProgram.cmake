# vokra_link_program(target [library...]): links a program (the debugger, a test or benchmark
# program) with the given libraries, its own copy of the core and libvokra_renderer.
#
# The program's copy of the core comes before the shared library on the link line, so its
# definitions are the ones the process uses and the library's references bind to them: program
# and library share one log sink, one set of log switches, one assertion state and one default
# allocator. The test renderer_shared_state_symbols checks the linked binaries.
function(vokra_link_program target)
  target_link_libraries(${target} PRIVATE ${ARGN} vokra_core vokra_renderer)
endfunction()
