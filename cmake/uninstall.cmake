# Removes everything the last `cmake --install` of this build put in place:
# each file and link in MANIFEST, then the program folder OWN_FOLDER (relative
# to the prefix, e.g. lib/tessary) with its GLSL folder once they are empty.
# Folders shared with other software (bin, the unit folder) stay.
#   cmake -DMANIFEST=build/install_manifest.txt -DOWN_FOLDER=lib/tessary -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (install first)")
endif()

file(STRINGS "${MANIFEST}" installed)
set(own_folder "")
foreach(path IN LISTS installed)
  if(path MATCHES "^(.*/${OWN_FOLDER})/tessary$")
    set(own_folder "${CMAKE_MATCH_1}")
  endif()
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()

foreach(folder "${own_folder}/GLSL" "${own_folder}")
  if(own_folder AND IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(left)
      message(STATUS "Keeping ${folder}: it holds files not installed by tessary")
    else()
      message(STATUS "Removing: ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
