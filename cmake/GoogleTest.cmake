# GoogleTest for the test suite: an installed one, else the sources Debian
# ships in the googletest package, else none. Sets DIGIT_TOTAL_HAVE_GOOGLETEST.
set(DIGIT_TOTAL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built when no installed GoogleTest is found")

set(DIGIT_TOTAL_HAVE_GOOGLETEST OFF)
find_package(GTest QUIET)
if(GTest_FOUND AND TARGET GTest::gmock)
  set(DIGIT_TOTAL_HAVE_GOOGLETEST ON)
elseif(EXISTS ${DIGIT_TOTAL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(STATUS "Building GoogleTest from ${DIGIT_TOTAL_GOOGLETEST_SOURCE}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${DIGIT_TOTAL_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  # Their warnings are theirs to fix, not this build's.
  foreach(library gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
  # Newer sources name their targets GTest::... themselves.
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
  set(DIGIT_TOTAL_HAVE_GOOGLETEST ON)
endif()

if(NOT DIGIT_TOTAL_HAVE_GOOGLETEST)
  string(CONCAT advice "GoogleTest not found: install the Debian packages libgtest-dev and "
                "libgmock-dev, or googletest for its sources (or configure with the release "
                "preset, which builds the program alone)")
  if(DIGIT_TOTAL_TESTS STREQUAL "AUTO")
    message(STATUS "${advice}; the tests are not built")
    digit_total_tests_not_built("${advice}")
  else()
    message(FATAL_ERROR "${advice}")
  endif()
endif()
