// The UTF-8 validator against a decoder that checks one code point at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_check.hpp"
#include "reference_utf8.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's buffer is already of exact size, so the address sanitizer
  // sees any read past its end.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(is_valid_utf8(bytes) == reference_is_valid_utf8(bytes));
  return 0;
}
