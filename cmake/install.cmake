# `cmake --install build --prefix P` gives a working layout:
#   P/lib/tessary/{tessary, pictory, libvxapi.so.1, GLSL/}  the programs side
#       by side, as in the build, so tessary finds its child and pictory its
#       library and resources;
#   P/bin/tessary -> ../lib/tessary/tessary;
#   P/<user unit folder>/tessary.service  the user unit, naming P's tessary;
#       the folder is systemd's own (lib/systemd/user) under P.
# Every file and link installed is in install_manifest.txt, which the
# `uninstall` target reads, and so is every folder the install had to make,
# written with a trailing "/". The prefix is read when installing, not when
# configuring, so --prefix and DESTDIR both hold.
if(TESSARY_FUZZERS)
  return()
endif()

include(GNUInstallDirs)

set(TESSARY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tessary)
# Everything is one component, so that an install of that component alone
# (`cmake --install build --component tessary`, as the install tests do) keeps
# a manifest of its own, install_manifest_tessary.txt, and leaves the one the
# `uninstall` target reads as it was.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tessary)

# systemd's user unit folder, taken relative to /usr so that it lands under
# the prefix: /usr/lib/systemd/user for prefix /usr, P/lib/systemd/user for
# any other P, where `systemctl --user link` finds it.
pkg_get_variable(SYSTEMD_USER_UNIT_DIR systemd systemduserunitdir)
if(SYSTEMD_USER_UNIT_DIR MATCHES "^/usr/(.+)$")
  set(user_unit_default ${CMAKE_MATCH_1})
else()
  set(user_unit_default lib/systemd/user)
endif()
set(TESSARY_USER_UNIT_DIR ${user_unit_default} CACHE STRING "Folder of the systemd user unit, relative to the prefix")

set_target_properties(vxapi PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(tessary pictory vxapi PROPERTIES INSTALL_RPATH "$ORIGIN")

# Before anything is copied: the destination folders that are missing, with
# every missing folder above them, are the ones this install makes. They are
# added to the manifest last, once the files are listed.
set(destinations ${TESSARY_INSTALL_DIR}/GLSL ${CMAKE_INSTALL_BINDIR} ${TESSARY_USER_UNIT_DIR})
install(CODE "
  set(tessary_made_folders)
  foreach(destination ${destinations})
    if(IS_ABSOLUTE \"\${destination}\")
      set(folder \"\$ENV{DESTDIR}\${destination}\")
    else()
      set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${destination}\")
    endif()
    # The install script runs with the old policies: no IN_LIST.
    while(NOT IS_DIRECTORY \"\${folder}\")
      list(FIND tessary_made_folders \"\${folder}\" seen)
      if(NOT seen EQUAL -1)
        break()
      endif()
      list(APPEND tessary_made_folders \"\${folder}\")
      get_filename_component(folder \"\${folder}\" DIRECTORY)
    endwhile()
  endforeach()
")

install(TARGETS tessary pictory RUNTIME DESTINATION ${TESSARY_INSTALL_DIR})
install(TARGETS vxapi LIBRARY DESTINATION ${TESSARY_INSTALL_DIR} NAMELINK_SKIP)
install(DIRECTORY DESTINATION ${TESSARY_INSTALL_DIR}/GLSL)

# The link is made in the build folder and installed as a link.
file(RELATIVE_PATH link_target /root/${CMAKE_INSTALL_BINDIR} /root/${TESSARY_INSTALL_DIR}/tessary)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ${link_target} ${CMAKE_BINARY_DIR}/install/tessary SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/tessary DESTINATION ${CMAKE_INSTALL_BINDIR})

# The unit names the installed program, whose path is known only when
# installing; it is written then, beside the link, and installed as a file.
install(CODE "
  set(TESSARY_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${TESSARY_INSTALL_DIR}/tessary\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tessary.service.in\"
                 \"${CMAKE_BINARY_DIR}/install/tessary.service\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/install/tessary.service DESTINATION ${TESSARY_USER_UNIT_DIR})

install(CODE "
  foreach(folder IN LISTS tessary_made_folders)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${folder}/\")
  endforeach()
")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DOWN_FOLDER=${TESSARY_INSTALL_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what install_manifest.txt lists"
  VERBATIM)
