# Fails when the object built from SOURCE_NAME (one of OBJECTS, the library's
# objects) defines any code with external linkage but ENTRY_SYMBOL (entry
# points separated by commas). The file is compiled for a wider instruction
# set: an inline function or template it instantiates (std::numeric_limits<T>
# ::min(), an implicit constructor) is emitted there as a weak definition at
# -O0, and the linker may keep that build of it for every caller, the
# baseline code's as well. Weak data (type information that the sanitizers
# emit) runs no instructions and is allowed.
#
#   cmake -DNM=... -DOBJECTS=a.o;b.o -DSOURCE_NAME=x.cpp -DENTRY_SYMBOL=_Z...[,_Z...] -P this
string(REPLACE "," ";" entries "${ENTRY_SYMBOL}")
set(object "")
foreach(candidate IN LISTS OBJECTS)
  get_filename_component(file_name "${candidate}" NAME)
  if(file_name MATCHES "^${SOURCE_NAME}\\.(o|obj)$")
    set(object "${candidate}")
  endif()
endforeach()
if(object STREQUAL "")
  message(FATAL_ERROR "no object of ${SOURCE_NAME} among: ${OBJECTS}")
endif()

execute_process(COMMAND "${NM}" --defined-only "${object}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${object}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(shared "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>": T global code, W weak code, i indirect function.
  if(line MATCHES "^[0-9a-fA-F]* *([TWi]) (.+)$")
    if(NOT CMAKE_MATCH_2 IN_LIST entries)
      list(APPEND shared "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
if(shared)
  list(JOIN shared "\n  " listed)
  message(FATAL_ERROR "${object} defines code other units may link to:\n  ${listed}")
endif()
message(STATUS "${object}: only ${ENTRY_SYMBOL} is visible")
