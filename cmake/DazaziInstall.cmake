# The installation root: lib/, include/dazazi/, host/resource/..., bin/.
install(TARGETS dazazi EXPORT dazaziTargets
  LIBRARY DESTINATION lib
  INCLUDES DESTINATION include)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/dazazi DESTINATION include)
