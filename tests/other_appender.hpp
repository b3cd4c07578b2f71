// What another appender to the program's standard output writes, in the
// preloaded libraries that stand for one and in the tests that look for it.
#pragma once

#include <string_view>

/// The other appender's line: 16 bytes, as long as the total line of a total
/// of two digits.
inline constexpr std::string_view kOtherAppendersLine = "other appender.\n";

/// Appends the other appender's line to the file of `fd` through a
/// description of its own, as another process would; false if it could not.
bool append_as_another_writer(int fd);
