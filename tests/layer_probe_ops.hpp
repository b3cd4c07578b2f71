// Runs every operation of a layer on one probe's inputs. Included after an
// instruction set's begin header, so that it is compiled for that set as the
// layer is, or in a file of the baseline for the portable layer; and after
// layer_probe.hpp, which brings every shared header in first.
#pragma once

#include "kernels/flow.hpp"
#include "layer_probe.hpp"

template <typename L>
ProbeOutput<L::kWidth> probe_layer(const ProbeInput<L::kWidth>& in) {
  ProbeOutput<L::kWidth> out;
  const typename L::Vec a = L::load(in.a.data());
  const typename L::Vec b = L::load(in.b.data());
  L::store(out.stored.data(), a);
  L::store(out.splat.data(), L::splat(in.byte));
  L::store(out.lookup.data(), L::lookup(L::table(in.slots), L::load(in.index.data())));
  L::store(out.both.data(), L::both(a, b));
  L::store(out.either.data(), L::either(a, b));
  L::store(out.add.data(), L::add(a, b));
  L::store(out.sub.data(), L::sub(a, b));
  // A mask is shown as the bytes it selects from all ones, whichever type
  // the layer keeps it in.
  const typename L::Vec ones = L::splat(0xFF);
  const auto equal = L::equal(a, b);
  L::store(out.equal.data(), digit_kernel_flow::select<L>(equal, ones));
  L::store(out.select.data(), digit_kernel_flow::select<L>(equal, b));
  out.equal_bits = digit_kernel_flow::bits<L>(equal);
  L::store(out.least.data(), L::least(a, b));
  L::store(out.halve.data(), L::halve(a));
  // Only a layer without `lasts` reads blocks backwards.
  if constexpr (requires { L::reversed(a); }) {
    L::store(out.reversed.data(), L::reversed(a));
  } else {
    out.reversed_given = false;
  }
  L::store(out.expand.data(), digit_kernel_flow::select<L>(L::expand(in.bits), ones));
  L::store(out.add_sums.data(), L::add_sums(b, a));
  out.mask = L::mask(a);
  out.total = L::total(a);
  L::store(out.moved_up_1.data(), L::template moved_up<1>(a, b));
  L::store(out.moved_up_2.data(), L::template moved_up<2>(a, b));
  L::store(out.moved_up_3.data(), L::template moved_up<3>(a, b));
  L::store(out.high_half.data(), L::high_half(a));
  L::store(out.saturated_sub.data(), L::saturated_sub(a, b));
  L::store(out.exclusive.data(), L::exclusive(a, b));
  out.any = L::any(a);
  out.any_sparse = L::any(L::load(in.sparse.data()));
  return out;
}
