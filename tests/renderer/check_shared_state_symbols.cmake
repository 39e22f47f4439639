# cmake -DNM=nm -DREADELF=readelf -DLIBRARY=libvokra_renderer.so -DPROGRAMS="a;b" -P check_shared_state_symbols.cmake
#
# The process-wide state lives in function-local statics of inline functions, compiled into every
# module. One instance per process needs each module that holds a copy to export it as a
# STB_GNU_UNIQUE symbol (nm's "u"): hidden visibility would leave each module its own copy, and a
# symbolically bound library would keep using its own even though it exports it.

cmake_minimum_required(VERSION 3.25)

set(statics
  "vokra::log_impl::GetLogChannelsDisabledArrayRef()::s_logChannelsDisabled"
  "vokra::log_impl::GetLogFnRef()::s_logFn"
  "vokra::log_impl::GetLogMutexRef()::s_logMutex"
  "vokra::assert_impl::GetOnAssertFnRef()::s_onAssertFn"
  "vokra::assert_impl::GetAssertMutexRef()::s_assertMutex"
  "vokra::assert_impl::GetAssertCallDepthRef()::s_assertCallDepth"
  "vokra::GetDefaultAllocator()::s_allocator"
  # Reflected types' descriptions: one per type in the process.
  "VAzoreva::Attribute_DoNotSerialize::GetTypeInfo()::s_typeInfo"
  "VAzoreva::Attribute_DoNotSerialize::GetTypeId()::s_typeTypeId"
  "VAzoreva::VAzorevaTypeTraits<VAzoreva::CoreType>::GetTypeInfo()::s_typeInfo"
  "VAzoreva::VAzorevaTypeTraits<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >::GetTypeInfo()::s_typeInfo")
# The library logs and hands out arrays, so it must hold at least these itself.
set(requiredInLibrary
  "vokra::log_impl::GetLogChannelsDisabledArrayRef()::s_logChannelsDisabled"
  "vokra::log_impl::GetLogFnRef()::s_logFn"
  "vokra::log_impl::GetLogMutexRef()::s_logMutex"
  "vokra::GetDefaultAllocator()::s_allocator"
  "VAzoreva::Attribute_DoNotSerialize::GetTypeInfo()::s_typeInfo"
  "VAzoreva::Attribute_DoNotSerialize::GetTypeId()::s_typeTypeId"
  "VAzoreva::VAzorevaTypeTraits<VAzoreva::CoreType>::GetTypeInfo()::s_typeInfo"
  "VAzoreva::VAzorevaTypeTraits<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >::GetTypeInfo()::s_typeInfo")

set(failures "")

function(read_symbols binary dynamic outVar)
  set(args -C --defined-only)
  if(dynamic)
    list(APPEND args -D)
  endif()
  execute_process(COMMAND "${NM}" ${args} "${binary}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${binary}")
  endif()
  set(${outVar} "${text}" PARENT_SCOPE)
endfunction()

function(check_binary binary required)
  read_symbols("${binary}" OFF all)
  read_symbols("${binary}" ON exported)
  foreach(name IN LISTS statics)
    string(FIND "${all}" " ${name}\n" held)
    if(held EQUAL -1)
      if(name IN_LIST required)
        list(APPEND failures "${binary}: holds no ${name}")
      endif()
      continue()
    endif()
    string(FIND "${exported}" " u ${name}\n" unique)
    if(unique EQUAL -1)
      list(APPEND failures "${binary}: ${name} is not exported as a unique symbol")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_binary("${LIBRARY}" "${requiredInLibrary}")
foreach(program IN LISTS PROGRAMS)
  check_binary("${program}" "")
endforeach()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "SYMBOLIC")
  list(APPEND failures "${LIBRARY}: linked with -Bsymbolic")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
