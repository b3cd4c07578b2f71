# Run by the install before it writes anything. Adds to RECORD each folder of
# FOLDERS (a relative one under the install prefix) that does not exist yet
# under DESTDIR, and each missing one above it, so that uninstall removes the
# folders this install made and no other. They are listed as the manifest
# lists files, without DESTDIR, which uninstall puts in front of both. Those
# that earlier installs recorded and uninstall has not removed stay listed.
set(created "")
if(EXISTS "${RECORD}")
  file(STRINGS "${RECORD}" created)
endif()
foreach(folder IN LISTS FOLDERS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  cmake_path(NORMAL_PATH folder)
  string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
  while(NOT EXISTS "$ENV{DESTDIR}${folder}" AND NOT IS_SYMLINK "$ENV{DESTDIR}${folder}")
    list(APPEND created "${folder}")
    cmake_path(GET folder PARENT_PATH parent)
    if(parent STREQUAL folder)
      break()
    endif()
    set(folder "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" created)
file(WRITE "${RECORD}" "${created}\n")
