// What each operation of a digit-kernel layer gives on the same inputs, as
// plain bytes, so that two layers of one width can be compared operation by
// operation; the inputs, random and the edge values; what each operation
// should give, by literal loops; and `lasts` by a literal loop. Included
// before any instruction set's begin header, as every shared header is.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/tables.hpp"

template <std::size_t N>
using Bytes = std::array<std::uint8_t, N>;

/// The operands of one probe of a layer of `N`-byte vectors.
template <std::size_t N>
struct ProbeInput {
  Bytes<N> a{};
  Bytes<N> b{};
  Bytes<N> index{};  ///< 0 to 15, as the flow gives `lookup`
  digit_kernel_tables::SlotTable slots{};
  std::uint64_t bits = 0;  ///< for `expand`, high bits included
  std::uint8_t byte = 0;   ///< for `splat`
  /// Zeros but for at most one byte, for `any`, which may look at only
  /// some of them.
  Bytes<N> sparse{};
};

/// What each operation gave: the vectors stored as bytes, the masks and the
/// total as numbers.
template <std::size_t N>
struct ProbeOutput {
  Bytes<N> stored{};  ///< `a` loaded and stored again
  Bytes<N> splat{};
  Bytes<N> lookup{};  ///< `index` looked up in `slots`
  Bytes<N> both{};
  Bytes<N> either{};
  Bytes<N> add{};
  Bytes<N> sub{};
  Bytes<N> equal{};
  Bytes<N> select{};  ///< `b` where `a` equals it
  Bytes<N> least{};
  Bytes<N> halve{};     ///< of `a`
  Bytes<N> reversed{};  ///< `a` reversed
  Bytes<N> expand{};
  Bytes<N> add_sums{};    ///< `a`'s bytes added into the lanes of `b`
  Bytes<N> moved_up_1{};  ///< `b` moved up a place, `a`'s last below
  Bytes<N> moved_up_2{};
  Bytes<N> moved_up_3{};
  Bytes<N> high_half{};  ///< of `a`
  Bytes<N> saturated_sub{};
  Bytes<N> exclusive{};
  bool any = false;              ///< of `a`
  bool any_sparse = false;       ///< of `sparse`
  std::uint64_t mask = 0;        ///< of `a`
  std::uint64_t equal_bits = 0;  ///< of where `a` equals `b`
  /// False for a layer with `lasts`, which has no `reversed`.
  bool reversed_given = true;
  std::uint64_t total = 0;  ///< of `a` as lanes
};

/// Expects each operation of `got` to give what it gives in `want`, naming
/// the operation and the probe.
template <std::size_t N>
void expect_same_operations(const ProbeOutput<N>& got, const ProbeOutput<N>& want,
                            const std::string& probe) {
  struct Vector {
    const char* name;
    Bytes<N> ProbeOutput<N>::*member;
  };
  static constexpr Vector kVectors[] = {
      {"load and store", &ProbeOutput<N>::stored},
      {"splat", &ProbeOutput<N>::splat},
      {"lookup", &ProbeOutput<N>::lookup},
      {"both", &ProbeOutput<N>::both},
      {"either", &ProbeOutput<N>::either},
      {"add", &ProbeOutput<N>::add},
      {"sub", &ProbeOutput<N>::sub},
      {"equal", &ProbeOutput<N>::equal},
      {"select", &ProbeOutput<N>::select},
      {"least", &ProbeOutput<N>::least},
      {"halve", &ProbeOutput<N>::halve},
      {"reversed", &ProbeOutput<N>::reversed},
      {"expand", &ProbeOutput<N>::expand},
      {"add_sums", &ProbeOutput<N>::add_sums},
      {"moved_up<1>", &ProbeOutput<N>::moved_up_1},
      {"moved_up<2>", &ProbeOutput<N>::moved_up_2},
      {"moved_up<3>", &ProbeOutput<N>::moved_up_3},
      {"high_half", &ProbeOutput<N>::high_half},
      {"saturated_sub", &ProbeOutput<N>::saturated_sub},
      {"exclusive", &ProbeOutput<N>::exclusive},
  };
  for (const Vector& vector : kVectors) {
    if (vector.member == &ProbeOutput<N>::reversed &&
        !(got.reversed_given && want.reversed_given)) {
      continue;
    }
    EXPECT_EQ(got.*vector.member, want.*vector.member) << vector.name << ", " << probe;
  }
  EXPECT_EQ(got.mask, want.mask) << "mask, " << probe;
  EXPECT_EQ(got.equal_bits, want.equal_bits) << "bits of equal, " << probe;
  EXPECT_EQ(got.total, want.total) << "total, " << probe;
  EXPECT_EQ(got.any, want.any) << "any, " << probe;
  EXPECT_EQ(got.any_sparse, want.any_sparse) << "any of one byte, " << probe;
}

/// The portable layer's operations at each width, compiled for the baseline
/// in a file of their own, for the instruction sets' layers to be compared
/// with.
ProbeOutput<16> portable_operations(const ProbeInput<16>& in);
ProbeOutput<32> portable_operations(const ProbeInput<32>& in);
ProbeOutput<64> portable_operations(const ProbeInput<64>& in);

/// Probes of `N`-byte vectors: every pair of the edge bytes 0x00, 0x7F, 0x80
/// and 0xFF filling both operands, then random bytes half of which are edge
/// bytes; every index at every offset; every byte splatted; masks for
/// `expand` with the bits at and above the width set as well as clear.
template <std::size_t N>
std::vector<ProbeInput<N>> probe_inputs() {
  static constexpr std::uint8_t kEdges[] = {0x00, 0x7F, 0x80, 0xFF};
  std::mt19937_64 random(20261224);
  const auto random_byte = [&random] {
    const std::uint64_t pick = random();
    return (pick & 1) != 0 ? kEdges[(pick >> 1) % 4] : static_cast<std::uint8_t>(pick >> 8);
  };
  const std::uint64_t above_width = N == 64 ? 0 : ~std::uint64_t{0} << N;
  std::vector<ProbeInput<N>> inputs;
  for (std::size_t k = 0; k < 512; ++k) {
    ProbeInput<N> in;
    for (std::size_t j = 0; j < N; ++j) {
      in.a[j] = k < 16 ? kEdges[k / 4] : random_byte();
      in.b[j] = k < 16 ? kEdges[k % 4] : random_byte();
      in.index[j] = static_cast<std::uint8_t>(k < 16 ? (j + k) % 16 : random() % 16);
    }
    for (std::uint8_t& slot : in.slots) slot = random_byte();
    in.byte = static_cast<std::uint8_t>(k);
    // One byte of every value at every place, and every fourth probe none.
    if (k % 4 != 0) in.sparse[(k / 4) % N] = static_cast<std::uint8_t>(k | 1);
    const std::uint64_t bits = random();
    in.bits = k % 3 == 0 ? bits | above_width : k % 3 == 1 ? bits & ~above_width : bits;
    if (k == 16) in.bits = ~std::uint64_t{0};
    inputs.push_back(in);
  }
  return inputs;
}

/// The 64-bit lanes of `bytes`, in the machine's byte order, as the layers
/// hold their sums.
template <std::size_t N>
std::array<std::uint64_t, N / 8> lanes_of(const Bytes<N>& bytes) {
  std::array<std::uint64_t, N / 8> lanes{};
  std::memcpy(lanes.data(), bytes.data(), N);
  return lanes;
}

/// What each operation should give, a byte or a bit at a time.
template <std::size_t N>
ProbeOutput<N> literal_operations(const ProbeInput<N>& in) {
  ProbeOutput<N> out;
  out.stored = in.a;
  for (std::size_t j = 0; j < N; ++j) {
    const std::uint8_t a = in.a[j];
    const std::uint8_t b = in.b[j];
    out.splat[j] = in.byte;
    out.lookup[j] = in.slots[in.index[j]];
    out.both[j] = a & b;
    out.either[j] = a | b;
    out.add[j] = static_cast<std::uint8_t>(a + b);
    out.sub[j] = static_cast<std::uint8_t>(a - b);
    out.equal[j] = a == b ? 0xFF : 0;
    out.select[j] = a == b ? b : 0;
    out.equal_bits |= static_cast<std::uint64_t>(a == b) << j;
    out.least[j] = a < b ? a : b;
    out.halve[j] = a >> 1;
    out.reversed[j] = in.a[N - 1 - j];
    out.expand[j] = ((in.bits >> j) & 1) != 0 ? 0xFF : 0;
    out.mask |= static_cast<std::uint64_t>(a >> 7) << j;
    out.moved_up_1[j] = j >= 1 ? in.b[j - 1] : in.a[N - 1 + j];
    out.moved_up_2[j] = j >= 2 ? in.b[j - 2] : in.a[N - 2 + j];
    out.moved_up_3[j] = j >= 3 ? in.b[j - 3] : in.a[N - 3 + j];
    out.high_half[j] = a >> 4;
    out.saturated_sub[j] = a > b ? static_cast<std::uint8_t>(a - b) : 0;
    out.exclusive[j] = a ^ b;
    out.any = out.any || a != 0;
    out.any_sparse = out.any_sparse || in.sparse[j] != 0;
  }
  std::array<std::uint64_t, N / 8> sums = lanes_of(in.b);
  for (std::size_t j = 0; j < N; ++j) sums[j / 8] += in.a[j];
  std::memcpy(out.add_sums.data(), sums.data(), N);
  for (const std::uint64_t lane : lanes_of(in.a)) out.total += lane;
  return out;
}

/// The digits whose next event, the lowest event above them, is one of
/// `ends`: bit by bit.
inline std::uint64_t literal_lasts(std::uint64_t digits, std::uint64_t events, std::uint64_t ends) {
  std::uint64_t lasts = 0;
  for (int j = 0; j < 64; ++j) {
    if (((digits >> j) & 1) == 0) continue;
    for (int k = j + 1; k < 64; ++k) {
      if (((events >> k) & 1) == 0) continue;
      lasts |= ((ends >> k) & 1) << j;
      break;
    }
  }
  return lasts;
}

/// The masks `lasts` is given: events, digits among them (the flow's digits
/// are events) and ends, mostly among them too, as the flow's line feeds
/// are; sparse and dense, with the lowest and highest bits among them.
struct LastsInput {
  std::uint64_t digits;
  std::uint64_t events;
  std::uint64_t ends;
};

inline std::vector<LastsInput> lasts_inputs() {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  std::vector<LastsInput> inputs = {
      {0, 0, 0},
      {kAll, kAll, 0},
      {0x5555555555555555ULL, kAll, 0xAAAAAAAAAAAAAAAAULL},
      {1, 1 | kTop, kTop},
      {kTop >> 1, kTop | (kTop >> 1) | 1, kTop | 1},
      {0, kAll, kAll},
  };
  std::mt19937_64 random(7);
  for (int k = 0; k < 4000; ++k) {
    // Sparse to dense: an AND of up to three random words, or an OR of two.
    const std::uint64_t events = k % 4 == 0   ? random() | random()
                                 : k % 4 == 1 ? random()
                                 : k % 4 == 2 ? random() & random()
                                              : random() & random() & random();
    const std::uint64_t digits = events & random();
    const std::uint64_t ends = k % 3 == 0   ? random()
                               : k % 3 == 1 ? events & ~digits
                                            : events & random();
    inputs.push_back({digits, events, ends});
  }
  return inputs;
}
