// The AVX-512 layer of byte-vector operations that the digit-kernel flow is
// written over: 64-byte vectors, compares kept in mask registers, and BMI2's
// deposit and extract for `lasts`. Included after
// kernels/begin_avx512.hpp, inside the switch it opens, by the AVX-512
// kernel and by the tests that compare it operation by operation; the file
// then ends with kernels/end.hpp.
#pragma once

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)

struct Avx512 {
  using Vec = __m512i;
  using Mask = __mmask64;
  static constexpr std::size_t kWidth = 64;
  // Measured: called, the check cost the pass on mixed text 18 %, inlined 5 %.
  static constexpr bool kCheckInline = true;

  [[gnu::always_inline]] static Vec load(const void* bytes) { return _mm512_loadu_si512(bytes); }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) { _mm512_storeu_si512(bytes, v); }
  [[gnu::always_inline]] static Vec splat(int byte) {
    return _mm512_set1_epi8(static_cast<char>(byte));
  }
  [[gnu::always_inline]] static Vec table(const digit_kernel_tables::SlotTable& slots) {
    // The zero-masked form: the plain one starts from an undefined vector,
    // which GCC 12 warns of.
    return _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots.data())));
  }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return _mm512_shuffle_epi8(table, index);
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return _mm512_or_si512(a, b); }
  [[gnu::always_inline]] static Mask both(Mask a, Mask b) { return _kand_mask64(a, b); }
  [[gnu::always_inline]] static Mask either(Mask a, Mask b) { return _kor_mask64(a, b); }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return _mm512_add_epi8(a, b); }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return _mm512_sub_epi8(a, b); }
  [[gnu::always_inline]] static Mask equal(Vec a, Vec b) { return _mm512_cmpeq_epi8_mask(a, b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return _mm512_min_epu8(a, b); }
  [[gnu::always_inline]] static Vec halve(Vec v) {
    return _mm512_and_si512(_mm512_srli_epi16(v, 1), splat(0x7F));
  }
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) { return _mm512_movepi8_mask(v); }
  [[gnu::always_inline]] static Vec select(Mask m, Vec v) { return _mm512_maskz_mov_epi8(m, v); }
  [[gnu::always_inline]] static std::uint64_t bits(Mask m) { return _cvtmask64_u64(m); }
  [[gnu::always_inline]] static Mask expand(std::uint64_t bits) { return _cvtu64_mask64(bits); }
  // Fast on every processor with AVX-512's byte instructions.
  [[gnu::always_inline]] static std::uint64_t lasts(std::uint64_t digits, std::uint64_t events,
                                                    std::uint64_t ends) {
    return _pdep_u64(_pext_u64(ends, events) >> 1, events) & digits;
  }
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    return _mm512_add_epi64(sums, _mm512_sad_epu8(v, _mm512_setzero_si512()));
  }
  // The byte shift works within each quarter, and without VBMI no byte
  // permute crosses them: the quarter below is brought up beside each first,
  // by the zero-masked form, as in `table`.
  template <std::size_t kBack>
  [[gnu::always_inline]] static Vec moved_up(Vec before, Vec bytes) {
    return _mm512_alignr_epi8(bytes, _mm512_maskz_alignr_epi64(0xFF, bytes, before, 6), 16 - kBack);
  }
  [[gnu::always_inline]] static Vec high_half(Vec v) {
    return _mm512_and_si512(_mm512_srli_epi16(v, 4), splat(0x0F));
  }
  [[gnu::always_inline]] static Vec saturated_sub(Vec a, Vec b) { return _mm512_subs_epu8(a, b); }
  [[gnu::always_inline]] static Vec exclusive(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  [[gnu::always_inline]] static bool any(Vec v) { return _mm512_test_epi8_mask(v, v) != 0; }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    // Once a summary: through memory, which warns of nothing.
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, sums);
    return std::accumulate(std::begin(lanes), std::end(lanes), std::uint64_t{0});
  }
};

}  // namespace
