// What a processor family's kernel list is made of: the summaries of the
// kernels the program can choose, and the portable part that every family's
// list ends with. Included by the list files and by the kernels' own files.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "kernels/choice.hpp"
#include "line_summary.hpp"

/// 64 offsets at a time in 16-byte vectors (x86-64 builds only).
LineSummary summary_ssse3(std::string_view text, std::size_t end);

/// 64 offsets at a time in 32-byte vectors (x86-64 builds only), with BMI2's
/// deposit and extract or without.
LineSummary summary_avx2_bmi2(std::string_view text, std::size_t end);
LineSummary summary_avx2(std::string_view text, std::size_t end);
/// Each 64-byte block's digits and line feeds packed into a stream of events
/// with AVX2 and BMI2's extract, whose lines' ends are found 32 events at a
/// time, validated as UTF-8 as it is read (x86-64 builds only).
LineSummary summary_avx2_events(std::string_view text, std::size_t end);
/// The same stream, its events packed by byte shuffles from a table, for
/// processors whose extract is slow (x86-64 builds only).
LineSummary summary_avx2_events_shuffle(std::string_view text, std::size_t end);

/// 64 offsets at a time in one 64-byte vector, with BMI2's deposit and
/// extract (x86-64 builds only).
LineSummary summary_avx512(std::string_view text, std::size_t end);

/// Each 64-byte block's digits and line feeds compressed into a stream of
/// events with AVX-512 VBMI2, whose lines' ends are found 64 events at a
/// time (x86-64 builds only).
LineSummary summary_avx512_vbmi2(std::string_view text, std::size_t end);

/// 64 offsets at a time in 16-byte vectors (AArch64 builds only).
LineSummary summary_neon(std::string_view text, std::size_t end);

/// 64 offsets at a time in the compilers' own 16-byte vectors, for the
/// build's baseline (every build), the last digits of lines from the masks'
/// bits reversed.
LineSummary summary_portable16(std::string_view text, std::size_t end);

/// The family's kernels that a faster one of the same instructions replaced
/// in `digit_kernels`: the program never chooses them, and the tests, the
/// fuzzers and the benchmarks hold the program's kernels to them.
std::span<const DigitKernel> replaced_digit_kernels();

namespace kernel_list {

/// True: for the kernels every processor of the family runs.
inline bool always() { return true; }

/// The end of every family's list: the kernel every processor runs, so that
/// the choice always finds one.
inline constexpr std::array<DigitKernel, 1> kPortable = {{
    {"portable16", always, summary_portable16},
}};

/// A family's own vector kernels, fastest first, followed by `kPortable`.
template <std::size_t kOwn>
constexpr std::array<DigitKernel, kOwn + kPortable.size()> with_portable(
    const std::array<DigitKernel, kOwn>& own) {
  std::array<DigitKernel, kOwn + kPortable.size()> all{};
  for (std::size_t i = 0; i < kOwn; ++i) all[i] = own[i];
  for (std::size_t i = 0; i < kPortable.size(); ++i) all[kOwn + i] = kPortable[i];
  return all;
}

}  // namespace kernel_list
