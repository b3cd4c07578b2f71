#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// Bytes of the sequence that begins with `lead`, with the bounds for its second
// byte, which is where overlong forms, surrogates and values above U+10FFFF
// show. Zero length marks a byte that can never begin a sequence.
struct Lead {
  unsigned length;
  unsigned char second_min;
  unsigned char second_max;
};

constexpr Lead classify_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Text is mostly ASCII: skip it sixteen bytes at a time.
    while (i + 16 <= size) {
      std::uint64_t low = 0;
      std::uint64_t high = 0;
      std::memcpy(&low, data + i, 8);
      std::memcpy(&high, data + i + 8, 8);
      if (((low | high) & kHighBits) != 0) break;
      i += 16;
    }
    if (i >= size) break;
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Lead kind = classify_lead(lead);
    if (kind.length == 0 || size - i < kind.length) return false;
    const unsigned char second = data[i + 1];
    if (second < kind.second_min || second > kind.second_max) return false;
    for (unsigned k = 2; k < kind.length; ++k) {
      if (!is_continuation(data[i + k])) return false;
    }
    i += kind.length;
  }
  return true;
}

std::size_t open_sequence_length(std::string_view bytes) {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const unsigned char byte = data[bytes.size() - back];
    if (is_continuation(byte)) continue;
    const Lead kind = classify_lead(byte);
    // A byte that leads nothing, or a sequence already whole, waits for nothing.
    if (kind.length <= back) return 0;
    // The second byte alone tells overlong forms, surrogates and values past
    // U+10FFFF; any further byte only has to be a continuation, checked above.
    if (back >= 2) {
      const unsigned char second = data[bytes.size() - back + 1];
      if (second < kind.second_min || second > kind.second_max) return 0;
    }
    return back;
  }
  return 0;
}

std::size_t character_start(std::string_view bytes, std::size_t at) {
  for (std::size_t back = 0; back <= 3 && back <= at; ++back) {
    const std::size_t place = at - back;
    if (place >= bytes.size() || !is_continuation(static_cast<unsigned char>(bytes[place]))) {
      return place;
    }
  }
  return at;
}
