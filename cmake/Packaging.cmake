# What is installed, and the source tarball. The Debian package is built from
# debian/ with dpkg-buildpackage, which installs through this build too.
include(GNUInstallDirs)

find_program(DIGIT_TOTAL_GZIP gzip REQUIRED)
# -n keeps the name and time out of the header, so the bytes depend only on
# the text.
function(digit_total_gzip input output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${DIGIT_TOTAL_GZIP} -9n -c ${input} > ${output}
                     DEPENDS ${input} VERBATIM)
endfunction()

# The manual names the tracker's address where one is set, and otherwise
# says where to look without inventing one. roff reads a plain "-" as a
# hyphen, which would not paste back into an address.
if(DIGIT_TOTAL_BUG_TRACKER STREQUAL "")
  set(DIGIT_TOTAL_BUG_TRACKER_ROFF "the issue tracker of the project this copy came from,")
else()
  string(REPLACE "\\" "\\e" tracker "${DIGIT_TOTAL_BUG_TRACKER}")
  string(REPLACE "-" "\\-" tracker "${tracker}")
  set(DIGIT_TOTAL_BUG_TRACKER_ROFF "the project's issue tracker,\n.IR \"${tracker}\" ,")
endif()
configure_file(man/digit-total.1.in ${PROJECT_BINARY_DIR}/digit-total.1 @ONLY)
digit_total_gzip(${PROJECT_BINARY_DIR}/digit-total.1 ${PROJECT_BINARY_DIR}/digit-total.1.gz)

# The changelog names the version too; the two must not drift apart.
file(STRINGS debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^digit-total \\(([^)]+)\\)" OR
   NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog begins with '${changelog_head}', "
                      "not version ${PROJECT_VERSION} of project()")
endif()
digit_total_gzip(${PROJECT_SOURCE_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
# The date of the last entry: the source tarball's time stamp when there is no git.
file(STRINGS debian/changelog changelog_dates REGEX "^ -- .*>  ")
list(GET changelog_dates 0 changelog_date)
string(REGEX REPLACE "^ -- .*>  " "" DIGIT_TOTAL_CHANGELOG_DATE "${changelog_date}")

# debian/copyright holds the licence in the machine-readable form Debian
# reads: its text, without the title and copyright lines, indented, with "."
# for empty lines. It must say what LICENSE says.
file(READ LICENSE license)
string(FIND "${license}" "Permission is hereby granted" license_start)
string(SUBSTRING "${license}" ${license_start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
file(READ debian/copyright copyright)
string(FIND "${copyright}" "License: Expat\n ${license}\n" license_in_copyright)
if(license_in_copyright EQUAL -1)
  message(FATAL_ERROR "debian/copyright does not carry the text of LICENSE")
endif()

add_custom_target(digit_total_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/digit-total.1.gz
                                               ${PROJECT_BINARY_DIR}/changelog.gz)

# Before anything is written: which of the install's folders it makes, for
# uninstall to take away again.
set(DIGIT_TOTAL_CREATED_FOLDERS ${PROJECT_BINARY_DIR}/install_created_folders.txt)
install(CODE "set(RECORD [[${DIGIT_TOTAL_CREATED_FOLDERS}]])
set(FOLDERS [[${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}]])")
install(SCRIPT cmake/RecordCreatedFolders.cmake)
install(TARGETS digit-total RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/digit-total.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --build <dir> --target uninstall` removes what the last install from
# this tree wrote, as its manifest lists it, and the folders installs made,
# once they are empty.
add_custom_target(uninstall
                  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
                          -DCREATED=${DIGIT_TOTAL_CREATED_FOLDERS}
                          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
                  VERBATIM)

set(CPACK_PACKAGE_NAME digit-total)
set(CPACK_PACKAGE_VENDOR "the digit-total authors")
set(CPACK_PACKAGE_CONTACT ${DIGIT_TOTAL_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sum of the first and last digit of every line of a file")
# `package` makes a plain tarball of an install; the Debian package comes
# from debian/, one way only.
set(CPACK_GENERATOR TGZ)
# `cmake --build <dir> --target package_source`: the source tarball.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
# Without git the tree is packed less these. The patterns are written into
# CPack's configuration file as they stand, so each backslash of a regular
# expression is written twice over.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build/" "/build-[^/]*/"
                              "/obj-[^/]*/" "\\\\.deb$" "\\\\.tar\\\\.[a-zA-Z]+$")
# Package time from the last commit rather than the clock, unless the caller
# sets it: two builds of one commit give the same package.
configure_file(cmake/cpack-project-config.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
