/*
 * Serialises nested tables depth first, each turn's hand list and card map followed at once by its
 * rivers' hand lists; the maps have a fixed width, so the turn and river counts alone set the
 * length.
 */
#include "storage/io/board_tables_writer.h"

#include <cstdint>

namespace skarvel::storage {
namespace {

void WriteHandList(size_t hand_count, const cards::ComboPositions& positions, BinaryWriter& writer) {
  writer.WriteValue(static_cast<uint16_t>(hand_count));
  int16_t map[cards::kComboCount];
  // Entries past the end of positions become -1, so the map keeps its full width: with 3
  // positions, map[3] onwards is -1.
  for (int c = 0; c < cards::kComboCount; ++c) map[c] = c < static_cast<int>(positions.size()) ? positions[c] : -1;
  writer.WriteBytes(map, sizeof map);
}

void WriteCardMap(size_t record_count, const cards::CardPositions& map, BinaryWriter& writer) {
  writer.WriteValue(static_cast<uint8_t>(record_count));
  uint8_t bytes[cards::kCardCount];
  for (int card = 0; card < cards::kCardCount; ++card) bytes[card] = static_cast<uint8_t>(map[card]);
  writer.WriteBytes(bytes, sizeof bytes);
}

}  // namespace

void WriteBoardTables(const cards::BoardTables* tables, BinaryWriter& writer) {
  // Not even a zero count is written, so the bytes alone can't show that tables were absent.
  if (tables == nullptr) return;
  WriteHandList(tables->hands.size(), tables->hand_index, writer);
  WriteCardMap(tables->turns.size(), tables->turn_index, writer);
  for (const cards::TurnTables& turn : tables->turns) {
    WriteHandList(turn.hands.size(), turn.hand_index, writer);
    WriteCardMap(turn.rivers.size(), turn.river_index, writer);
    for (const cards::RiverTables& river : turn.rivers) WriteHandList(river.hands.size(), river.hand_index, writer);
  }
}

}  // namespace skarvel::storage
