# `cmake --install build --prefix P` gives a working layout:
#   P/lib/tessary/{tessary, pictory, libvxapi.so.1, GLSL/}  the programs side
#       by side, as in the build, so tessary finds its child and pictory its
#       library and resources;
#   P/bin/tessary -> ../lib/tessary/tessary;
#   P/lib/systemd/user/tessary.service  the user unit, naming P's tessary.
# The prefix is read when installing, not when configuring, so --prefix and
# DESTDIR both hold.
if(TESSARY_FUZZERS)
  return()
endif()

set(TESSARY_INSTALL_DIR lib/tessary)

set_target_properties(vxapi PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(tessary pictory vxapi PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS tessary pictory RUNTIME DESTINATION ${TESSARY_INSTALL_DIR})
install(TARGETS vxapi LIBRARY DESTINATION ${TESSARY_INSTALL_DIR} NAMELINK_SKIP)
install(DIRECTORY DESTINATION ${TESSARY_INSTALL_DIR}/GLSL)

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(REMOVE \"\${root}/bin/tessary\")
  file(CREATE_LINK ../${TESSARY_INSTALL_DIR}/tessary \"\${root}/bin/tessary\" SYMBOLIC)
  message(STATUS \"Installing: \${root}/bin/tessary -> ../${TESSARY_INSTALL_DIR}/tessary\")
  set(TESSARY_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${TESSARY_INSTALL_DIR}/tessary\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tessary.service.in\"
                 \"\${root}/lib/systemd/user/tessary.service\" @ONLY)
  message(STATUS \"Installing: \${root}/lib/systemd/user/tessary.service\")
")
