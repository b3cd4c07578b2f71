// The NEON layer of byte-vector operations that the digit-kernel flow is
// written over, 16-byte vectors. Included after kernels/begin_neon.hpp,
// by the NEON kernel and by the tests that compare it operation by operation.
#pragma once

// Internal to each file that includes it, as the flow is: a copy compiled
// for one instruction set must not be the one another file calls.
namespace {  // NOLINT(cert-dcl59-cpp)

struct Neon {
  using Vec = uint8x16_t;
  static constexpr std::size_t kWidth = 16;

  [[gnu::always_inline]] static Vec load(const void* bytes) {
    return vld1q_u8(static_cast<const std::uint8_t*>(bytes));
  }
  [[gnu::always_inline]] static void store(void* bytes, Vec v) {
    vst1q_u8(static_cast<std::uint8_t*>(bytes), v);
  }
  [[gnu::always_inline]] static Vec splat(int byte) {
    return vdupq_n_u8(static_cast<std::uint8_t>(byte));
  }
  [[gnu::always_inline]] static Vec table(const digit_kernel_tables::SlotTable& slots) {
    return vld1q_u8(slots.data());
  }
  [[gnu::always_inline]] static Vec lookup(Vec table, Vec index) {
    return vqtbl1q_u8(table, index);
  }
  [[gnu::always_inline]] static Vec both(Vec a, Vec b) { return vandq_u8(a, b); }
  [[gnu::always_inline]] static Vec either(Vec a, Vec b) { return vorrq_u8(a, b); }
  [[gnu::always_inline]] static Vec add(Vec a, Vec b) { return vaddq_u8(a, b); }
  [[gnu::always_inline]] static Vec sub(Vec a, Vec b) { return vsubq_u8(a, b); }
  [[gnu::always_inline]] static Vec equal(Vec a, Vec b) { return vceqq_u8(a, b); }
  [[gnu::always_inline]] static Vec least(Vec a, Vec b) { return vminq_u8(a, b); }
  [[gnu::always_inline]] static Vec halve(Vec v) { return vshrq_n_u8(v, 1); }
  // NEON has no byte mask like SSE's movemask: each top bit is moved to its
  // byte's place in a half, and the bytes of each half added up.
  [[gnu::always_inline]] static std::uint64_t mask(Vec v) {
    static constexpr std::int8_t kPlaces[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const uint8x16_t bits = vshlq_u8(vshrq_n_u8(v, 7), vld1q_s8(kPlaces));
    return vaddv_u8(vget_low_u8(bits)) |
           (static_cast<std::uint64_t>(vaddv_u8(vget_high_u8(bits))) << 8);
  }
  [[gnu::always_inline]] static Vec reversed(Vec v) {
    const uint8x16_t halves = vrev64q_u8(v);
    return vextq_u8(halves, halves, 8);
  }
  [[gnu::always_inline]] static Vec expand(std::uint64_t bits) {
    static constexpr std::uint8_t kSelect[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(bits)),
                                          vdup_n_u8(static_cast<std::uint8_t>(bits >> 8)));
    return vtstq_u8(spread, vld1q_u8(kSelect));
  }
  [[gnu::always_inline]] static Vec add_sums(Vec sums, Vec v) {
    return vreinterpretq_u8_u64(
        vaddq_u64(vreinterpretq_u64_u8(sums), vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(v)))));
  }
  template <std::size_t kBack>
  [[gnu::always_inline]] static Vec moved_up(Vec before, Vec bytes) {
    return vextq_u8(before, bytes, 16 - kBack);
  }
  [[gnu::always_inline]] static Vec high_half(Vec v) { return vshrq_n_u8(v, 4); }
  [[gnu::always_inline]] static Vec saturated_sub(Vec a, Vec b) { return vqsubq_u8(a, b); }
  [[gnu::always_inline]] static Vec exclusive(Vec a, Vec b) { return veorq_u8(a, b); }
  [[gnu::always_inline]] static bool any(Vec v) { return vmaxvq_u8(v) != 0; }
  [[gnu::always_inline]] static std::uint64_t total(Vec sums) {
    return vaddvq_u64(vreinterpretq_u64_u8(sums));
  }
};

}  // namespace
