# Removes every file that the install manifest MANIFEST lists (under DESTDIR,
# as the install used it), then the manifest itself; then each folder that
# CREATED lists as made by an install, if it is empty. Other folders are left,
# since others may share them, and so is a made one that still holds
# something, for a later uninstall to try again.
# With the manifest gone, a record that an earlier uninstall kept still has
# folders to try.
if(NOT EXISTS "${MANIFEST}" AND NOT EXISTS "${CREATED}")
  message(FATAL_ERROR "no install manifest at ${MANIFEST}: nothing was installed from this tree")
endif()
set(installed "")
if(EXISTS "${MANIFEST}")
  file(STRINGS "${MANIFEST}" installed)
endif()
foreach(path IN LISTS installed)
  set(path "$ENV{DESTDIR}${path}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  else()
    message(STATUS "Already gone: ${path}")
  endif()
endforeach()
file(REMOVE "${MANIFEST}")

if(NOT EXISTS "${CREATED}")
  return()
endif()
file(STRINGS "${CREATED}" created)
# A folder sorts after its parent, whose path its own begins with: in
# descending order the deepest go first. rmdir removes only an empty one.
list(SORT created ORDER DESCENDING)
set(kept "")
foreach(folder IN LISTS created)
  set(folder "$ENV{DESTDIR}${folder}")
  if(NOT IS_DIRECTORY "${folder}" OR IS_SYMLINK "${folder}")
    continue()
  endif()
  execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    message(STATUS "Removing ${folder}/")
  else()
    message(STATUS "Keeping ${folder}/, which holds more")
    string(LENGTH "$ENV{DESTDIR}" skip)
    string(SUBSTRING "${folder}" ${skip} -1 folder)
    list(APPEND kept "${folder}")
  endif()
endforeach()
if(kept)
  list(JOIN kept "\n" kept)
  file(WRITE "${CREATED}" "${kept}\n")
else()
  file(REMOVE "${CREATED}")
endif()
