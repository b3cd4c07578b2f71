// The steps of the AVX-512 VBMI2 kernel's event stream, compiled as its
// kernel is, each against a scalar model of that step: the value bytes of a
// block, their compression into events, the pass over events chunk by
// chunk, and the queue that hands the pass its chunks. The kernel as a whole goes through every
// kernel's tests.

// In this order: every shared header before the set is switched on, and the
// layer and the flow after.
// clang-format off
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "event_stream_models.hpp"
#include "kernels/words.hpp"
#include "kernels/begin_avx512_vbmi2.hpp"
#include "kernels/layer_avx512.hpp"
#include "kernels/events_avx512_vbmi2.hpp"
// clang-format on

namespace {

using event_stream_models::kBlock;
using event_stream_models::model_summary;
using event_stream_models::model_value;
using event_stream_models::open_first_of;
using event_stream_models::same_lines;
using event_stream_models::value_blocks;
using Block = std::array<char, kBlock>;

Block stored(__m512i v) {
  Block bytes{};
  _mm512_storeu_si512(bytes.data(), v);
  return bytes;
}

Block values_of(const char* bytes) {
  const auto t = digit_kernel_flow::tables<Avx512>();
  return stored(event_stream::block_values(digit_kernel_flow::window_at<Avx512>(bytes), t,
                                           event_stream::byte_values()));
}

Block compressed_of(const Block& values) {
  return stored(event_stream::compressed(_mm512_loadu_si512(values.data())));
}

// The events through the pass as the kernel's stream hands them on, in
// chunks of the sizes given, in turn, each after the last event of the chunk
// before, or after the stream's start.
LineSummary passed(std::string_view events, const std::vector<std::size_t>& chunks) {
  event_stream::EventSums sums = event_stream::sums_start();
  event_stream::EventCarry carry;
  char last = event_stream::kStart;
  std::size_t at = 0;
  for (std::size_t k = 0; at < events.size(); ++k) {
    const std::size_t count = std::min(chunks[k % chunks.size()], events.size() - at);
    Block chunk{};
    chunk[0] = last;
    std::copy_n(events.data() + at, count, chunk.begin() + 1);
    event_stream::pass_events<true>(_mm512_loadu_si512(chunk.data()), count + 1, sums, carry);
    at += count;
    last = chunk[count];
  }
  return event_stream::events_summary(sums, carry, last, open_first_of(events));
}

// Blocks of value bytes through the stream's queue, which hands the pass
// chunks of 64 events, each after the last event of the chunk before; then
// what is left in it, as the kernel ends a stretch.
LineSummary queued(const std::vector<Block>& blocks, std::string_view events) {
  event_stream::EventQueue queue{_mm512_set1_epi8(event_stream::kStart), 1};
  event_stream::EventSums sums = event_stream::sums_start();
  event_stream::EventCarry carry;
  for (const Block& values : blocks) {
    event_stream::add_values<true>(_mm512_loadu_si512(values.data()), queue, sums, carry);
  }
  const Block left = stored(queue.events);
  if (queue.filled > 1) event_stream::pass_events<true>(queue.events, queue.filled, sums, carry);
  return event_stream::events_summary(sums, carry, left[queue.filled - 1], open_first_of(events));
}

}  // namespace

#include "kernels/end.hpp"

namespace {

// As the kernel's file is switched on.
bool has_vbmi2() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

#define SKIP_WITHOUT_VBMI2() \
  if (!has_vbmi2()) GTEST_SKIP() << "this processor lacks AVX-512 VBMI2, VBMI or BW"

TEST(EventStreamAvx512Vbmi2, GivesEachOffsetTheValueOfWhatBeginsThere) {
  SKIP_WITHOUT_VBMI2();
  for (const std::string& block : value_blocks()) {
    const Block got = values_of(block.data());
    for (std::size_t j = 0; j < kBlock; ++j) {
      ASSERT_EQ(static_cast<int>(got[j]), static_cast<int>(model_value(block.data(), j)))
          << "offset " << j << " of " << ::testing::PrintToString(block);
    }
  }
}

TEST(EventStreamAvx512Vbmi2, PacksTheEventsDownInOrder) {
  SKIP_WITHOUT_VBMI2();
  std::mt19937_64 rng(64);
  for (int n = 0; n < 20000; ++n) {
    // From no event to every byte one, in between at every density.
    const auto density = static_cast<unsigned>(n % 66);
    const Block values = event_stream_models::events_at_density(rng, density);
    Block want{};
    std::size_t count = 0;
    for (const char byte : values) {
      if (byte != 0) want[count++] = byte;
    }
    ASSERT_EQ(compressed_of(values), want) << "density " << density;
  }
}

// Streams of every density of line feeds, cut into chunks of every size, so
// that lines begin and end at, before and after each chunk's edges, and the
// head and the tail reach across many chunks or none.
TEST(EventStreamAvx512Vbmi2, PassesOverEventsAsTheLinesOfTheStreamSay) {
  SKIP_WITHOUT_VBMI2();
  std::mt19937_64 rng(2027);
  for (int n = 0; n < 30000; ++n) {
    const auto feed_share = static_cast<unsigned>(n % 17);  // in sixteenths
    std::string events(rng() % 300, '0');
    for (char& event : events) {
      event = rng() % 16 < feed_share ? '\n' : static_cast<char>('0' + rng() % 10);
    }
    const std::vector<std::size_t> chunks =
        n % 3 == 0 ? std::vector<std::size_t>{63}
                   : std::vector<std::size_t>{1 + rng() % 63, 1 + rng() % 63, 1 + rng() % 63};
    const LineSummary got = passed(events, chunks);
    const LineSummary want = model_summary(events);
    ASSERT_TRUE(same_lines(got, want)) << ::testing::PrintToString(events);
  }
}

// Blocks of every number of events, from none to 64, so that the queue
// fills to each level and overflows by each amount, once and twice a block.
TEST(EventStreamAvx512Vbmi2, QueuesTheEventsOfBlocksIntoChunksInOrder) {
  SKIP_WITHOUT_VBMI2();
  std::mt19937_64 rng(63);
  for (int n = 0; n < 3000; ++n) {
    std::vector<Block> blocks(rng() % 12);
    std::string events;
    for (Block& values : blocks) {
      const std::size_t count = n % 4 == 0 ? 64 - rng() % 3 : rng() % 65;
      std::array<std::size_t, kBlock> places{};
      std::iota(places.begin(), places.end(), std::size_t{0});
      std::shuffle(places.begin(), places.end(), rng);
      values.fill(0);
      for (std::size_t k = 0; k < count; ++k) {
        values[places[k]] = rng() % 3 == 0 ? '\n' : static_cast<char>('0' + rng() % 10);
      }
      for (const char value : values) {
        if (value != 0) events += value;
      }
    }
    const LineSummary got = queued(blocks, events);
    const LineSummary want = model_summary(events);
    ASSERT_TRUE(same_lines(got, want)) << ::testing::PrintToString(events);
  }
}

}  // namespace
