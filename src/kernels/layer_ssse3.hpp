// The SSSE3 layer of byte-vector operations that the digit-kernel flow is
// written over, 16-byte vectors. Included after kernels/begin_ssse3.hpp,
// inside the switch it opens, by the SSSE3 kernel and by the tests that
// compare it operation by operation; the file then ends with
// kernels/end.hpp.
#pragma once

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)

struct Ssse3 {
  using Vec = __m128i;
  static constexpr std::size_t kWidth = 16;

  [[gnu::always_inline]] static Vec load(const void* bytes) {
    return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
  }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) {
    _mm_storeu_si128(static_cast<__m128i*>(bytes), v);
  }
  [[gnu::always_inline]] static Vec splat(int byte) {
    return _mm_set1_epi8(static_cast<char>(byte));
  }
  [[gnu::always_inline]] static Vec table(const digit_kernel_tables::SlotTable& slots) {
    return load(slots.data());
  }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return _mm_shuffle_epi8(table, index);
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return _mm_min_epu8(a, b); }
  [[gnu::always_inline]] static Vec halve(Vec v) {
    return _mm_and_si128(_mm_srli_epi16(v, 1), splat(0x7F));
  }
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    return static_cast<unsigned>(_mm_movemask_epi8(v));
  }
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  }
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    const __m128i spread =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits & 0xFFFF)),
                         _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
  }
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    return _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  template <std::size_t kBack>
  [[gnu::always_inline]] static Vec moved_up(Vec before, Vec bytes) {
    return _mm_alignr_epi8(bytes, before, 16 - kBack);
  }
  [[gnu::always_inline]] static Vec high_half(Vec v) {
    return _mm_and_si128(_mm_srli_epi16(v, 4), splat(0x0F));
  }
  [[gnu::always_inline]] static Vec saturated_sub(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
  [[gnu::always_inline]] static Vec exclusive(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  // SSSE3 has no test of a whole register: where every byte equals zero,
  // every bit of the compare's mask is set.
  [[gnu::always_inline]] static bool any(Vec v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
  }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
};

}  // namespace
