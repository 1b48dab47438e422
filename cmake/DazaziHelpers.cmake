# One helper per kind of target, so that adding one is one line.

# dazazi_test(NAME SOURCES... [LAYER layer] [LIBS libs...]): a GoogleTest
# executable against libdazazi.so and libdazazi_analysis.so, or linked with the layer it tests (and so
# the layers under it) when LAYER names one, registered with ctest under the
# label "cxx".
function(dazazi_test name)
  cmake_parse_arguments(T "" "LAYER" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  if(T_LAYER)
    set(library dazazi_${T_LAYER})
  else()
    set(library dazazi dazazi::analysis)
  endif()
  target_link_libraries(${name} PRIVATE ${library} ${T_LIBS} GTest::gtest GTest::gtest_main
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

# dazazi_bench(NAME SOURCES... [LAYER layer]): a Google Benchmark executable
# against libdazazi.so and libdazazi_analysis.so, or linked with the layer it measures (and so the
# layers under it) when LAYER names one.
function(dazazi_bench name)
  cmake_parse_arguments(B "" "LAYER" "" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  if(B_LAYER)
    set(library dazazi_${B_LAYER})
  else()
    set(library dazazi dazazi::analysis)
  endif()
  target_link_libraries(${name} PRIVATE ${library} benchmark::benchmark ${TCL_LIBRARY})
  target_include_directories(${name} PRIVATE ${TCL_INCLUDE_PATH})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# dazazi_layer(NAME [APART] [FOLDERS folders...] [FILES files...] [USES layers...] [HEADERS headers...]):
# one layer of the library, made of the files of its folders (by default
# the folder NAME). A folder's public headers are in FOLDER/include/dazazi/,
# on the include path of the layer and of the layers above it only, so an
# include of a public header of a layer above does not compile; HEADERS
# names the headers of include/dazazi/ (the umbrella) that belong to the
# layer, which then has include/ on its path too. Its sources
# go into the object library dazazi_NAME_obj (target_sources in its folder);
# dazazi_NAME is the static library of those objects, linking the layers it
# uses; dazazi_layer_check_NAME links the layer's objects alone into a
# shared object with --no-undefined against the layers it uses, so a call
# into a layer above fails the build. The objects of every layer, in order,
# are in DAZAZI_LAYER_OBJECTS, for libdazazi.so and its test copies; those
# of the layers marked APART (above the core: FILES names their files in
# the folders of other layers) in DAZAZI_ANALYSIS_OBJECTS, for
# libdazazi_analysis.so.
add_custom_target(dazazi_layer_checks)
set(DAZAZI_LAYER_OBJECTS "" CACHE INTERNAL "")
set(DAZAZI_ANALYSIS_OBJECTS "" CACHE INTERNAL "")
function(dazazi_layer name)
  cmake_parse_arguments(L "APART" "" "FOLDERS;FILES;USES;HEADERS" ${ARGN})
  if(NOT L_FOLDERS AND NOT L_FILES)
    set(L_FOLDERS ${name})
  endif()
  # The floor plan for the include check (tests/layers): the layer's
  # folders, and its files in folders of other layers.
  string(REPLACE ";" "," folders "${L_FOLDERS};${L_FILES}")
  string(REGEX REPLACE "^,|,$" "" folders "${folders}")
  string(REPLACE ";" "," uses "${L_USES}")
  string(REPLACE ";" "," headers "${L_HEADERS}")
  set_property(GLOBAL APPEND PROPERTY DAZAZI_LAYER_TABLE "${name}=${folders}=${uses}=${headers}")
  set(public "")
  foreach(folder ${L_FOLDERS})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/include/dazazi)
      list(APPEND public ${CMAKE_SOURCE_DIR}/${folder}/include)
    endif()
  endforeach()
  if(L_HEADERS)
    list(APPEND public ${CMAKE_SOURCE_DIR}/include)
  endif()
  set_property(GLOBAL APPEND PROPERTY DAZAZI_PUBLIC_INCLUDES ${public})
  add_library(dazazi_${name}_obj OBJECT)
  target_include_directories(dazazi_${name}_obj
    PUBLIC "$<BUILD_INTERFACE:${public}>" $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> ${TCL_INCLUDE_PATH})
  target_compile_definitions(dazazi_${name}_obj PRIVATE DAZAZI_BUILDING)
  add_library(dazazi_${name} STATIC $<TARGET_OBJECTS:dazazi_${name}_obj>)
  target_include_directories(dazazi_${name} PUBLIC "$<BUILD_INTERFACE:${public}>"
                             $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> ${TCL_INCLUDE_PATH})
  set_target_properties(dazazi_${name} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  foreach(used ${L_USES})
    target_link_libraries(dazazi_${name}_obj PUBLIC dazazi_${used}_obj)
    target_link_libraries(dazazi_${name} PUBLIC dazazi_${used})
  endforeach()
  target_link_libraries(dazazi_${name} PUBLIC ${TCL_LIBRARY} ${CMAKE_DL_LIBS} Threads::Threads)

  add_library(dazazi_layer_check_${name} SHARED EXCLUDE_FROM_ALL $<TARGET_OBJECTS:dazazi_${name}_obj>)
  foreach(used ${L_USES})
    target_link_libraries(dazazi_layer_check_${name} PRIVATE dazazi_${used})
  endforeach()
  target_link_libraries(dazazi_layer_check_${name} PRIVATE ${TCL_LIBRARY} ${CMAKE_DL_LIBS} Threads::Threads)
  target_link_options(dazazi_layer_check_${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(dazazi_layer_check_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  add_dependencies(dazazi_layer_checks dazazi_layer_check_${name})
  if(L_APART)
    set(DAZAZI_ANALYSIS_OBJECTS ${DAZAZI_ANALYSIS_OBJECTS} $<TARGET_OBJECTS:dazazi_${name}_obj> CACHE INTERNAL "")
  else()
    set(DAZAZI_LAYER_OBJECTS ${DAZAZI_LAYER_OBJECTS} $<TARGET_OBJECTS:dazazi_${name}_obj> CACHE INTERNAL "")
  endif()
endfunction()
