// Evaluator tables. The four rank-set tables give the ranks, top card, top five and
// straights of a 13-bit rank set. Fast evaluation then needs two lookups: a flush
// takes its value from the flush suit's word; every other hand is a function of the
// multiset of its ranks, found by a perfect hash of the per-rank counts (3 bits per
// rank) in one table per card count.
#include "cards/hand_eval.h"

#include <bit>
#include <new>
#include <vector>

#include "cards/perfect_hash.h"

namespace skarvel::cards {
namespace {

constexpr int kRankSets = 1 << kRankCount;
constexpr std::uint32_t kRankSetMask = kRankSets - 1;
constexpr int kCountBits = 3;

constinit std::array<std::int32_t, kRankSets> rank_count_table{};
constinit std::array<std::int32_t, kRankSets> top_card_table{};
constinit std::array<std::int32_t, kRankSets> top_five_table{};
constinit std::array<std::int32_t, kRankSets> straight_table{};
// Value of a flush whose suit holds this rank set (five to seven ranks).
constinit std::array<HandValue, kRankSets> flush_table{};
// Per-rank counts of a rank set in 3-bit fields; summed over the four suits.
constinit std::array<std::uint64_t, kRankSets> count_key_table{};

constinit PerfectHashTable<9, 7> multiset_table3{};
constinit PerfectHashTable<11, 9> multiset_table4{};
constinit PerfectHashTable<13, 11> multiset_table5{};
constinit PerfectHashTable<15, 13> multiset_table6{};
constinit PerfectHashTable<16, 14> multiset_table7{};

constinit bool eval_tables_built = false;

constexpr HandValue CategoryBits(int category) { return static_cast<HandValue>(category) << 24; }

// Packs ranks into the nibbles r1, r2, ... starting at `first` (0 = r1).
struct NibbleWriter {
  HandValue value;
  int next;
  void Put(int rank) {
    if (next < 5) value |= static_cast<HandValue>(rank) << (16 - 4 * next++);
  }
  // The `limit` highest ranks of a rank set.
  void PutTop(std::uint32_t rank_set, int limit) {
    for (int r = kRankCount - 1; r >= 0 && limit > 0; --r) {
      if (rank_set & (1u << r)) {
        Put(r);
        --limit;
      }
    }
  }
};

void BuildRankSetTables() {
  for (std::uint32_t set = 1; set < kRankSets; ++set) {
    int count = 0, top = -1, top_five = 0;
    for (int r = kRankCount - 1; r >= 0; --r) {
      if (!(set & (1u << r))) continue;
      if (top < 0) top = r;
      if (count < 5) top_five = top_five * 16 + r;
      ++count;
    }
    rank_count_table[set] = count;
    top_card_table[set] = top;
    top_five_table[set] = top_five;
    std::uint64_t key = 0;
    for (int r = 0; r < kRankCount; ++r) {
      if (set & (1u << r)) key |= std::uint64_t{1} << (kCountBits * r);
    }
    count_key_table[set] = key;
  }
  // Highest runs first and no entry overwritten: each set keeps its best straight.
  auto mark = [](std::uint32_t run, std::int32_t value) {
    for (int b = 0; b < kRankCount; ++b) {
      for (int k = 0; k < kRankCount; ++k) {
        std::uint32_t set = run | (1u << b) | (1u << k);
        if (straight_table[set] == 0) straight_table[set] = value;
      }
    }
  };
  for (int top = 12; top >= 4; --top) mark(0x1fu << (top - 4), (4 << 24) | (top << 16));
  mark(0x100fu, 0x4030000);  // ace to five
  for (std::uint32_t set = 1; set < kRankSets; ++set) {
    if (rank_count_table[set] < 5) continue;
    flush_table[set] = straight_table[set] != 0 ? static_cast<HandValue>(straight_table[set]) + CategoryBits(4)
                                                : CategoryBits(kFlush) | static_cast<HandValue>(top_five_table[set]);
  }
}

// Value of a hand that is no flush, from its per-rank counts and card count.
HandValue ValueOfRankCounts(const std::array<int, kRankCount>& counts, int card_count) {
  std::uint32_t ranks = 0, pairs = 0, trips = 0, quads = 0;
  for (int r = 0; r < kRankCount; ++r) {
    if (counts[r] == 0) continue;
    ranks |= 1u << r;
    if (counts[r] == 2) pairs |= 1u << r;
    if (counts[r] == 3) trips |= 1u << r;
    if (counts[r] == 4) quads |= 1u << r;
  }
  auto top = [](std::uint32_t set) { return 31 - std::countl_zero(set); };
  if (quads) {
    int q = top(quads);
    NibbleWriter w{CategoryBits(kQuads), 0};
    w.Put(q);
    w.PutTop(ranks & ~(1u << q), 1);
    return w.value;
  }
  if (trips && (std::popcount(trips) > 1 || pairs)) {
    int t = top(trips);
    NibbleWriter w{CategoryBits(kFullHouse), 0};
    w.Put(t);
    w.Put(top((trips & ~(1u << t)) | pairs));
    return w.value;
  }
  if (card_count >= 5 && straight_table[ranks] != 0) return static_cast<HandValue>(straight_table[ranks]);
  if (trips) {
    int t = top(trips);
    NibbleWriter w{CategoryBits(kTrips), 0};
    w.Put(t);
    w.PutTop(ranks & ~(1u << t), 2);
    return w.value;
  }
  if (std::popcount(pairs) >= 2) {
    int p1 = top(pairs);
    int p2 = top(pairs & ~(1u << p1));
    NibbleWriter w{CategoryBits(kTwoPair), 0};
    w.Put(p1);
    w.Put(p2);
    w.PutTop(ranks & ~(1u << p1) & ~(1u << p2), 1);
    return w.value;
  }
  if (pairs) {
    int p = top(pairs);
    NibbleWriter w{CategoryBits(kPair), 0};
    w.Put(p);
    w.PutTop(ranks & ~(1u << p), 3);
    return w.value;
  }
  NibbleWriter w{CategoryBits(kHighCard), 0};
  w.PutTop(ranks, 5);
  return w.value;
}

// Every multiset of `card_count` ranks (at most four of a rank) with its value.
template <class Table>
bool BuildMultisetTable(Table& table, int card_count) {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> values;
  std::array<int, kRankCount> counts{};
  auto visit = [&](auto& self, int rank, int left) -> void {
    if (rank == kRankCount) {
      if (left != 0) return;
      std::uint64_t key = 0;
      for (int r = 0; r < kRankCount; ++r) key |= static_cast<std::uint64_t>(counts[r]) << (kCountBits * r);
      keys.push_back(key);
      values.push_back(ValueOfRankCounts(counts, card_count));
      return;
    }
    for (int n = 0; n <= 4 && n <= left; ++n) {
      counts[rank] = n;
      self(self, rank + 1, left - n);
    }
    counts[rank] = 0;
  };
  visit(visit, 0, card_count);
  return table.Build(keys, values);
}

struct SuitWords {
  std::uint32_t c, d, h, s;
};

inline SuitWords SplitSuits(SuitWordMask cards) {
  return {static_cast<std::uint32_t>(cards) & kRankSetMask, static_cast<std::uint32_t>(cards >> 16) & kRankSetMask,
          static_cast<std::uint32_t>(cards >> 32) & kRankSetMask, static_cast<std::uint32_t>(cards >> 48) & kRankSetMask};
}

inline std::uint64_t CountKey(const SuitWords& w) {
  return count_key_table[w.c] + count_key_table[w.d] + count_key_table[w.h] + count_key_table[w.s];
}

// With at most seven cards at most one suit holds five; a flush then beats every
// hand but a straight flush, which the flush table already holds.
template <class Table>
inline HandValue EvalFlushOrMultiset(SuitWordMask cards, const Table& table) {
  SuitWords w = SplitSuits(cards);
  if (std::popcount(w.c) >= 5) [[unlikely]] return flush_table[w.c];
  if (std::popcount(w.d) >= 5) [[unlikely]] return flush_table[w.d];
  if (std::popcount(w.h) >= 5) [[unlikely]] return flush_table[w.h];
  if (std::popcount(w.s) >= 5) [[unlikely]] return flush_table[w.s];
  return table.Lookup(CountKey(w));
}

}  // namespace

bool InitEvalTables() {
  if (eval_tables_built) return true;
  try {
    BuildRankSetTables();
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The five tables are independent: built at once (the largest first), they take
  // the start-up the time of the seven-card table alone.
  int failures = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(5) reduction(+ : failures)
  for (int card_count = 7; card_count >= 3; --card_count) {
    try {
      bool built = false;
      switch (card_count) {
        case 7: built = BuildMultisetTable(multiset_table7, 7); break;
        case 6: built = BuildMultisetTable(multiset_table6, 6); break;
        case 5: built = BuildMultisetTable(multiset_table5, 5); break;
        case 4: built = BuildMultisetTable(multiset_table4, 4); break;
        default: built = BuildMultisetTable(multiset_table3, 3); break;
      }
      failures += built ? 0 : 1;
    } catch (const std::bad_alloc&) {
      failures += 1;
    }
  }
  if (failures > 0) return false;
  eval_tables_built = true;
  return true;
}

HandValue Eval7Cards(SuitWordMask cards) { return EvalFlushOrMultiset(cards, multiset_table7); }
HandValue Eval6Cards(SuitWordMask cards) { return EvalFlushOrMultiset(cards, multiset_table6); }
HandValue Eval5Cards(SuitWordMask cards) { return EvalFlushOrMultiset(cards, multiset_table5); }
HandValue Eval4Cards(SuitWordMask cards) { return multiset_table4.Lookup(CountKey(SplitSuits(cards))); }
HandValue Eval3Cards(SuitWordMask cards) { return multiset_table3.Lookup(CountKey(SplitSuits(cards))); }

int TopCard(std::uint32_t rank_set) { return top_card_table[rank_set & kRankSetMask]; }
int RankCount(std::uint32_t rank_set) { return rank_count_table[rank_set & kRankSetMask]; }

std::uint32_t LowestCard(SuitWordMask cards, int* face_value, int* suit) {
  for (int s = 0; s < kSuitCount; ++s) {
    std::uint32_t word = static_cast<std::uint32_t>(cards >> (16 * s)) & 0xffff;
    if (word == 0) continue;
    *face_value = std::countr_zero(word) + 2;
    *suit = s;
    return word;
  }
  return 0;
}

}  // namespace skarvel::cards
