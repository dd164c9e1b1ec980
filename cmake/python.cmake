# Python packages: the korvo extension module and the brisel stand-in, each
# extension linked against the static korvo library. Everything is installed
# by CMake (scikit-build-core puts the install tree into the wheel).
find_package(Python 3.12 REQUIRED COMPONENTS Interpreter Development.Module)

# An extension module `output_name` installed into `destination`, exporting
# only its init function, built from the SOURCES with the INCLUDES folders on
# its include path. Each extension sees its own sources and, through the
# targets it links, the public headers: korvo's (korvo/src/include) and the
# native interface that the stand-in publishes (brisel/include).
function(korvo_python_extension target output_name destination)
  cmake_parse_arguments(PARSE_ARGV 3 extension "" "" "SOURCES;INCLUDES")
  Python_add_library(${target} MODULE WITH_SOABI ${extension_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${extension_INCLUDES})
  target_link_libraries(${target} PRIVATE korvo brisel_native_api)
  # The library's symbols stay inside each extension instead of being
  # exported (and interposed) between them.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  install(TARGETS ${target} LIBRARY DESTINATION ${destination})
endfunction()

# The stand-in's extensions and its published interface (brisel_native_api).
add_subdirectory(brisel)

set(KORVO_BINDING_SOURCES
  korvo/src/arguments.cpp
  korvo/src/brisel_interface.cpp
  korvo/src/errors.cpp
  korvo/src/module_state.cpp)

korvo_python_extension(korvo_native korvo_native korvo
  SOURCES
    korvo/src/korvo_native.cpp
    korvo/src/korvo_writer.cpp
    korvo/src/probe_functions.cpp
    korvo/src/metadata_functions.cpp
    korvo/src/read_function.cpp
    korvo/src/write_function.cpp
    korvo/src/image_bytes.cpp
    korvo/src/argument_conversion.cpp
    korvo/src/metadata_dicts.cpp
    korvo/src/write_options.cpp
    korvo/src/morsel_argument.cpp
    ${KORVO_BINDING_SOURCES}
  INCLUDES ${PROJECT_SOURCE_DIR}/korvo/src)

# Test support: the binding's error and brisel-interface code run directly,
# and CxxMorsel hand-overs built the way the reader builds them. Only the set-up
# for the tests and the benchmarks (scripts/setup.sh --tests or --bench) turns
# it on, so users' installs never carry it.
option(KORVO_PYTHON_TESTING "Build and install the test-only extension korvo._testing" OFF)
if(KORVO_PYTHON_TESTING)
  korvo_python_extension(korvo_testing _testing korvo
    SOURCES
      tests/support/python/korvo_testing.cpp
      ${KORVO_BINDING_SOURCES}
    INCLUDES ${PROJECT_SOURCE_DIR}/korvo/src)
endif()

# The pure-Python files live outside the repository root's korvo/ folder, so
# that from the root `import korvo` finds the installed package.
install(FILES python/korvo/__init__.py DESTINATION korvo)
