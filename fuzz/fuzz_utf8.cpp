// The UTF-8 validator against a decoder that checks one code point at a time,
// and so every kernel that validates the bytes as it reads them, on them
// whole and on their first part with the rest read on into.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_check.hpp"
#include "kernels/choice.hpp"
#include "kernels/test_only.hpp"
#include "reference_utf8.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's buffer is already of exact size, so the address sanitizer
  // sees any read past its end.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = reference_is_valid_utf8(bytes);
  FUZZ_CHECK(is_valid_utf8(bytes) == valid);
  // The cut from the first byte, so that the fuzzer steers it too.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const bool first_part_valid = reference_is_valid_utf8(bytes.substr(0, cut));
  for (const DigitKernel& kernel : every_digit_kernel()) {
    if (!kernel.supported()) continue;
    const LineSummary whole = kernel.summary(bytes, size);
    if (!whole.validated) continue;
    FUZZ_CHECK(whole.valid == valid);
    const LineSummary first_part = kernel.summary(bytes, cut);
    FUZZ_CHECK(first_part.validated && first_part.valid == first_part_valid);
  }
  return 0;
}
