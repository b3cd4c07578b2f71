// The AVX2 layer of byte-vector operations that the digit-kernel flow is
// written over, 32-byte vectors. Included after kernels/begin_avx2.hpp,
// inside the switch it opens, by the AVX2 kernel and by the tests that
// compare it operation by operation; the file then ends with
// kernels/end.hpp.
#pragma once

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)

// With `kDeposit`, the last digits of lines come from BMI2's deposit and
// extract; without, from the block read backwards.
template <bool kDeposit>
struct Avx2 {
  using Vec = __m256i;
  static constexpr std::size_t kWidth = 32;

  [[gnu::always_inline]] static Vec load(const void* bytes) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(bytes));
  }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) {
    _mm256_storeu_si256(static_cast<__m256i*>(bytes), v);
  }
  [[gnu::always_inline]] static Vec splat(int byte) {
    return _mm256_set1_epi8(static_cast<char>(byte));
  }
  [[gnu::always_inline]] static Vec table(const digit_kernel_tables::SlotTable& slots) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots.data())));
  }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return _mm256_shuffle_epi8(table, index);
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
  [[gnu::always_inline]] static Vec halve(Vec v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 1), splat(0x7F));
  }
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
  // BMI2's extract and deposit, fast on the processors this kernel is picked
  // for: which events are ends, packed down; the events just before them
  // marked; unpacked to their places.
  [[gnu::always_inline]] static std::uint64_t lasts(std::uint64_t digits, std::uint64_t events,
                                                    std::uint64_t ends) requires kDeposit {
    return _pdep_u64(_pext_u64(ends, events) >> 1, events) & digits;
  }
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    const __m256i within_lanes = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
                            11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    return _mm256_permute4x64_epi64(within_lanes, 0x4E);
  }
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(bits))),
                            _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                             2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
  }
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    return _mm256_add_epi64(sums, _mm256_sad_epu8(v, _mm256_setzero_si256()));
  }
  // The byte shift works within each half: the half below is brought up
  // beside each first.
  template <std::size_t kBack>
  [[gnu::always_inline]] static Vec moved_up(Vec before, Vec bytes) {
    return _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(before, bytes, 0x21), 16 - kBack);
  }
  [[gnu::always_inline]] static Vec high_half(Vec v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x0F));
  }
  [[gnu::always_inline]] static Vec saturated_sub(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
  [[gnu::always_inline]] static Vec exclusive(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  [[gnu::always_inline]] static bool any(Vec v) { return _mm256_testz_si256(v, v) == 0; }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  }
};

}  // namespace
