// The slot span check shared by the writer (a morsel's slots) and the reader
// (a file's decoded slots).
#include "core/format/string_slots.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace korvo {

namespace {

constexpr size_t kSlotBytes = sizeof(StringSlot);

// One slot at a time, with 64-bit ends, which cannot overflow: for any arena,
// and for the slots after the last four of the vector judgement.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
bool slots_reach_past_arena_each(const uint8_t* slots, uint64_t count, uint64_t arena_bytes) {
  uint32_t past = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t length = load_u32(slots + kSlotBytes * i);
    const uint64_t slot_end = static_cast<uint64_t>(load_u32(slots + kSlotBytes * i + 12)) + length;
    past |= static_cast<uint32_t>(length > kInlineStringBytes) &
            static_cast<uint32_t>(slot_end > arena_bytes);
  }
  return past != 0;
}

#if defined(__SSE2__)
// The same judgement for an arena below 2^32 - 1 bytes, four slots at a time
// in 32-bit lanes: their lengths and arena offsets are gathered into one
// vector each by two shuffles, a slot's end that wraps 32 bits counts as past
// the arena, and the unsigned comparisons are made signed by flipping the top
// bit. The compiler's own vectorisation of the loop above loads each field
// apart and runs at half this speed, and the check runs over every slot of
// every string column.
constexpr uint64_t kPrefetchSlots = 128;  // 2 KiB ahead

bool slots_reach_past_small_arena(const uint8_t* slots, uint64_t count, uint32_t arena_bytes) {
  const __m128i top = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i inline_limit = _mm_xor_si128(_mm_set1_epi32(kInlineStringBytes), top);
  const __m128i arena_limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(arena_bytes)), top);
  __m128i past = _mm_setzero_si128();
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint8_t* at = slots + i * kSlotBytes;
    // Slots are judged well after they were written (decoded, or filled by
    // the caller): a prefetch well ahead keeps more of their lines on the way.
    if (i + kPrefetchSlots < count)
      _mm_prefetch(reinterpret_cast<const char*>(at + kPrefetchSlots * kSlotBytes), _MM_HINT_T0);
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)));
    const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)));
    const __m128 d = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48)));
    // Lanes 0 and 3 of each slot: its length and its arena offset.
    const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 3, 0));
    const __m128 cd = _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 0, 3, 0));
    const __m128i length = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i offset = _mm_castps_si128(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i end = _mm_xor_si128(_mm_add_epi32(length, offset), top);
    const __m128i wrapped = _mm_cmpgt_epi32(_mm_xor_si128(offset, top), end);
    const __m128i beyond = _mm_cmpgt_epi32(end, arena_limit);
    const __m128i is_long = _mm_cmpgt_epi32(_mm_xor_si128(length, top), inline_limit);
    past = _mm_or_si128(past, _mm_and_si128(is_long, _mm_or_si128(wrapped, beyond)));
  }
  return _mm_movemask_epi8(past) != 0 ||
         slots_reach_past_arena_each(slots + i * kSlotBytes, count - i, arena_bytes);
}
#endif

}  // namespace

bool slots_reach_past_arena(const uint8_t* slots, uint64_t count, uint64_t arena_bytes) {
#if defined(__SSE2__)
  if (arena_bytes < UINT32_MAX)
    return slots_reach_past_small_arena(slots, count, static_cast<uint32_t>(arena_bytes));
#endif
  return slots_reach_past_arena_each(slots, count, arena_bytes);
}

uint64_t first_block_past_arena(const uint8_t* slots, uint64_t count, uint64_t arena_bytes) {
  constexpr uint64_t kBlock = 4096;
  for (uint64_t start = 0; start < count; start += kBlock) {
    const uint64_t end = count - start < kBlock ? count : start + kBlock;
    if (slots_reach_past_arena(slots + kSlotBytes * start, end - start, arena_bytes)) return start;
  }
  return count;
}

}  // namespace korvo
