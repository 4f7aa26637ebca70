/*
 * Codes blocks of bytes with a table-driven entropy coder and decodes them again. FSECompress
 * counts the bytes, scales the counts to a power-of-two table, writes them as a header and then
 * codes the bytes from last to first. FSEDecompress reads the header, rebuilds the table and reads
 * the bits from the end, so the bytes come out in forward order. Both sides place symbols with
 * SpreadSymbols and must do so from the same normalised counts and table log, or the states no
 * longer match.
 */
#include "storage/codec/fse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace skarvel::storage {
namespace {

// Index of the highest set bit: 1000 gives 9. The v | 1 makes 0 give 0 instead of -1.
int HighBit(uint32_t v) { return 31 - std::countl_zero(v | 1u); }

// For 32 cells the step is 16 + 4 + 3 = 23. From 32 cells up the step is odd, hence coprime to the
// power-of-two size, so a walk by it meets each cell once before it returns to 0.
constexpr uint32_t TableStep(uint32_t table_size) { return (table_size >> 1) + (table_size >> 3) + 3; }

uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// ---- counts and their normalisation ----

// The second method, for counts whose rounding would take half or more from the largest symbol.
int64_t NormalizeSecondMethod(int16_t* norm, int table_log, const uint32_t* count, size_t total,
                              uint32_t max_symbol) {
  // Must differ from -1, which already stands for a rare symbol in one cell.
  constexpr int16_t kNotYetAssigned = -2;
  uint32_t distributed = 0;
  // Counts up to one cell's share become -1, those up to one and a half shares become 1. With
  // total = 1000 and table_log = 5 the limits are 31 and 46, so a count of 40 gets one cell.
  const uint32_t low_threshold = static_cast<uint32_t>(total >> table_log);
  uint32_t low_one = static_cast<uint32_t>((total * 3) >> (table_log + 1));
  for (uint32_t s = 0; s <= max_symbol; ++s) {
    if (count[s] == 0) {
      norm[s] = 0;
    } else if (count[s] <= low_threshold) {
      norm[s] = -1;
      ++distributed;
      total -= count[s];
    } else if (count[s] <= low_one) {
      norm[s] = 1;
      ++distributed;
      total -= count[s];
    } else {
      norm[s] = kNotYetAssigned;
    }
  }
  // From here on total holds only the counts of symbols still without cells, and to_distribute the
  // cells left for them.
  uint32_t to_distribute = (1u << table_log) - distributed;
  if (to_distribute == 0) return 0;
  if (total / to_distribute > low_one) {
    // Risk of rounding to zero: a larger share counts as one cell.
    low_one = static_cast<uint32_t>((total * 3) / (to_distribute * 2));
    for (uint32_t s = 0; s <= max_symbol; ++s) {
      if (norm[s] == kNotYetAssigned && count[s] <= low_one) {
        norm[s] = 1;
        ++distributed;
        total -= count[s];
      }
    }
    to_distribute = (1u << table_log) - distributed;
  }
  if (distributed == max_symbol + 1) {
    // Every symbol is rare: the remaining cells go to the most frequent one.
    uint32_t max_value = 0, max_count = 0;
    for (uint32_t s = 0; s <= max_symbol; ++s)
      if (count[s] > max_count) {
        max_value = s;
        max_count = count[s];
      }
    norm[max_value] = static_cast<int16_t>(norm[max_value] + to_distribute);
    return 0;
  }
  if (total == 0) {
    // Hands out the spare cells in turn. When the counts sum to total, spare cells imply that some
    // count was above low_threshold and got a positive norm, so the loop ends.
    for (uint32_t s = 0; to_distribute > 0; s = (s + 1) % (max_symbol + 1))
      if (norm[s] > 0) {
        --to_distribute;
        ++norm[s];
      }
    return 0;
  }
  // Fixed-point shares with v_step_log fraction bits. A symbol gets the difference between the
  // whole parts of the running sum after and before it, so rounding errors do not pile up and the
  // weights sum to to_distribute. Counts 55 and 45 sharing 7 cells move the sum from 0.5 to 4.35
  // to 7.5, which gives 4 and 3 cells.
  const uint64_t v_step_log = 62 - table_log;
  const uint64_t mid = (uint64_t{1} << (v_step_log - 1)) - 1;
  const uint64_t r_step = ((uint64_t{1} << v_step_log) * to_distribute + mid) / total;
  uint64_t running = mid;
  for (uint32_t s = 0; s <= max_symbol; ++s) {
    if (norm[s] != kNotYetAssigned) continue;
    const uint64_t end = running + count[s] * r_step;
    const uint32_t weight = static_cast<uint32_t>(end >> v_step_log) - static_cast<uint32_t>(running >> v_step_log);
    // A symbol that occurs needs at least one cell, otherwise it could not be coded.
    if (weight < 1) return kFseGeneric;
    norm[s] = static_cast<int16_t>(weight);
    running = end;
  }
  return 0;
}

// The smaller of two sufficient sizes: at least n cells, or at least twice as many cells as the
// highest bit of max_symbol calls for. With n = 1000 and max_symbol = 255 these are 10 and 9, so
// the result is 9. n must not be 0.
int MinTableLog(size_t n, uint32_t max_symbol) {
  const int from_size = HighBit(static_cast<uint32_t>(n - 1)) + 1;
  const int from_symbols = HighBit(max_symbol) + 2;
  return std::min(from_size, from_symbols);
}

int OptimalTableLog(size_t n, uint32_t max_symbol) {
  // The table log follows the input size up to the default. For n = 1000 this gives 9 - 2 = 7,
  // which the next line raises to 9 when max_symbol is 255, so that every symbol can get a cell.
  int table_log = std::min(kFseDefaultTableLog, HighBit(static_cast<uint32_t>(n - 1)) - 2);
  table_log = std::max(table_log, MinTableLog(n, max_symbol));
  return std::clamp(table_log, kFseMinTableLog, kFseMaxTableLog);
}

// ---- encoding ----

struct SymbolTransform {
  // Added to the shifted state to give the index of the next state in EncodeTable::states.
  int32_t delta_find_state;
  // Built so that (state + delta_bits) >> 16 is the number of bits to write, without a branch.
  uint32_t delta_bits;
};

struct EncodeTable {
  int table_log;
  // Next states grouped by symbol, ascending within each group; the values run from the table size
  // to twice the size less one.
  uint16_t states[1 << kFseMaxTableLog];
  SymbolTransform symbols[kFseMaxSymbol + 1];
};

// The symbols' cells: spread with the table step, the rare (-1) symbols in the top cells.
void SpreadSymbols(uint8_t* cells, const int16_t* norm, uint32_t max_symbol, int table_log, uint32_t high) {
  // Cells above high already belong to the -1 symbols, so the walk steps over them, and the inner
  // loop runs zero times for such symbols. With 32 cells and none taken the order starts 0, 23,
  // 14, 5, 28. The positive counts must sum to high + 1, or cells are left unset or overwritten.
  const uint32_t size = 1u << table_log, mask = size - 1, step = TableStep(size);
  uint32_t position = 0;
  for (uint32_t s = 0; s <= max_symbol; ++s)
    for (int k = 0; k < norm[s]; ++k) {
      cells[position] = static_cast<uint8_t>(s);
      do position = (position + step) & mask;
      while (position > high);
    }
}

// norm must fill the table exactly, with -1 counted as one cell. cumul[s] starts as the first slot
// of symbol s in states.
void BuildEncodeTable(EncodeTable& table, const int16_t* norm, uint32_t max_symbol, int table_log) {
  const uint32_t size = 1u << table_log;
  uint32_t cumul[kFseMaxSymbol + 2];
  uint8_t cells[1 << kFseMaxTableLog];
  uint32_t high = size - 1;
  cumul[0] = 0;
  for (uint32_t s = 1; s <= max_symbol + 1; ++s) {
    if (norm[s - 1] == -1) {
      cumul[s] = cumul[s - 1] + 1;
      cells[high--] = static_cast<uint8_t>(s - 1);
    } else {
      cumul[s] = cumul[s - 1] + static_cast<uint32_t>(norm[s - 1]);
    }
  }
  SpreadSymbols(cells, norm, max_symbol, table_log, high);
  // Visiting the cells in ascending order keeps each symbol's states sorted. This moves the cumul
  // entries forward, so the loop below adds up the group starts again in total.
  for (uint32_t u = 0; u < size; ++u) table.states[cumul[cells[u]]++] = static_cast<uint16_t>(size + u);

  table.table_log = table_log;
  int32_t total = 0;
  for (uint32_t s = 0; s <= max_symbol; ++s) {
    SymbolTransform& t = table.symbols[s];
    const int count = norm[s];
    if (count == 0) {
      // A symbol without cells must not be encoded; the entry only gets defined values.
      t.delta_bits = (static_cast<uint32_t>(table_log + 1) << 16) - size;
      t.delta_find_state = 0;
    } else if (count == -1 || count == 1) {
      // With one cell the cost is table_log bits from any state. The shifted state is then 1, and
      // total - 1 turns it into the symbol's only slot.
      t.delta_bits = (static_cast<uint32_t>(table_log) << 16) - size;
      t.delta_find_state = total - 1;
      ++total;
    } else {
      // With 32 cells and count = 5, max_bits_out is 3 and min_state_plus is 40. States 32 to 39
      // write 2 bits and become 8 or 9, states 40 to 63 write 3 bits and become 5 to 7; less the
      // count of 5, these are the offsets 0 to 4 within the symbol's group.
      const uint32_t max_bits_out = table_log - HighBit(static_cast<uint32_t>(count - 1));
      const uint32_t min_state_plus = static_cast<uint32_t>(count) << max_bits_out;
      t.delta_bits = (max_bits_out << 16) - min_state_plus;
      t.delta_find_state = total - count;
      total += count;
    }
  }
}

// Bits written forwards, least significant first, into a bounded output.
class BitWriter {
 public:
  BitWriter(uint8_t* out, size_t capacity) : start_(out), out_(out), end_(out + capacity) {}

  // The mask lets callers pass a whole state of which only the low bits count. Waiting and new
  // bits together must fit in 64, so Flush has to run often enough.
  void Add(uint64_t value, int bits) {
    container_ |= (value & ((uint64_t{1} << bits) - 1)) << used_;
    used_ += bits;
  }
  void Flush() {
    const int bytes = used_ >> 3;
    if (out_ + 8 <= end_) {
      // Stores 8 bytes but advances only past the complete ones; the next store overwrites the
      // rest. Near the end of the output bytes go out singly, and the first that does not fit sets
      // overflow_.
      std::memcpy(out_, &container_, 8);
      out_ += bytes;
    } else {
      for (int k = 0; k < bytes; ++k) {
        if (out_ == end_) {
          overflow_ = true;
          break;
        }
        *out_++ = static_cast<uint8_t>(container_ >> (8 * k));
      }
    }
    used_ &= 7;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for 8 bytes.
    container_ = bytes == 8 ? 0 : container_ >> (8 * bytes);
  }
  // The end mark, then the last partial byte; the size, or 0 when the output was too small.
  size_t Close() {
    // The 1 bit is the highest set bit of the last byte, so the decoder can tell where the data
    // ends and that byte is never 0.
    Add(1, 1);
    Flush();
    if (used_ > 0) {
      if (out_ == end_) return 0;
      *out_++ = static_cast<uint8_t>(container_);
    }
    return overflow_ ? 0 : static_cast<size_t>(out_ - start_);
  }

 private:
  uint8_t* start_;
  uint8_t* out_;
  uint8_t* end_;
  uint64_t container_ = 0;
  int used_ = 0;
  bool overflow_ = false;
};

struct EncodeState {
  uint32_t value;
};

// Picks a first state for the symbol without writing bits. Adding 1 << 15 rounds up to the
// symbol's larger bit count, and the result is the first slot of its group: for count = 5 in 32
// cells, 40 >> 3 = 5, which is offset 0.
void InitState(EncodeState& state, const EncodeTable& table, uint8_t symbol) {
  const SymbolTransform& t = table.symbols[symbol];
  const uint32_t bits = (t.delta_bits + (1u << 15)) >> 16;
  const uint32_t value = (bits << 16) - t.delta_bits;
  state.value = table.states[static_cast<int32_t>(value >> bits) + t.delta_find_state];
}

void EncodeSymbol(BitWriter& writer, EncodeState& state, const EncodeTable& table, uint8_t symbol) {
  const SymbolTransform& t = table.symbols[symbol];
  // Drops just enough low bits for the rest of the state to fall into the symbol's group of slots.
  // The decoder gets the old state back by adding these bits to the base of its entry.
  const uint32_t bits = (state.value + t.delta_bits) >> 16;
  writer.Add(state.value, static_cast<int>(bits));
  state.value = table.states[static_cast<int32_t>(state.value >> bits) + t.delta_find_state];
}

// The bitstream of n >= 3 bytes: symbols from the last to the first, two alternating states.
size_t EncodeBytes(uint8_t* out, size_t capacity, const uint8_t* source, size_t n, const EncodeTable& table) {
  BitWriter writer(out, capacity);
  const uint8_t* p = source + n;
  EncodeState s1, s2;
  size_t left = n;
  // The decoder takes even positions from its first state and odd ones from its second. The last
  // byte therefore starts s1 when n is odd and s2 when n is even.
  if (n & 1) {
    InitState(s1, table, *--p);
    InitState(s2, table, *--p);
    EncodeSymbol(writer, s1, table, *--p);
    writer.Flush();
    left -= 3;
  } else {
    InitState(s2, table, *--p);
    InitState(s1, table, *--p);
    left -= 2;
  }
  // left is even here; taking one pair when needed leaves a multiple of four for the main loop.
  if (left & 2) {
    EncodeSymbol(writer, s2, table, *--p);
    EncodeSymbol(writer, s1, table, *--p);
    writer.Flush();
    left -= 2;
  }
  // Four symbols add at most 4 * 12 = 48 bits to the 7 that a flush can leave, so one flush per
  // round is enough for the 64-bit container.
  while (left > 0) {
    EncodeSymbol(writer, s2, table, *--p);
    EncodeSymbol(writer, s1, table, *--p);
    EncodeSymbol(writer, s2, table, *--p);
    EncodeSymbol(writer, s1, table, *--p);
    writer.Flush();
    left -= 4;
  }
  // s1 goes last because the decoder reads backwards and wants it first. Add keeps only the low
  // table_log bits, which turns a state from size to 2 * size - 1 into a table index from 0.
  writer.Add(s2.value, table.table_log);
  writer.Flush();
  writer.Add(s1.value, table.table_log);
  writer.Flush();
  return writer.Close();
}

// ---- decoding ----

// Bits read forwards from a bounded input; bits past its end read as 0.
class ForwardBitReader {
 public:
  ForwardBitReader(const uint8_t* in, size_t size) : in_(in), size_(size) {}

  // Does not move the position. The whole load is used only where 8 bytes remain; closer to the
  // end the bytes are gathered one by one, so nothing outside the input is read.
  uint32_t Peek(int bits) const {
    const size_t byte = position_ >> 3;
    uint64_t v = 0;
    if (byte + 8 <= size_) {
      v = LoadLE64(in_ + byte);
    } else {
      for (size_t k = 0; k < 8 && byte + k < size_; ++k) v |= uint64_t{in_[byte + k]} << (8 * k);
    }
    return static_cast<uint32_t>((v >> (position_ & 7)) & ((uint64_t{1} << bits) - 1));
  }
  // May pass the end of the input; FSEReadNCount compares Position with the size once it is done.
  void Skip(int bits) { position_ += static_cast<uint64_t>(bits); }
  uint64_t Position() const { return position_; }

 private:
  const uint8_t* in_;
  size_t size_;
  uint64_t position_ = 0;
};

}  // namespace

int64_t FSECount(uint32_t counts[256], uint32_t* max_symbol, const uint8_t* source, size_t n, bool checked) {
  // Neighbouring bytes are counted in different tables, so a run of equal bytes does not make each
  // increment wait for the one before it. The sums are formed below.
  uint32_t partial[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++partial[0][source[i]];
    ++partial[1][source[i + 1]];
    ++partial[2][source[i + 2]];
    ++partial[3][source[i + 3]];
  }
  for (; i < n; ++i) ++partial[0][source[i]];
  uint32_t largest_symbol = 0, largest_count = 0;
  for (int s = 0; s < 256; ++s) {
    counts[s] = partial[0][s] + partial[1][s] + partial[2][s] + partial[3][s];
    if (counts[s] > 0) largest_symbol = static_cast<uint32_t>(s);
    largest_count = std::max(largest_count, counts[s]);
  }
  // On this error counts is already filled, but max_symbol keeps the caller's value.
  if (checked && largest_symbol > *max_symbol) return kFseGeneric;
  *max_symbol = largest_symbol;
  return largest_count;
}

int64_t FSENormalizeCount(int16_t* normalized, int table_log, const uint32_t* count, size_t total,
                          uint32_t max_symbol) {
  // A table_log of 0 asks for the default.
  if (table_log == 0) table_log = kFseDefaultTableLog;
  if (table_log < kFseMinTableLog) return kFseGeneric;
  if (table_log > kFseMaxTableLog) return kFseTableLogTooLarge;
  if (max_symbol > kFseMaxSymbol) return kFseMaxSymbolTooLarge;
  // Refuses a table that could be too small to give every symbol a cell. The counts are expected
  // to sum to total.
  if (total == 0 || table_log < MinTableLog(total, max_symbol)) return kFseGeneric;
  static constexpr uint32_t kRestToBeat[] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};
  const uint64_t scale = 62 - table_log;
  // Cells per count in fixed point. As no count exceeds total, count * step stays within 2^62 and
  // cannot overflow.
  const uint64_t step = (uint64_t{1} << 62) / total;
  const uint64_t v_step = uint64_t{1} << (scale - 20);
  int still_to_distribute = 1 << table_log;
  uint32_t largest = 0;
  int16_t largest_probability = 0;
  const uint32_t low_threshold = static_cast<uint32_t>(total >> table_log);
  for (uint32_t s = 0; s <= max_symbol; ++s) {
    if (count[s] == total) return 0;
    if (count[s] == 0) {
      normalized[s] = 0;
      continue;
    }
    // A -1 symbol still takes one whole cell from the table.
    if (count[s] <= low_threshold) {
      normalized[s] = -1;
      --still_to_distribute;
      continue;
    }
    int16_t probability = static_cast<int16_t>((count[s] * step) >> scale);
    if (probability < 8) {
      // For small shares the fraction must beat a limit given in units of 2^-20 cell. With total =
      // 1000 and table_log = 5, a count of 45 is 1.44 cells and stays at 1, while 46 is 1.47 and
      // becomes 2, as the limit there is about 0.451. Entry 0 rounds any remainder up, so no
      // symbol that occurs ends with 0 cells.
      const uint64_t rest_to_beat = v_step * kRestToBeat[probability];
      probability += (count[s] * step) - (static_cast<uint64_t>(probability) << scale) > rest_to_beat;
    }
    if (probability > largest_probability) {
      largest_probability = probability;
      largest = s;
    }
    normalized[s] = probability;
    still_to_distribute -= probability;
  }
  // The largest symbol absorbs the rounding error, so the sum becomes exact: 34 cells given out of
  // 32 with a largest share of 10 leaves it 8. If that would cost it half or more, the shares are
  // worked out afresh.
  if (-still_to_distribute >= (normalized[largest] >> 1)) {
    const int64_t result = NormalizeSecondMethod(normalized, table_log, count, total, max_symbol);
    if (result < 0) return result;
  } else {
    normalized[largest] = static_cast<int16_t>(normalized[largest] + still_to_distribute);
  }
  return table_log;
}

int64_t FSEWriteNCount(uint8_t* destination, size_t capacity, const int16_t* normalized, uint32_t max_symbol,
                       int table_log) {
  if (table_log > kFseMaxTableLog) return kFseTableLogTooLarge;
  if (table_log < kFseMinTableLog) return kFseGeneric;
  if (max_symbol > kFseMaxSymbol) return kFseMaxSymbolTooLarge;
  uint8_t* out = destination;
  uint8_t* const end = destination + capacity;
  const int table_size = 1 << table_log;
  uint32_t bits = static_cast<uint32_t>(table_log - kFseMinTableLog);
  int used = 4;
  // One more than the cells still to be described, so 1 means that the table is complete.
  int remaining = table_size + 1;
  int threshold = table_size;
  int bit_count = table_log + 1;
  uint32_t symbol = 0;
  bool previous_zero = false;
  auto emit16 = [&]() {
    if (end - out < 2) return false;
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out += 2;
    bits >>= 16;
    used -= 16;
    return true;
  };
  while (symbol <= max_symbol && remaining > 1) {
    // After a zero count comes the number of further zeros in 2-bit fields, where 3 means three
    // zeros and more to follow: 7 zeros are written 3, 3, 1. Sixteen 1 bits are eight such fields,
    // or 24 zeros.
    if (previous_zero) {
      uint32_t start = symbol;
      while (symbol <= max_symbol && normalized[symbol] == 0) ++symbol;
      // Zeros up to the end while cells are still open mean that the counts do not sum to the
      // table size, which the check after the loop reports.
      if (symbol > max_symbol) break;
      while (symbol >= start + 24) {
        start += 24;
        bits += 0xFFFFu << used;
        used += 16;
        if (!emit16()) return kFseDstTooSmall;
      }
      while (symbol >= start + 3) {
        start += 3;
        bits += 3u << used;
        used += 2;
      }
      bits += (symbol - start) << used;
      used += 2;
      if (used > 16 && !emit16()) return kFseDstTooSmall;
    }
    int count = normalized[symbol++];
    // The stored value, count + 1, lies between 0 and remaining, so some codes of bit_count bits
    // would go unused; the max smallest values are written one bit shorter instead. At the start
    // with table_log = 5, remaining is 33 and max is 30: values 0 to 29 take 5 bits, 30 and 31
    // take 6, and 32 and 33 are stored as 62 and 63.
    const int max = (2 * threshold - 1) - remaining;
    remaining -= count < 0 ? -count : count;
    ++count;
    if (count >= threshold) count += max;
    bits += static_cast<uint32_t>(count) << used;
    used += bit_count;
    used -= count < max;
    previous_zero = count == 1;
    if (remaining < 1) return kFseGeneric;
    // Keeps threshold at the largest power of two not above remaining, so fields get shorter as
    // the table fills up. The reader must make the same steps.
    while (remaining < threshold) {
      --bit_count;
      threshold >>= 1;
    }
    if (used > 16 && !emit16()) return kFseDstTooSmall;
  }
  if (remaining != 1) return kFseGeneric;
  // The last bits are padded to a whole byte, so the payload starts on a byte boundary.
  const int tail = (used + 7) / 8;
  if (end - out < tail) return kFseDstTooSmall;
  for (int k = 0; k < tail; ++k) out[k] = static_cast<uint8_t>(bits >> (8 * k));
  return (out + tail) - destination;
}

int64_t FSEReadNCount(int16_t* normalized, uint32_t* max_symbol, int* table_log, const uint8_t* source,
                      size_t size) {
  std::fill(normalized, normalized + kFseMaxSymbol + 1, int16_t{0});
  ForwardBitReader reader(source, size);
  const int log = static_cast<int>(reader.Peek(4)) + kFseMinTableLog;
  // Logs from 13 to 15 pass here and are refused later, when the decoding table is built.
  if (log > 15) return kFseTableLogTooLarge;
  reader.Skip(4);
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  int bit_count = log + 1;
  uint32_t symbol = 0;
  bool previous_zero = false;
  while (remaining > 1 && symbol <= kFseMaxSymbol) {
    if (previous_zero) {
      uint32_t next = symbol;
      while (reader.Peek(16) == 0xFFFF) {
        next += 24;
        reader.Skip(16);
        if (next > kFseMaxSymbol + 1) return kFseMaxSymbolTooSmall;
      }
      // Ends even on damaged input, because bits past the end read as 0.
      while (reader.Peek(2) == 3) {
        next += 3;
        reader.Skip(2);
      }
      next += reader.Peek(2);
      reader.Skip(2);
      if (next > kFseMaxSymbol) return kFseMaxSymbolTooSmall;
      while (symbol < next) normalized[symbol++] = 0;
    }
    const int max = (2 * threshold - 1) - remaining;
    const uint32_t peeked = reader.Peek(bit_count);
    int count;
    // Reverses the writer's short codes: if the low bits are below max, the field was one bit
    // shorter and the extra bit stays unread.
    if (static_cast<int>(peeked & (threshold - 1)) < max) {
      count = static_cast<int>(peeked & (threshold - 1));
      reader.Skip(bit_count - 1);
    } else {
      count = static_cast<int>(peeked & (2 * threshold - 1));
      if (count >= threshold) count -= max;
      reader.Skip(bit_count);
    }
    --count;
    remaining -= count < 0 ? -count : count;
    if (remaining < 1) return kFseGeneric;
    normalized[symbol++] = static_cast<int16_t>(count);
    previous_zero = count == 0;
    while (remaining < threshold) {
      --bit_count;
      threshold >>= 1;
    }
  }
  if (remaining != 1) return symbol > kFseMaxSymbol ? kFseMaxSymbolTooLarge : kFseGeneric;
  // Bits past the end read as 0 without an error, so a header that is cut short shows only here.
  if (reader.Position() > 8 * static_cast<uint64_t>(size)) return kFseSrcSizeWrong;
  *max_symbol = symbol - 1;
  *table_log = log;
  return static_cast<int64_t>((reader.Position() + 7) / 8);
}

int64_t FSEBuildDecodeTable(FseDecodeEntry* table, const int16_t* normalized, uint32_t max_symbol,
                            int table_log) {
  if (max_symbol > kFseMaxSymbol) return kFseMaxSymbolTooLarge;
  if (table_log > kFseMaxTableLog) return kFseTableLogTooLarge;
  if (table_log < kFseMinTableLog) return kFseGeneric;
  const uint32_t size = 1u << table_log;
  uint32_t cells_used = 0;
  for (uint32_t s = 0; s <= max_symbol; ++s) {
    if (normalized[s] < -1) return kFseGeneric;
    cells_used += normalized[s] == -1 ? 1u : static_cast<uint32_t>(normalized[s]);
  }
  // This check has to precede the spreading: with exactly size cells claimed, each cell is set
  // once and the walk ends.
  if (cells_used != size) return kFseGeneric;

  uint16_t next_state[kFseMaxSymbol + 1];
  uint8_t cells[1 << kFseMaxTableLog];
  uint32_t high = size - 1;
  for (uint32_t s = 0; s <= max_symbol; ++s) {
    if (normalized[s] == -1) {
      cells[high--] = static_cast<uint8_t>(s);
      next_state[s] = 1;
    } else {
      next_state[s] = static_cast<uint16_t>(normalized[s]);
    }
  }
  SpreadSymbols(cells, normalized, max_symbol, table_log, high);
  for (uint32_t u = 0; u < size; ++u) {
    const uint8_t symbol = cells[u];
    // The cells of a symbol with count c get the numbers c to 2c - 1 in ascending order. In 32
    // cells with c = 5, number 5 gives 3 bits and base 40 - 32 = 8, number 8 gives 2 bits and base
    // 0. Base plus bits read is thus always an index inside the table.
    const uint32_t next = next_state[symbol]++;
    const int bits = table_log - HighBit(next);
    table[u].symbol = symbol;
    table[u].bits = static_cast<uint8_t>(bits);
    table[u].base = static_cast<uint16_t>((next << bits) - size);
  }
  return 0;
}

int64_t FSECompress(uint8_t* destination, size_t capacity, const uint8_t* source, size_t n) {
  if (n <= 1) return 0;
  uint32_t counts[256];
  uint32_t max_symbol = kFseMaxSymbol;
  const int64_t largest = FSECount(counts, &max_symbol, source, n, false);
  if (static_cast<size_t>(largest) == n) return 1;
  // For n = 2 the largest count is 2 or 1, so one of these returns applies and EncodeBytes gets
  // the 3 bytes or more it needs.
  if (largest == 1 || static_cast<size_t>(largest) < (n >> 7)) return 0;

  const int table_log = OptimalTableLog(n, max_symbol);
  int16_t normalized[kFseMaxSymbol + 1];
  const int64_t normalized_log = FSENormalizeCount(normalized, table_log, counts, n, max_symbol);
  if (normalized_log < 0) return normalized_log;
  const int64_t header = FSEWriteNCount(destination, capacity, normalized, max_symbol, table_log);
  if (header < 0) return header;

  EncodeTable table;
  BuildEncodeTable(table, normalized, max_symbol, table_log);
  const size_t payload = EncodeBytes(destination + header, capacity - static_cast<size_t>(header), source, n, table);
  // A payload that does not fit counts as not worth coding, whereas a header that does not fit
  // returns an error.
  if (payload == 0) return 0;
  const size_t total = static_cast<size_t>(header) + payload;
  return total >= n - 1 ? 0 : static_cast<int64_t>(total);
}

int64_t FSEDecompress(uint8_t* destination, size_t n, const uint8_t* source, size_t source_size) {
  if (source_size < 4) return kFseSrcSizeWrong;
  int16_t normalized[kFseMaxSymbol + 1];
  uint32_t max_symbol = 0;
  int table_log = 0;
  const int64_t header = FSEReadNCount(normalized, &max_symbol, &table_log, source, source_size);
  if (header < 0) return header;
  if (static_cast<size_t>(header) >= source_size) return kFseSrcSizeWrong;
  if (table_log > kFseMaxTableLog) return kFseTableLogTooLarge;
  FseDecodeEntry table[1 << kFseMaxTableLog];
  const int64_t built = FSEBuildDecodeTable(table, normalized, max_symbol, table_log);
  if (built < 0) return built;

  const uint8_t* payload = source + header;
  const size_t length = source_size - static_cast<size_t>(header);
  const uint8_t last = payload[length - 1];
  if (last == 0) return kFseGeneric;
  // The bitstream is read backwards from its end mark, 8 bytes at a time from a copy that has 8
  // readable bytes past its end.
  constexpr size_t kCopyCapacity = FSECompressBound(65536) + 8;
  uint8_t local[1024];
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* bits = local;
  if (length + 8 > sizeof local) {
    // Bounds the allocation by what a block of 65536 bytes can need.
    if (length + 8 > kCopyCapacity) return kFseSrcSizeWrong;
    heap.reset(new (std::nothrow) uint8_t[length + 8]);
    if (!heap) return kFseGeneric;
    bits = heap.get();
  }
  std::memcpy(bits, payload, length);
  std::memset(bits + length, 0, 8);
  // The number of bits below the end mark. With length = 3 and a last byte of 0x05 this is 24 - 5
  // - 1 = 18.
  uint64_t position = 8 * static_cast<uint64_t>(length) - std::countl_zero(last) - 1;
  auto read = [&](int count) {
    // Steps back first and then reads upwards, so fields come in reverse order of writing while
    // each keeps its own bit order. Callers must make sure that position is at least count, as it
    // is unsigned and would wrap.
    position -= static_cast<uint64_t>(count);
    return static_cast<uint32_t>((LoadLE64(bits + (position >> 3)) >> (position & 7)) & ((uint64_t{1} << count) - 1));
  };
  if (position < 2 * static_cast<uint64_t>(table_log)) return kFseCorrupt;
  uint32_t state1 = read(table_log);
  uint32_t state2 = read(table_log);
  // Every symbol but the last two is followed by the bits of the state that produced it.
  const size_t updates = n >= 2 ? n - 2 : 0;
  size_t k = 0;
  // Two symbols per step while the bits surely suffice (each read takes at most table_log bits).
  while (k + 2 <= updates && position >= 2 * static_cast<uint64_t>(table_log)) {
    const FseDecodeEntry e1 = table[state1];
    destination[k] = e1.symbol;
    state1 = e1.base + read(e1.bits);
    const FseDecodeEntry e2 = table[state2];
    destination[k + 1] = e2.symbol;
    state2 = e2.base + read(e2.bits);
    k += 2;
  }
  // k is even here, so its parity still selects the right state. This loop checks the bits before
  // each read and takes the last two symbols from the states without reading more.
  for (; k < n; ++k) {
    uint32_t& state = (k & 1) ? state2 : state1;
    const FseDecodeEntry entry = table[state];
    destination[k] = entry.symbol;
    if (k < updates) {
      if (position < entry.bits) return kFseCorrupt;
      state = entry.base + read(entry.bits);
    }
  }
  // Unread bits mean that the block does not end after n symbols.
  if (position != 0) return kFseDstTooSmall;
  return static_cast<int64_t>(n);
}

}  // namespace skarvel::storage
