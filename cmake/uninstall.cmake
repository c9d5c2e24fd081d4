# Removes everything the last `cmake --install` of this build put in place:
# each file and link in MANIFEST; then each folder the manifest lists as made
# by that install (a line ending in "/"), and the program folder OWN_FOLDER
# (relative to the prefix, e.g. lib/tessary) with its GLSL folder, once they
# are empty. Folders that were there before the install (bin, the unit folder
# of a prefix in use) stay, and so does any folder that holds something else.
#   cmake -DMANIFEST=build/install_manifest.txt -DOWN_FOLDER=lib/tessary -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (install first)")
endif()

file(STRINGS "${MANIFEST}" installed)
set(own_folder "")
set(made_folders "")
foreach(path IN LISTS installed)
  if(path MATCHES "^(.+)/$")
    list(APPEND made_folders "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(path MATCHES "^(.*/${OWN_FOLDER})/tessary$")
    set(own_folder "${CMAKE_MATCH_1}")
  endif()
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()

set(folders ${made_folders})
if(own_folder)
  list(APPEND folders "${own_folder}/GLSL" "${own_folder}")
endif()
# A folder sorts before everything inside it, so the reverse order empties the
# inner folders first.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(left)
      message(STATUS "Keeping ${folder}: it holds files not installed by tessary")
    else()
      message(STATUS "Removing: ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
