# The compiler of the fuzz build: clang with libFuzzer. The one place that
# names its version; .ci/run reads it from here to install the same one.
set(DIGIT_TOTAL_CLANG_VERSION 14)
set(CMAKE_CXX_COMPILER clang++-${DIGIT_TOTAL_CLANG_VERSION})
