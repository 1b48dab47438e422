# Installs BUILD into WORK/root, builds examples/loadlog against it (with
# find_package, and by hand with pkg-config), runs both on a simulator log
# and checks what they print; then a plug-in built against the installation.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(ROOT ${WORK}/root)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${ROOT})
run(${CMAKE_COMMAND} -S ${SOURCE}/examples/loadlog -B ${WORK}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${ROOT} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${ROOT}/bin/ztsim -o ${WORK}/sim.log --seed 5 --events 5000)

# ORRIN_BASE unset: the program finds the dictionary under the root it was
# built against.
run(${CMAKE_COMMAND} -E env --unset=ORRIN_BASE ${WORK}/build/loadlog ${WORK}/sim.log)
set(found "${out}")
if(NOT found MATCHES "sim.log: ([0-9]+) contexts, ([0-9]+) events, from [0-9.]+ to [0-9.]+\n")
  message(FATAL_ERROR "unexpected summary:\n${found}")
endif()
set(contexts ${CMAKE_MATCH_1})
string(REGEX MATCHALL "\n  [^\n]+" lines "${found}")
list(LENGTH lines n)
if(NOT n EQUAL contexts OR contexts LESS 3)
  message(FATAL_ERROR "${contexts} contexts announced, ${n} listed:\n${found}")
endif()
if(NOT found MATCHES "\n  idle +[0-9]+\n")
  message(FATAL_ERROR "no idle context:\n${found}")
endif()
if(NOT err MATCHES "100%")
  message(FATAL_ERROR "no complete progress bar:\n${err}")
endif()

# The same program built with pkg-config gives the same output.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${ROOT}/lib/pkgconfig pkg-config --cflags --libs dazazi)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 -o ${WORK}/loadlog-pc ${SOURCE}/examples/loadlog/main.cpp ${flags})
run(${CMAKE_COMMAND} -E env ORRIN_BASE=${ROOT} ${WORK}/loadlog-pc ${WORK}/sim.log)
if(NOT out STREQUAL found)
  message(FATAL_ERROR "pkg-config build differs:\n${out}")
endif()

# A log cut inside its last record: the program says so, from the load
# report, and still lists what came before.
file(SIZE ${WORK}/sim.log size)
math(EXPR keep "${size} - 3")
execute_process(COMMAND head -c ${keep} ${WORK}/sim.log OUTPUT_FILE ${WORK}/cut.log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot cut the log")
endif()
math(EXPR whole "${size} - 6")  # logEnd: type and timestamp
run(${CMAKE_COMMAND} -E env ORRIN_BASE=${ROOT} ${WORK}/loadlog-pc ${WORK}/cut.log)
if(NOT err MATCHES "cut.log: cut off after byte ${whole}\n")
  message(FATAL_ERROR "no cut-off warning:\n${err}")
endif()
if(NOT out MATCHES "cut.log: [0-9]+ contexts")
  message(FATAL_ERROR "no summary for the cut log:\n${out}")
endif()

# A host program that uses tclInterp(), built with find_package(dazazi) and
# with pkg-config, neither naming Tcl: the package brings it. The installed
# package names no Tcl path of the machine it was built on.
file(READ ${ROOT}/lib/cmake/dazazi/dazaziTargets.cmake targets)
string(FIND "${targets}" "${TCL_INCLUDE}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "dazaziTargets.cmake names the build machine's Tcl (${TCL_INCLUDE})")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/examples/tclhost -B ${WORK}/build-tclhost -G Ninja
    -DCMAKE_PREFIX_PATH=${ROOT} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/build-tclhost)
run(${CMAKE_COMMAND} -E env --unset=ORRIN_BASE ${WORK}/build-tclhost/tclhost ${WORK}/sim.log)
if(NOT out MATCHES "^ctxSwitch 8\\.6\n$")
  message(FATAL_ERROR "unexpected tclhost output:\n${out}${err}")
endif()
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${ROOT}/lib/pkgconfig pkg-config --cflags --libs dazazi)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 -o ${WORK}/tclhost-pc ${SOURCE}/tests/examples/tclhost/main.cpp ${flags})
run(${CMAKE_COMMAND} -E env --unset=ORRIN_BASE ${WORK}/tclhost-pc ${WORK}/sim.log)
if(NOT out MATCHES "^ctxSwitch 8\\.6\n$")
  message(FATAL_ERROR "unexpected output of the pkg-config build:\n${out}${err}")
endif()

# A parser plug-in built against the installed headers and library alone
# (the reference kernel's own sources, with only its event list from the
# source tree) replaces the installed one: it loads, and the same program
# prints the same.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${ROOT}/lib/pkgconfig pkg-config --cflags --libs dazazi)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 -shared -fPIC -fvisibility=hidden -o ${WORK}/kernos.so -I${SOURCE}
    ${SOURCE}/kernel/kernos/kernos.cpp ${SOURCE}/kernel/kernos/kernos_parser.cpp ${flags} -ltcl8.6
    -Wl,--no-undefined -Wl,--version-script=${SOURCE}/kernel/kernos/kernos.map)
file(RENAME ${WORK}/kernos.so ${ROOT}/lib/kernos.so)
run(${CMAKE_COMMAND} -E env ORRIN_BASE=${ROOT} ${WORK}/loadlog-pc ${WORK}/sim.log)
if(NOT out STREQUAL found)
  message(FATAL_ERROR "the plug-in built against the installed headers loads differently:\n${out}")
endif()
