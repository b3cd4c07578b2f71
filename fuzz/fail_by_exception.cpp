/*
 * Failures unwind as exceptions owning their message; system errors read as bare numbers.
 */
#include "failure.hpp"
#include "fuzz_failure.hpp"

void fail(std::string_view message) { throw FailureStop{std::string(message)}; }

std::string describe_os_error(int error_number) {
  return "os error " + std::to_string(error_number);
}
