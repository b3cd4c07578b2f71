// Strict UTF-8 validation.
#pragma once

#include <cstddef>
#include <string_view>

/// True when `bytes` is well-formed UTF-8 in the strict sense: shortest forms
/// only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no truncated
/// sequence, no stray continuation byte. NUL is an ordinary character.
bool is_valid_utf8(std::string_view bytes);

/// How many of the last bytes of `bytes` (0 to 3) begin a sequence that more
/// bytes could still complete into a valid character; 0 when the text ends
/// on a whole sequence or on bytes no continuation can mend.
std::size_t open_sequence_length(std::string_view bytes);

/// The place at or at most three bytes before `at` (an offset up to the size)
/// where no character of `bytes` is split: the first byte there is not a
/// continuation byte, or `at` is the end. Validating the two sides apart then
/// gives what validating the whole gives; where four continuation bytes stand
/// in a row, no such place exists, the text is invalid, and `at` is returned,
/// whose side beginning with a continuation byte is invalid too. It never
/// decreases as `at` grows, so pieces cut apart at rising offsets never overlap.
std::size_t character_start(std::string_view bytes, std::size_t at);
