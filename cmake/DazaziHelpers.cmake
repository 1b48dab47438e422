# One helper per kind of target, so that adding one is one line.

# dazazi_test(NAME SOURCES... [LIBS libs...]): a GoogleTest executable against
# libdazazi.so, registered with ctest under the label "cxx".
function(dazazi_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE dazazi ${T_LIBS} GTest::gtest GTest::gtest_main
                        ${TCL_LIBRARY} Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${TCL_INCLUDE_PATH})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS cxx
    ENVIRONMENT "ORRIN_BASE=${DAZAZI_STAGE};DAZAZI_STAGE=${DAZAZI_STAGE};DAZAZI_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()

# dazazi_tcl_test(NAME FILE): a tcltest suite run by tclsh against the staged
# installation root, registered under the label "tcl".
function(dazazi_tcl_test name file)
  add_test(NAME ${name}
    COMMAND ${TCL_TCLSH} ${CMAKE_SOURCE_DIR}/tests/tcl/run.tcl ${file})
  set_tests_properties(${name} PROPERTIES LABELS tcl
    ENVIRONMENT "ORRIN_BASE=${DAZAZI_STAGE};TCLLIBPATH=${DAZAZI_STAGE}/lib;DAZAZI_STAGE=${DAZAZI_STAGE};DAZAZI_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()

# dazazi_bench(NAME SOURCES...): a Google Benchmark executable.
function(dazazi_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE dazazi benchmark::benchmark ${TCL_LIBRARY})
  target_include_directories(${name} PRIVATE ${TCL_INCLUDE_PATH})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
