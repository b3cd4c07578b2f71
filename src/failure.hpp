// The one way this program ends when something goes wrong.
#pragma once

#include <string>
#include <string_view>

/// Exit status of every failed run.
inline constexpr int kFailureStatus = 101;

/// Writes `message` and a line feed to standard error and ends the process with
/// status 101 at once; nothing is flushed to standard output. Safe in a signal
/// handler and from any thread: only the first caller writes.
[[noreturn]] void fail(std::string_view message);

/// The system's text for `error_number`, followed by the number itself, as in
/// "No such file or directory (os error 2)".
std::string describe_os_error(int error_number);
