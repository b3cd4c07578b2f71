// Strict UTF-8 validation.
#pragma once

#include <string_view>

/// True when `bytes` is well-formed UTF-8 in the strict sense: shortest forms
/// only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no truncated
/// sequence, no stray continuation byte. NUL is an ordinary character.
bool is_valid_utf8(std::string_view bytes);
