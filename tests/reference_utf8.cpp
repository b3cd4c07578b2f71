/*
 * Validates UTF-8 by decoding one sequence at a time: the lead byte gives the length, the
 * continuation bytes add six bits apiece, and the finished value is then judged. The first fault
 * ends the walk with false; empty input is valid.
 */
#include "reference_utf8.hpp"

#include <cstddef>

int shortest_utf8_length(std::uint32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  // Values above U+10FFFF also get 4, so the caller has to test that limit itself.
  if (code_point < 0x10000) return 3;
  return 4;
}

bool is_surrogate(std::uint32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// Decodes by the bit patterns alone, then checks the value: shortest form, not
// a surrogate, not above U+10FFFF.
bool reference_is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1FU;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0FU;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07U;
    } else {
      return false;
    }
    // Must come before the loop below, which reads length - 1 bytes past the lead.
    if (bytes.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3FU);
    }
    // C0 80 decodes to 0, whose shortest length is 1 and not 2, so it is refused.
    if (shortest_utf8_length(cp) != length || is_surrogate(cp) || cp > 0x10FFFF) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}
