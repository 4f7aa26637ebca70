// Hand evaluator speed: nanoseconds per hand for Eval7Cards over every seven-card
// hand in enumeration order and over random hands, and for RankHand with a custom
// category order and a low card. Single thread.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cards/hand_eval.h"
#include "cards/hand_settings.h"
#include "cards/rank_hand.h"

using namespace skarvel::cards;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Printing the checksum makes the evaluators' results observable, so the timed calls can't be
// dropped as dead code, and runs over the same hands can be compared.
void Report(const char* what, double seconds, std::uint64_t hands, std::uint64_t checksum) {
  std::printf("%-52s %12llu hands %8.3f s %7.2f ns/hand  (checksum %016llx)\n", what,
              static_cast<unsigned long long>(hands), seconds, seconds * 1e9 / static_cast<double>(hands),
              static_cast<unsigned long long>(checksum));
}

// The indices stay strictly increasing (a < b < ... < g), so each of the 133,784,560 seven-card
// sets comes up once. Each level keeps the union of its cards' bits, which leaves one OR per hand
// in the innermost loop.
void AllSevenCardHands() {
  SuitWordMask bit[52];
  for (int c = 0; c < 52; ++c) bit[c] = SuitWordBit(c);
  std::uint64_t hands = 0, checksum = 0;
  auto start = Clock::now();
  for (int a = 0; a < 52; ++a) {
    SuitWordMask ma = bit[a];
    for (int b = a + 1; b < 52; ++b) {
      SuitWordMask mb = ma | bit[b];
      for (int c = b + 1; c < 52; ++c) {
        SuitWordMask mc = mb | bit[c];
        for (int d = c + 1; d < 52; ++d) {
          SuitWordMask md = mc | bit[d];
          for (int e = d + 1; e < 52; ++e) {
            SuitWordMask me = md | bit[e];
            for (int f = e + 1; f < 52; ++f) {
              SuitWordMask mf = me | bit[f];
              for (int g = f + 1; g < 52; ++g) checksum += Eval7Cards(mf | bit[g]);
              // Counts the g loop's hands in one step: g runs from f + 1 to 51, so f = 45 adds 6
              // and f = 51, where the loop is empty, adds 0.
              hands += 51 - f;
            }
          }
        }
      }
    }
  }
  Report("Eval7Cards, all seven-card hands in order", SecondsSince(start), hands, checksum);
}

// `count` random hands of seven distinct cards from ranks low..12.
std::vector<std::array<std::uint8_t, 7>> RandomHands(std::size_t count, int low, std::uint64_t seed) {
  std::vector<std::uint8_t> deck;
  for (int c = 0; c < 52; ++c) {
    // Rank is c % 13, so low = 4 keeps nine ranks, 36 cards. The deal below needs at least seven
    // cards in the deck, hence low of at most 11.
    if (c % 13 >= low) deck.push_back(static_cast<std::uint8_t>(c));
  }
  std::mt19937_64 rng(seed);
  std::vector<std::array<std::uint8_t, 7>> hands(count);
  for (auto& hand : hands) {
    for (int k = 0; k < 7; ++k) {
      // Partial Fisher-Yates shuffle: slot k takes a card from slots k to the end, so a hand never
      // repeats a card. The deck needs no reset between hands, since swaps only reorder it.
      std::swap(deck[k], deck[k + rng() % (deck.size() - k)]);
      hand[k] = deck[k];
    }
  }
  return hands;
}

void RandomSevenCardHands(std::size_t count) {
  auto hands = RandomHands(count, 0, 1);
  std::vector<SuitWordMask> masks;
  masks.reserve(count);
  // Masks are built before the clock starts, so the timed loop holds only the evaluation and a
  // sequential read.
  for (const auto& hand : hands) {
    SuitWordMask mask = 0;
    for (std::uint8_t c : hand) mask |= SuitWordBit(c);
    masks.push_back(mask);
  }
  std::uint64_t checksum = 0;
  auto start = Clock::now();
  for (SuitWordMask mask : masks) checksum += Eval7Cards(mask);
  Report("Eval7Cards, random seven-card hands", SecondsSince(start), count, checksum);
}

// `low` only limits which cards are dealt; the caller must set RankHand's own low rank and
// category order beforehand.
void RankHandRandom(const char* what, std::size_t count, int low) {
  auto hands = RandomHands(count, low, 2);
  std::uint64_t checksum = 0;
  auto start = Clock::now();
  for (const auto& hand : hands) checksum += RankHand(hand.data(), 7);
  Report(what, SecondsSince(start), count, checksum);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t random_count = argc > 1 ? std::stoul(argv[1]) : 5000000;
  auto start = Clock::now();
  if (!InitEvalTables()) {
    std::printf("evaluator tables could not be built\n");
    return 1;
  }
  std::printf("InitEvalTables: %.1f ms\n", SecondsSince(start) * 1e3);

  AllSevenCardHands();
  RandomSevenCardHands(random_count);
  RankHandRandom("RankHand, random seven-card hands, plain settings", random_count, 0);

  const std::string order[] = {"highcard", "pair",      "twopair", "straight",     "trips",
                               "fullhouse", "flush",    "quads",   "straightflush"};
  // These settings outlast the call, so the plain run has to come first. Compared with the usual
  // ranking, trips and straight trade places, as do flush and full house.
  ParseHandTypeOrder(order);
  // Ranks count from 0 for the deuce, so 4 is the six; the same 4 goes to RankHandRandom to keep
  // lower cards out of the hands.
  SetLowRank(4);
  RankHandRandom("RankHand, random hands, custom order and low card six", random_count, 4);
  return 0;
}
