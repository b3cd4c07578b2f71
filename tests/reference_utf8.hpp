// UTF-8 validity decided the slow, obvious way, one code point at a time: the
// yardstick the fast validator is compared with.
#pragma once

#include <cstdint>
#include <string_view>

/// Bytes in the shortest UTF-8 form of `code_point` (1 to 4).
int shortest_utf8_length(std::uint32_t code_point);

/// True for U+D800..U+DFFF, which UTF-8 may not encode.
bool is_surrogate(std::uint32_t code_point);

/// True when `bytes` decodes as a sequence of shortest-form scalar values.
bool reference_is_valid_utf8(std::string_view bytes);
