/*
 * Labels every two-card combination on a board with a made hand and a draw. Both classifiers start
 * with MakeCombos, which marks combinations touching the board as dead, then let EvalCombosOnBoard
 * turn the live marks into hand values. Made hands come from comparing a hand's value with the
 * board's own; draws come from adding each remaining card in turn and counting those that complete
 * a straight or flush. InitEvalTables must have succeeded beforehand, because all values are read
 * from its tables.
 */
#include "cards/hand_categories.h"

#include <stdexcept>
#include <vector>

namespace skarvel::cards {
namespace {

SuitWordMask ClassifierBit(int number) { return SuitWordBit(CardOfClassifierCard(number)); }

SuitWordMask BoardWords(const ClassifierBoard& board) {
  SuitWordMask words = 0;
  for (int i = 0; i < board.count; ++i) words |= ClassifierBit(board.cards[i]);
  return words;
}

// Plain value of a set of 3..7 cards; 0 for other counts.
HandValue EvalCount(SuitWordMask cards, int count) {
  switch (count) {
    case 7: return Eval7Cards(cards);
    case 6: return Eval6Cards(cards);
    case 5: return Eval5Cards(cards);
    case 4: return Eval4Cards(cards);
    case 3: return Eval3Cards(cards);
    default: return 0;
  }
}

// Step 1 of both classifiers: the combinations in display order, dead when they
// share a card with the board.
std::vector<ClassifierCombo> MakeCombos(const ClassifierBoard& board) {
  std::vector<ClassifierCombo> combos(kComboCount);
  for (int h = 0; h < kComboCount; ++h) {
    ClassifierCombo& combo = combos[h];
    // card1 is the higher card in display order, so its rank is never below that of card2.
    combo.card1 = std::uint16_t(category_combo_cards[0][h]);
    combo.card2 = std::uint16_t(category_combo_cards[1][h]);
    combo.zero = 0;
    combo.value = BoardHoldsCard(board, combo.card1) || BoardHoldsCard(board, combo.card2) ? 0 : 1;
  }
  return combos;
}

// Even positions lie between board ranks and odd ones match a board rank. On K 8 3 a pair of tens
// has position 2 and gives 600, while a paired eight has position 3 and gives 500.
int PairCode(int position) {
  switch (position) {
    case 0: return 900;
    case 1: return 700;
    case 2: return 600;
    case 3: return 500;
    case 4:
    case 5: return 400;
    default: return 300;
  }
}

[[noreturn]] void ThrowClassifierBug() {
  throw std::runtime_error("ERROR: bug in hand classifier, please report!\n");
}

}  // namespace

// Credits the combination only with what it adds to the board: when the board already shows the
// same category, the code depends on which nibbles of the hand's value exceed the board's.
int MadeHandCode(const ClassifierBoard& board, HandValue board_value, const ClassifierCombo& combo) {
  const HandValue value = HandValue(combo.value);
  const int hand = ValueCategory(value);
  const int on_board = ValueCategory(board_value);
  auto pair_code = [&] {
    int position = PairPosition(board, combo.card1);
    // An even position means card1 does not match the board, so card2 decides. With AK on K 8 3
    // the ace gives 0 and the king 1, hence top pair. A pocket pair gets the same even position
    // from both cards.
    if (position % 2 == 0) position = PairPosition(board, combo.card2);
    return PairCode(position);
  };
  switch (hand) {
    case kHighCard: return HighCardCode(value, board_value);
    case kPair: return on_board == kPair ? HighCardCode(value, board_value) : pair_code();
    case kTwoPair:
      // On an unpaired board both cards must have paired different board ranks.
      if (on_board == kHighCard) return 1000;
      if (on_board == kPair) return pair_code();
      if (ValueNibble(value, 0) > ValueNibble(board_value, 0) || ValueNibble(value, 1) > ValueNibble(board_value, 1))
        return pair_code();
      return HighCardCode(value, board_value);
    case kTrips:
      // Without a board pair, three of a kind needs a pocket pair; with one, a single card matches
      // that pair.
      if (on_board == kHighCard) return 1200;
      if (on_board == kPair) return 1100;
      if (on_board == kTwoPair) ThrowClassifierBug();
      return HighCardCode(value, board_value);
    case kStraight:
      if (on_board <= kTrips) return 1300;
      return value > board_value ? 1300 : HighCardCode(value, board_value);
    case kFlush: return on_board <= kStraight ? 1400 : 0;
    case kFullHouse:
      if (on_board <= kFlush) return 1500;
      // On 8 8 8 K K a king makes kings full and raises the first nibble, giving 1600. On 8 8 8 3
      // 3 pocket kings raise only the second, giving 1500.
      if (ValueNibble(value, 0) > ValueNibble(board_value, 0)) return 1600;
      return ValueNibble(value, 1) > ValueNibble(board_value, 1) ? 1500 : 0;
    case kQuads: return on_board < kQuads ? 1700 : HighCardCode(value, board_value);
    case kStraightFlush:
      if (on_board < kStraightFlush) return 1800;
      return value > board_value ? 1800 : 0;
    default: return 0;
  }
}

bool BoardHoldsCard(const ClassifierBoard& board, int number) {
  for (int i = 0; i < board.count; ++i)
    if (board.cards[i] == number) return true;
  return false;
}

bool BoardIsPaired(const ClassifierBoard& board) {
  for (int i = 0; i < board.count; ++i)
    for (int j = i + 1; j < board.count; ++j)
      if (ClassifierRank(board.cards[i]) == ClassifierRank(board.cards[j])) return true;
  return false;
}

HandValue BoardValue(const ClassifierBoard& board) {
  if (board.count < 3 || board.count > 5) return 0;
  return EvalCount(BoardWords(board), board.count);
}

// Ranks above are gathered as bits, so a repeated board rank counts once: a 3 on K 8 8 has two
// ranks above it and gives 4.
int PairPosition(const ClassifierBoard& board, int number) {
  const int rank = ClassifierRank(number);
  unsigned ranks_above = 0;
  bool holds_rank = false;
  for (int i = 0; i < board.count; ++i) {
    const int board_rank = ClassifierRank(board.cards[i]);
    if (board_rank > rank) ranks_above |= 1u << board_rank;
    if (board_rank == rank) holds_rank = true;
  }
  return 2 * __builtin_popcount(ranks_above) + (holds_rank ? 1 : 0);
}

// Nibbles run from the most significant rank down, so the first excess is the highest card the
// combination contributes. For KQ on A 8 3 the hand reads 12, 11, 10, 6, 1 against 12, 6, 1, 0, 0,
// and the result is 11, the king.
int FirstHigherRank(HandValue hand, HandValue board) {
  for (int k = 0; k < 5; ++k)
    if (ValueNibble(hand, k) > ValueNibble(board, k)) return ValueNibble(hand, k);
  return -1;
}

int HighCardCode(HandValue hand, HandValue board) {
  const int rank = FirstHigherRank(hand, board);
  return rank == 12 ? 200 : rank == 11 ? 100 : 0;
}

void EvalCombosOnBoard(ClassifierCombo* combos, int combo_count, const std::int32_t* board_cards, int board_count) {
  if (board_count < 3 || board_count > 5) return;
  SuitWordMask board = 0;
  for (int i = 0; i < board_count; ++i) board |= ClassifierBit(board_cards[i]);
  for (int i = 0; i < combo_count; ++i) {
    ClassifierCombo& combo = combos[i];
    // A dead combination shares a card with the board, so the union would hold fewer cards than
    // the count passed to EvalCount.
    if (combo.value == 0) continue;
    combo.value = EvalCount(board | ClassifierBit(combo.card1) | ClassifierBit(combo.card2), board_count + 2);
  }
}

void ClassifyMadeHands(CategoryArray& out, ClassifierBoard board) {
  std::vector<ClassifierCombo> combos = MakeCombos(board);
  EvalCombosOnBoard(combos.data(), kComboCount, board.cards, board.count);
  const HandValue board_value = BoardValue(board);
  for (int h = 0; h < kComboCount; ++h)
    out[h] = combos[h].value == 0 ? -1 : MadeHandCode(board, board_value, combos[h]);
}

void ClassifyDraws(CategoryArray& out, ClassifierBoard board) {
  // No card is left to come, and the extra card below would be written past the five slots of the
  // board array.
  if (board.count == 5) return;
  std::vector<ClassifierCombo> combos = MakeCombos(board);
  EvalCombosOnBoard(combos.data(), kComboCount, board.cards, board.count);
  std::vector<int> straight_outs(kComboCount, 0), flush_outs(kComboCount, 0);

  ClassifierBoard extended = board;
  extended.count = board.count + 1;
  for (int x = 0; x < kCardCount; ++x) {
    if (BoardHoldsCard(board, x)) continue;
    extended.cards[board.count] = x;
    const SuitWordMask extended_words = BoardWords(extended);
    // On the turn the extra card completes a five-card board with a value of its own. On the flop
    // the extended board has four cards, and 0 lets every hand pass the comparison below.
    const HandValue extended_board_value = board.count == 4 ? Eval5Cards(extended_words) : 0;
    for (int h = 0; h < kComboCount; ++h) {
      const ClassifierCombo& combo = combos[h];
      if (combo.value == 0 || combo.card1 == x || combo.card2 == x) continue;
      const HandValue with_out =
          EvalCount(extended_words | ClassifierBit(combo.card1) | ClassifierBit(combo.card2), extended.count + 2);
      // The hand must beat the board alone. On 5 6 7 8 a nine gives everybody a straight, but only
      // a hand that improves on it, such as one with a ten, counts the nine as an out.
      if (with_out <= extended_board_value) continue;
      const int now = ValueCategory(HandValue(combo.value));
      const int then = ValueCategory(with_out);
      if (then == kStraight && now < kStraight) ++straight_outs[h];
      // A card completing both a straight and a flush counts here only, since its category is at
      // least a flush. Thus 9h8h on 7h6h2c has six straight outs and nine flush outs, a combo
      // draw.
      if ((then == kFlush || then == kStraightFlush) && now < kFlush) ++flush_outs[h];
    }
  }
  for (int h = 0; h < kComboCount; ++h) {
    const int s = straight_outs[h], f = flush_outs[h];
    if (combos[h].value == 0)
      out[h] = -1;
    else if (s > 0 && f > 0)
      out[h] = kComboDraw;
    else if (s > 0)
      out[h] = s / 4;  // one to three straight outs give 0
    else
      out[h] = f > 0 ? kFlushDraw : kNoDraw;
  }
}

void PrintCategoryNames(std::string& out) {
  for (std::string_view name : made_hand_names) (out += name) += ' ';
  out += '\n';
  for (std::string_view name : draw_names) (out += name) += ' ';
  out += '\n';
}

void PrintCategories(std::string& out, ClassifierBoard board) {
  // The zeros matter on a five-card board, where ClassifyDraws writes nothing and the draw line
  // prints 0 throughout.
  CategoryArray made{}, draws{};
  ClassifyMadeHands(made, board);
  ClassifyDraws(draws, board);
  // Each combination needs at most three characters on each of the two lines: two for the number
  // and a blank.
  out.reserve(out.size() + 6 * kComboCount);
  // Integer division turns the -1 of a dead combination into 0, so this line prints it like
  // "nothing"; the draw line keeps -1 on three and four board cards.
  for (int code : made) (out += std::to_string(code / 100)) += ' ';
  out += '\n';
  for (int code : draws) (out += std::to_string(code)) += ' ';
  out += '\n';
}

}  // namespace skarvel::cards
