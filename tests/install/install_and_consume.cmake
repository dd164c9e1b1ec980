# Run by CTest: installs the built library into a fresh prefix, then
# configures, builds and runs the consumer project in this folder against it.
#   cmake -DKORVO_BUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE_DIR=...
#         -DGENERATOR=... -DCXX_COMPILER=... [-DMAKE_PROGRAM=...] [-DCONFIG=...]
#         [-DLINKER_FLAGS=...] -P this file
foreach(required KORVO_BUILD_DIR WORK_DIR CONSUMER_SOURCE_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "install_and_consume.cmake needs -D${required}=...")
  endif()
endforeach()

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed (${result})")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

set(make_program_args)
if(MAKE_PROGRAM)
  set(make_program_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()

run("cmake --install" ${CMAKE_COMMAND} --install ${KORVO_BUILD_DIR} --prefix ${prefix} ${config_args})
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${build} -G ${GENERATOR} ${make_program_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${CONFIG} "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run("building the consumer" ${CMAKE_COMMAND} --build ${build} ${config_args})

find_program(consumer korvo_consumer PATHS ${build} ${build}/${CONFIG} NO_DEFAULT_PATH REQUIRED)
run("running the consumer" ${consumer})
