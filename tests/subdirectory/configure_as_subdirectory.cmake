# Run by CTest: configures the consumer project in this folder, which adds
# korvo's source tree with add_subdirectory, in a fresh build folder, so that
# no cache of an earlier run holds options. Nothing is built.
#   cmake -DKORVO_SOURCE_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE_DIR=...
#         -DGENERATOR=... -DCXX_COMPILER=... -DC_COMPILER=... [-DMAKE_PROGRAM=...] -P this file
foreach(required KORVO_SOURCE_DIR WORK_DIR CONSUMER_SOURCE_DIR GENERATOR CXX_COMPILER C_COMPILER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "configure_as_subdirectory.cmake needs -D${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(make_program_args)
if(MAKE_PROGRAM)
  set(make_program_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} ${make_program_args}
          -DKORVO_SOURCE_DIR=${KORVO_SOURCE_DIR}
          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed (${result})")
endif()
