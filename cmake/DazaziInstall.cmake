# The installation root: lib/, include/dazazi/, host/resource/..., bin/, and
# what host programs build against: lib/cmake/dazazi/ for find_package(dazazi)
# (targets dazazi::dazazi, and dazazi::analysis for libdazazi_analysis.so)
# and lib/pkgconfig/dazazi.pc (both libraries). Both are relocatable:
# they find the root from their own place in it.
include(CMakePackageConfigHelpers)

install(TARGETS dazazi dazazi_analysis_shared EXPORT dazaziTargets
  LIBRARY DESTINATION lib
  INCLUDES DESTINATION include)
# The public headers of every layer (LAYER/include/dazazi/) and the
# umbrella (include/dazazi/dazazi.h), in one include/dazazi/.
get_property(DAZAZI_PUBLIC_INCLUDES GLOBAL PROPERTY DAZAZI_PUBLIC_INCLUDES)
foreach(dir ${DAZAZI_PUBLIC_INCLUDES})
  install(DIRECTORY ${dir}/dazazi DESTINATION include)
endforeach()

set(DAZAZI_CMAKE_DIR lib/cmake/dazazi)
install(EXPORT dazaziTargets NAMESPACE dazazi:: DESTINATION ${DAZAZI_CMAKE_DIR}
  FILE dazaziTargets.cmake)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/dazaziConfig.cmake.in
  ${CMAKE_BINARY_DIR}/dazaziConfig.cmake
  INSTALL_DESTINATION ${DAZAZI_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/dazaziConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/dazaziConfig.cmake ${CMAKE_BINARY_DIR}/dazaziConfigVersion.cmake
  DESTINATION ${DAZAZI_CMAKE_DIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/dazazi.pc.in ${CMAKE_BINARY_DIR}/dazazi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dazazi.pc DESTINATION lib/pkgconfig)
