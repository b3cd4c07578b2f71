# The hardening a distribution expects of a program, as far as the compiler
# and the linker have it.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Position-independent code may otherwise not inline a function of its own
# library, in case a shared library replaces it: nothing here is shared.
check_cxx_compiler_flag(-fno-semantic-interposition DIGIT_TOTAL_HAS_NO_INTERPOSITION)
if(DIGIT_TOTAL_HAS_NO_INTERPOSITION)
  add_compile_options(-fno-semantic-interposition)
endif()

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "DIGIT_TOTAL_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()

# Fortified library calls need the optimiser; an unoptimised build would only
# warn about it. A level of the caller's that reaches the compiler (in
# CMAKE_CXX_FLAGS, from CXXFLAGS, or in CPPFLAGS, which the build passes on)
# is kept instead.
if(NOT "${CMAKE_CXX_FLAGS} ${DIGIT_TOTAL_CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" DIGIT_TOTAL_HAS_RELRO_NOW)
if(DIGIT_TOTAL_HAS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
