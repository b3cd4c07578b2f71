// The layer of byte-vector operations in the compilers' own vector types, 16
// bytes wide, and of 32 or 64 bytes as arrays of those: GCC and clang lower
// each to the instructions the build's baseline has, on any processor and in
// either byte order. Included
// after kernels/begin_portable.hpp by the portable kernels, and by the
// tests of the layers in files compiled for the baseline.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernels/tables.hpp"

// Internal to each file that includes it, as the flow is: a file compiled for
// another instruction set must not lend its copy to this one.
namespace {  // NOLINT(cert-dcl59-cpp)

/// The bits of `from` as a `To`: std::bit_cast, but inlined in builds that
/// inline nothing else, where the portable kernels would otherwise call it
/// for every operation.
template <typename To, typename From>
[[gnu::always_inline]] inline To as(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, from);
}

/// Reverses the order of the 64 bits: the highest becomes the lowest.
[[gnu::always_inline]] inline std::uint64_t reversed_bits(std::uint64_t bits) {
  bits = __builtin_bswap64(bits);
  bits = ((bits >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((bits & 0x0F0F0F0F0F0F0F0FULL) << 4);
  bits = ((bits >> 2) & 0x3333333333333333ULL) | ((bits & 0x3333333333333333ULL) << 2);
  return ((bits >> 1) & 0x5555555555555555ULL) | ((bits & 0x5555555555555555ULL) << 1);
}

/// The compilers' vector types of 16 bytes, as bytes, 32-bit words and 64-bit
/// lanes: lane i holds bytes 8i to 8i + 7, in the machine's byte order.
struct VectorTypes {
  typedef std::uint8_t Bytes __attribute__((vector_size(16)));   // NOLINT(modernize-use-using)
  typedef std::uint64_t Lanes __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)
  typedef std::uint32_t Words __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)
};

/// The flow's layer over `kBytes`-byte vectors (16, 32 or 64). With `kLasts`
/// it gives `lasts`, from the masks' bits reversed; without, the flow reads
/// each block backwards as well. The wider ones are arrays of 16-byte
/// vectors, each operation one per part.
template <std::size_t kBytes, bool kLasts>
struct Portable;

template <bool kLasts>
struct Portable<16, kLasts> {
  using Vec = VectorTypes::Bytes;
  using Lanes = VectorTypes::Lanes;
  using Words = VectorTypes::Words;
  static constexpr std::size_t kWidth = 16;
  static constexpr std::size_t kLanes = 2;
  static constexpr bool kLittle = std::endian::native == std::endian::little;

  [[gnu::always_inline]] static Vec load(const void* bytes) {
    Vec v;
    std::memcpy(&v, bytes, kWidth);
    return v;
  }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) { std::memcpy(bytes, &v, kWidth); }
  [[gnu::always_inline]] static Vec splat(int byte) {
    return Vec{} + static_cast<std::uint8_t>(byte);
  }
  [[gnu::always_inline]] static Vec table(const digit_kernel_tables::SlotTable& slots) {
    static_assert(sizeof slots == kWidth);
    return load(slots.data());
  }
  // Each of the 16 slots is picked where the index equals it. Neither
  // compiler has a variable byte permute for every baseline (GCC's falls back
  // to a byte at a time where the processor has none, clang has none); the
  // compares are the same for every table looked up with one index, and with
  // the slots spelt out the flow's constant tables become constant splats.
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return picked_by(table, index, std::make_index_sequence<digit_kernel_tables::kSlots>());
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return a & b; }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return a | b; }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return a + b; }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return a - b; }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) { return as<Vec>(a == b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return b ^ ((a ^ b) & as<Vec>(a < b)); }
  [[gnu::always_inline]] static Vec halve(Vec v) { return v >> 1; }
  // Each byte's top bit, moved to the bottom of its byte, is gathered by one
  // multiplication per lane into the lane's top byte: the factor shifts each
  // byte's bit by a different amount, so no two products meet and nothing
  // carries. Which byte of the lane comes first depends on the byte order.
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    constexpr std::uint64_t kGather = kLittle ? 0x0102040810204080ULL : 0x8040201008040201ULL;
    const Lanes gathered = as<Lanes>(v >> 7) * kGather;
    return (gathered[0] >> 56) | ((gathered[1] >> 56) << 8);
  }
  // The 32-bit words in the opposite order, then the bytes of each swapped
  // as a value's are, which reverses them in memory in either byte order:
  // each step one that every baseline has.
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    const auto words = as<Words>(v);
    Words back = __builtin_shufflevector(words, words, 3, 2, 1, 0);
    back = (back >> 16) | (back << 16);
    back = ((back >> 8) & 0x00FF00FFU) | ((back & 0x00FF00FFU) << 8);
    return as<Vec>(back);
  }
  // Each lane gets its eight bits in every byte, and byte k keeps bit k.
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    constexpr std::uint64_t kSelect = kLittle ? 0x8040201008040201ULL : 0x0102040810204080ULL;
    const Lanes spread = {(bits & 0xFF) * 0x0101010101010101ULL,
                          ((bits >> 8) & 0xFF) * 0x0101010101010101ULL};
    const Vec select = as<Vec>(Lanes{} + kSelect);
    return equal(as<Vec>(spread) & select, select);
  }
  // A lane's bytes summed in halves of ever wider fields; the sum of a
  // lane's bytes is the same in either byte order.
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    auto x = as<Lanes>(v);
    x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL);
    x = (x & 0x0000FFFF0000FFFFULL) + ((x >> 16) & 0x0000FFFF0000FFFFULL);
    x = (x & 0x00000000FFFFFFFFULL) + (x >> 32);
    return as<Vec>(as<Lanes>(sums) + x);
  }
  // A byte vector's elements are in memory's order on either byte order, so
  // the shuffle of the two side by side is the same on both.
  template <std::size_t kBack>
  [[gnu::always_inline]] static Vec moved_up(Vec before, Vec bytes) {
    return moved_up_by<kBack>(before, bytes, std::make_index_sequence<kWidth>());
  }
  [[gnu::always_inline]] static Vec high_half(Vec v) { return v >> 4; }
  [[gnu::always_inline]] static Vec saturated_sub(Vec a, Vec b) {
    return (a - b) & as<Vec>(a >= b);
  }
  [[gnu::always_inline]] static Vec exclusive(Vec a, Vec b) { return a ^ b; }
  [[gnu::always_inline]] static bool any(Vec v) {
    const auto lanes = as<Lanes>(v);
    return (lanes[0] | lanes[1]) != 0;
  }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    const auto lanes = as<Lanes>(sums);
    return lanes[0] + lanes[1];
  }
  // Read with the bits reversed, the event before each end is the first
  // event after it, which the borrow the flow uses for first digits finds: a
  // borrow from just past each end runs up to the next event and stops
  // there, and as every end counted is an event, it stops before the next
  // end's borrow begins.
  [[gnu::always_inline]] static std::uint64_t lasts(std::uint64_t digits, std::uint64_t events,
                                                    std::uint64_t ends) requires kLasts {
    const std::uint64_t events_back = reversed_bits(events);
    const std::uint64_t starts_back = reversed_bits(ends & events) << 1;
    return reversed_bits(events_back & ~(events_back - starts_back)) & digits;
  }

 private:
  template <std::size_t kBack, std::size_t... kByte>
  [[gnu::always_inline]] static Vec moved_up_by(Vec before, Vec bytes,
                                                std::index_sequence<kByte...> /*unused*/) {
    return __builtin_shufflevector(before, bytes, (kByte + kWidth - kBack)...);
  }

  template <std::size_t... kSlot>
  [[gnu::always_inline]] static Vec picked_by(Vec table, Vec index,
                                              std::index_sequence<kSlot...> /*unused*/) {
    return ((equal(index, splat(kSlot)) & splat(table[kSlot])) | ...);
  }
};

// As whole vectors of their width, GCC split each operation into halves again
// and again where the baseline has no registers that wide, and took minutes
// to compile the kernels; as arrays of the 16-byte vectors that every
// baseline has, each operation is the 16-byte one per part, which the
// compilers schedule as they do any independent steps.
template <std::size_t kBytes, bool kLasts>
struct Portable {
  static_assert(kBytes == 32 || kBytes == 64);
  using Part = Portable<16, kLasts>;
  static constexpr std::size_t kParts = kBytes / Part::kWidth;
  /// The bytes in memory's order: part i holds bytes 16i to 16i + 15.
  struct Vec {
    typename Part::Vec part[kParts];
  };
  static constexpr std::size_t kWidth = kBytes;

  [[gnu::always_inline]] static Vec load(const void* bytes) {
    Vec v{};
    for (std::size_t i = 0; i < kParts; ++i) {
      v.part[i] = Part::load(static_cast<const char*>(bytes) + i * Part::kWidth);
    }
    return v;
  }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) {
    for (std::size_t i = 0; i < kParts; ++i) {
      Part::store(static_cast<char*>(bytes) + i * Part::kWidth, v.part[i]);
    }
  }
  [[gnu::always_inline]] static Vec splat(int byte) {
    Vec v{};
    for (std::size_t i = 0; i < kParts; ++i) v.part[i] = Part::splat(byte);
    return v;
  }
  [[gnu::always_inline]] static Vec table(const digit_kernel_tables::SlotTable& slots) {
    Vec v{};
    for (std::size_t i = 0; i < kParts; ++i) v.part[i] = Part::table(slots);
    return v;
  }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i)
      out.part[i] = Part::lookup(table.part[i], index.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::both(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::either(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::add(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::sub(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::equal(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::least(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec halve(Vec v) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::halve(v.part[i]);
    return out;
  }
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kParts; ++i) bits |= Part::mask(v.part[i]) << (i * Part::kWidth);
    return bits;
  }
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    Vec back{};
    for (std::size_t i = 0; i < kParts; ++i) back.part[i] = Part::reversed(v.part[kParts - 1 - i]);
    return back;
  }
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    Vec v{};
    for (std::size_t i = 0; i < kParts; ++i) v.part[i] = Part::expand(bits >> (i * Part::kWidth));
    return v;
  }
  // Each part keeps its own lanes' sums: only the total adds them up.
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::add_sums(sums.part[i], v.part[i]);
    return out;
  }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kParts; ++i) sum += Part::total(sums.part[i]);
    return sum;
  }
  // Each part's bytes below it come from the part before, the first's from
  // `before`'s last.
  template <std::size_t kBack>
  [[gnu::always_inline]] static Vec moved_up(Vec before, Vec bytes) {
    Vec out{};
    out.part[0] = Part::template moved_up<kBack>(before.part[kParts - 1], bytes.part[0]);
    for (std::size_t i = 1; i < kParts; ++i) {
      out.part[i] = Part::template moved_up<kBack>(bytes.part[i - 1], bytes.part[i]);
    }
    return out;
  }
  [[gnu::always_inline]] static Vec high_half(Vec v) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::high_half(v.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec saturated_sub(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i)
      out.part[i] = Part::saturated_sub(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Vec exclusive(Vec a, Vec b) {
    Vec out{};
    for (std::size_t i = 0; i < kParts; ++i) out.part[i] = Part::exclusive(a.part[i], b.part[i]);
    return out;
  }
  [[gnu::always_inline]] static bool any(Vec v) {
    typename Part::Vec all = v.part[0];
    for (std::size_t i = 1; i < kParts; ++i) all = Part::either(all, v.part[i]);
    return Part::any(all);
  }
  [[gnu::always_inline]] static std::uint64_t lasts(std::uint64_t digits, std::uint64_t events,
                                                    std::uint64_t ends) requires kLasts {
    return Part::lasts(digits, events, ends);
  }
};

}  // namespace
