// A writer of tree files for tests and benchmarks (the program itself writes none):
// the layout of a tree file of versions 0 to 11 written from a game tree in memory
// and the front end's situation, field by field, so the reader can be checked
// against files it did not write. The per-node values come from the storages'
// accessors (their Save where a class has one), the coded blocks from the codecs'
// encoders; everything around them is laid out here.
//
// The tree's storages must be of the classes the file's version implies (a tree of
// data version v built with the file's compression level), and allocated.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cards/hand_settings.h"
#include "engine/game_tree.h"
#include "engine/rake.h"
#include "engine/traverse/node_strategy.h"
#include "eval/float_buffer.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"
#include "storage/adaptive_river_storage.h"
#include "storage/codec/block_codec.h"
#include "storage/compressed_river_storage.h"
#include "storage/fast_pack.h"
#include "storage/io/binary_writer.h"
#include "storage/lock_record.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/short_river_storage.h"
#include "storage/storage_unit.h"
#include "storage/turn_storage.h"

namespace skarvel::testing {

// Says what the written file looks like; the defaults give version 11 in the fast layout. The
// codec ids count only where a coded section takes the slow layout: in versions 4 and 5 whatever
// fast_layout says, and in later versions when fast_layout is false. Versions below 4 have no
// coded section.
struct TreeFileOptions {
  int32_t version = 11;
  // Stored as a byte from version 4 on. When set, the section of coded values is left out, though
  // the array sizes ahead of it are still written.
  bool tree_flag = false;
  bool fast_layout = true;  // version 6 and later: coded sections in the fast layout
  int codec_id = storage::kFseCodecId;  // codec of the slow layout
  int codec_id_strategies = -1;          // another codec for the saved strategies (-1: the same)
};

// Where some fields of the written file begin, for tests that damage them.
struct TreeFileOffsets {
  // Positions are in bytes from the start of the file. A field that the version or the options
  // leave out keeps 0, which no written field can have, because four fixed bytes open the file.
  size_t tree_flag = 0, low_rank = 0, rule = 0, order = 0, flop = 0, turn = 0, river = 0, pot = 0;
  size_t ranges = 0, lines = 0, header = 0, forgotten_street = 0, rake = 0, level = 0, iterations = 0;
  size_t first_split_count = 0;  // the first int32 array count or int16-array count of a split record
  size_t sizes = 0;              // the first four sizes of step 3a
  size_t values = 0, strategies = 0, info = 0;  // the coded sections and the information lines
  size_t coded_river = 0, coded_river_end = 0;   // the first coded river storage's stored form
  size_t end = 0;
};

// A growing image of the file. Size() is the position of the next byte, so an offset is noted by
// calling it just before the write it belongs to.
class ByteSink {
 public:
  // Appends the value's bytes as they lie in memory, hence in the host's byte order. T must be
  // trivially copyable and free of padding, and it alone sets the stored width, which is why many
  // calls name it instead of letting the argument decide.
  template <class T>
  void Put(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  void PutBytes(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
  }
  size_t Size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

// The stored lock record: flags, and with a mask its hand count and runs of
// alternating unlocked and locked hands, the first unlocked.
inline void PutLockRecord(ByteSink& out, const storage::ComboLockRecord& record) {
  out.Put<uint32_t>(record.flags);
  // Without a mask the record ends here, four bytes long.
  if (!record.mask) return;
  std::vector<int16_t> runs;
  // Starting from 0 makes the first run an unlocked one even when the first hand is locked: the
  // mask 1 1 0 gives the runs 0, 2, 1, and the mask 0 0 1 1 1 gives 2, 3.
  uint8_t value = 0;
  int16_t length = 0;
  for (int32_t h = 0; h < record.hand_count; ++h) {
    const uint8_t locked = record.mask[h] != 0;
    if (locked == value) {
      ++length;
    } else {
      runs.push_back(length);
      value = locked;
      length = 1;
    }
  }
  // The loop stores a run only when the next one starts, so the last is still pending here. With
  // no hands at all the length is 0 and no run is stored.
  if (length > 0) runs.push_back(length);
  out.Put<int16_t>(static_cast<int16_t>(record.hand_count));
  out.Put<int16_t>(static_cast<int16_t>(runs.size()));
  for (int16_t run : runs) out.Put(run);
}

// The 24-bit variant of the fast packed code: every sub-block in 3-byte values
// (mode 3), every tail chunk with header 2 and 3-byte values.
inline std::vector<uint8_t> EncodeU24(const uint32_t* values, int32_t n) {
  std::vector<uint8_t> code;
  auto put24 = [&](uint32_t v) {
    // Lowest byte first. Bits 24 and up are dropped, so a value must be below 16777216 to survive.
    for (int b = 0; b < 3; ++b) code.push_back(static_cast<uint8_t>(v >> (8 * b)));
  };
  int32_t k = 0;
  // Full groups of 32 come first, then the rest in chunks of up to 8. For n = 40 that is 1 + 96
  // bytes and then 1 + 24, 122 in all; for n = 35 the tail is 1 + 9 bytes. A short last chunk
  // isn't padded.
  for (; k + 32 <= n; k += 32) {
    code.push_back(0xFF);
    for (int32_t i = 0; i < 32; ++i) put24(values[k + i]);
  }
  for (; k < n; k += 8) {
    code.push_back(2);
    for (int32_t i = k; i < std::min(n, k + 8); ++i) put24(values[i]);
  }
  return code;
}

// A coded section: the fast layout (int16 length and the fast packed code per
// block) or the slow one (the blocks through a codec into 24 channels, stored as
// uint64 length and bytes each). Versions 6 and later begin with the layout flag.
class CodedSection {
 public:
  // Before version 6 there is no flag to tell the layouts apart, so the slow one is taken even
  // when the fast one is asked for. The compressor keeps this object as the context of its
  // callback, so the section must stay where it is until it is finished.
  CodedSection(ByteSink& out, int32_t version, bool fast_layout, int codec_id) : out_(out) {
    fast_ = version >= 6 && fast_layout;
    if (version >= 6) out_.Put<uint8_t>(fast_ ? 1 : 0);
    if (!fast_) compressor_ = storage::CreateCompressor(codec_id, nullptr, nullptr, &WriteChannel, this, nullptr);
  }
  // Leaving the scope completes a slow section. Until then only the layout flag has reached the
  // sink, so nothing that follows the section in the file may be written while it is alive.
  ~CodedSection() { Finish(); }

  void Block32(const int32_t* values, int32_t n) {
    // An empty block leaves no trace in either layout, not even a length of 0.
    if (n < 1) return;
    if (fast_) {
      uint8_t code[8192];
      const uint8_t* end = storage::EncodeFastFloats(code, values, n);
      PutFast(code, end);
    } else {
      compressor_->CompressBlock32(values, nullptr, n);
    }
  }
  void Block16(const uint16_t* values, int32_t n) {
    if (n < 1) return;
    if (fast_) {
      uint8_t code[4096];
      const uint8_t* end = storage::EncodeFastU16(code, values, n);
      PutFast(code, end);
    } else {
      compressor_->CompressBlock16(values, nullptr, n);
    }
  }
  void Finish() {
    // The fast layout has written each block already. The finished_ mark lets a caller finish
    // early without the destructor storing the channels twice; in the slow layout no block may
    // follow, since the compressor is gone.
    if (fast_ || finished_) return;
    finished_ = true;
    // Must come before the lengths are taken, as the compressor may still hand over its last bytes
    // through WriteChannel.
    compressor_->Finish();
    compressor_.reset();
    // Every channel gets its length, an empty one a plain 0, so the number of lengths is fixed.
    for (const std::vector<uint8_t>& channel : channels_) {
      out_.Put<uint64_t>(channel.size());
      out_.PutBytes(channel.data(), channel.size());
    }
  }

 private:
  // Collects output per channel instead of writing it on: pieces of different channels may arrive
  // interleaved, while the file wants each channel whole and behind its length.
  static bool WriteChannel(void* context, int channel, const void* bytes, size_t count) {
    auto* self = static_cast<CodedSection*>(context);
    const auto* p = static_cast<const uint8_t*>(bytes);
    self->channels_[channel].insert(self->channels_[channel].end(), p, p + count);
    return true;
  }
  void PutFast(const uint8_t* code, const uint8_t* end) {
    out_.Put<int16_t>(static_cast<int16_t>(end - code));
    out_.PutBytes(code, static_cast<size_t>(end - code));
  }

  ByteSink& out_;
  bool fast_ = false;
  bool finished_ = false;
  std::unique_ptr<storage::CompressorInterface> compressor_;
  std::vector<uint8_t> channels_[storage::kChannelCount];
};

// The stored forms of the storages, as a file of `version` lays them out.
class StorageFormWriter {
 public:
  StorageFormWriter(ByteSink& out, int32_t version) : out_(out), version_(version) {}

  // Picks the layout by the storage's actual class; a turn storage is simply its units one after
  // another. The primary flag, true for a node's regret storage, matters only to the compressed
  // class.
  void Write(storage::StorageInterface& storage, bool primary) {
    if (auto* unit = dynamic_cast<storage::StorageUnit*>(&storage)) return Unit(*unit);
    if (auto* turn = dynamic_cast<storage::TurnStorage*>(&storage)) {
      for (int32_t t = 0; t < turn->UnitCount(); ++t) Unit(turn->Unit(t));
      return;
    }
    if (auto* river = dynamic_cast<storage::RiverStorage*>(&storage)) return FloatRiver(*river);
    if (auto* regrets = dynamic_cast<storage::ShortRiverStorage*>(&storage)) return ShortRiver(*regrets);
    if (auto* sums = dynamic_cast<storage::RiverStorage16*>(&storage)) return River16(*sums);
    if (auto* sums = dynamic_cast<storage::AdaptiveRiverStorage*>(&storage)) return Adaptive(*sums);
    if (auto* coded = dynamic_cast<storage::CompressedRiverStorage*>(&storage)) return Compressed(*coded, primary);
    throw std::logic_error("storage class without a stored form");
  }

 private:
  // Visits boards subtree by subtree with the subtree i, the node j within it and the node's index
  // c in the whole layout: with first_node 3, node 2 of a subtree has c = 5. Lock records, values
  // and scales share this order, so they line up.
  template <class Visit>
  static void ForEachBoard(const storage::RiverLayout& layout, Visit visit) {
    for (int32_t i = 0; i < layout.subtree_count; ++i)
      for (int32_t j = 0; j < layout.subtrees[i].node_count; ++j) visit(i, j, layout.subtrees[i].first_node + j);
  }

  void Locks(storage::RiverStorageBase& storage) {
    ForEachBoard(storage.Layout(), [&](int32_t i, int32_t j, int32_t) { PutLockRecord(out_, *storage.LockRecord(i, j)); });
  }

  void Unit(storage::StorageUnit& unit) {
    PutLockRecord(out_, *unit.LockRecord(-1, -1));
    const int32_t n = unit.HandCount(-1, -1);
    for (int32_t a = 0; a < unit.ActionCount(); ++a) {
      const float* row = unit.Row(a);
      // A missing row is written as zeros, so the stored size depends on the hand and action
      // counts alone.
      for (int32_t h = 0; h < n; ++h) out_.Put<float>(row ? row[h] : 0.0f);
    }
  }

  void FloatRiver(storage::RiverStorage& river) {
    Locks(river);
    const storage::RiverLayout& layout = river.Layout();
    ForEachBoard(layout, [&](int32_t i, int32_t j, int32_t c) {
      const int32_t n = layout.nodes[c].hand_count;
      for (int32_t a = 0; a < layout.action_count; ++a) {
        // A subtree no solve has touched reads as zeros; its memory was never written.
        const float* row = river.Touched(i) ? river.Row(i, j, a) : nullptr;
        for (int32_t h = 0; h < n; ++h) out_.Put<float>(row ? row[h] : 0.0f);
      }
    });
  }

  void PackedU16(const uint16_t* row, int32_t n) {
    // The copy lets a null row be coded as zeros like any other row.
    std::vector<uint16_t> values(n, 0);
    if (row) std::copy(row, row + n, values.begin());
    uint8_t code[4200];
    const uint8_t* end = storage::EncodeFastU16(code, values.data(), n);
    out_.Put<int16_t>(static_cast<int16_t>(end - code));
    out_.PutBytes(code, static_cast<size_t>(end - code));
  }

  void ShortRiver(storage::ShortRiverStorage& regrets) {
    Locks(regrets);
    const storage::RiverLayout& layout = regrets.Layout();
    ForEachBoard(layout, [&](int32_t i, int32_t j, int32_t c) {
      const int32_t n = layout.nodes[c].hand_count;
      for (int32_t a = 0; a < layout.action_count; ++a) {
        const uint16_t* row = regrets.Row(i, j, a);
        // Versions before 4 store the raw 16-bit values without a length; from 4 on each row is
        // packed behind its own.
        if (version_ >= 4) {
          PackedU16(row, n);
        } else {
          for (int32_t h = 0; h < n; ++h) out_.Put<uint16_t>(row ? row[h] : 0);
        }
      }
    });
    // The scales trail all the rows rather than sitting beside their nodes.
    if (version_ >= 9)
      ForEachBoard(layout, [&](int32_t i, int32_t j, int32_t) { out_.Put<float>(regrets.NodeScale(i, j)); });
  }

  void River16(storage::RiverStorage16& sums) {
    Locks(sums);
    out_.Put<uint8_t>(storage::RiverStorage16::kLevel);
    const storage::RiverLayout& layout = sums.Layout();
    for (int32_t s = 0; s < layout.subtree_count; ++s) {
      // Each subtree's part opens with the multiplier and the row exponents of all the storage's
      // boards, not just its own; only the rows after them belong to subtree s.
      out_.Put<float>(sums.WeightMultiplier());
      ForEachBoard(layout, [&](int32_t i, int32_t j, int32_t) {
        for (int32_t a = 0; a < layout.action_count; ++a) out_.Put<uint8_t>(sums.RowExponent(i, j, a));
      });
      for (int32_t j = 0; j < layout.subtrees[s].node_count; ++j) {
        const int32_t n = layout.nodes[layout.subtrees[s].first_node + j].hand_count;
        for (int32_t a = 0; a < layout.action_count; ++a) PackedU16(sums.Row(s, j, a), n);
      }
    }
  }

  void Adaptive(storage::AdaptiveRiverStorage& sums) {
    Locks(sums);
    out_.Put<uint8_t>(storage::AdaptiveRiverStorage::kLevel);
    const storage::RiverLayout& layout = sums.Layout();
    for (int32_t s = 0; s < layout.subtree_count; ++s) {
      // The width is chosen per subtree and its flag precedes the rows, because the two row codes
      // differ.
      const bool wide = sums.Wide(s);
      out_.Put<uint8_t>(wide ? 1 : 0);
      for (int32_t j = 0; j < layout.subtrees[s].node_count; ++j) {
        const int32_t n = layout.nodes[layout.subtrees[s].first_node + j].hand_count;
        for (int32_t a = 0; a < layout.action_count; ++a) {
          std::vector<uint32_t> values(n);
          for (int32_t h = 0; h < n; ++h) values[h] = sums.Value(s, j, a, h);
          if (!wide) {
            // Keeps the low 16 bits of each value, so a subtree holding anything above 65535 has
            // to report itself as wide.
            std::vector<uint16_t> narrow(values.begin(), values.end());
            PackedU16(narrow.data(), n);
            continue;
          }
          const std::vector<uint8_t> code = EncodeU24(values.data(), n);
          out_.Put<int16_t>(static_cast<int16_t>(code.size()));
          out_.PutBytes(code.data(), code.size());
        }
      }
    }
  }

  // The storage's own stored form; files before version 9 carry no node scales.
  void Compressed(storage::CompressedRiverStorage& coded, bool primary) {
    storage::MemoryWriter form;
    coded.Save(form);
    size_t size = form.bytes.size();
    // The cut relies on the scales being the last thing in the saved form, one float per node: 10
    // nodes take off 40 bytes. Only the primary storage is shortened.
    if (primary && version_ < 9) size -= sizeof(float) * static_cast<size_t>(coded.Layout().node_count);
    out_.PutBytes(form.bytes.data(), size);
  }

  ByteSink& out_;
  int32_t version_;
};

// The solver header, compression level and strategy sections of a tree.
class StrategySectionWriter {
 public:
  StrategySectionWriter(ByteSink& out, const TreeFileOptions& options, TreeFileOffsets& offsets)
      : out_(out), options_(options), offsets_(offsets) {}

  void Header(const engine::GameTree& tree, int32_t level) {
    offsets_.header = out_.Size();
    out_.Put<uint32_t>(tree.flags);
    offsets_.forgotten_street = out_.Size();
    out_.Put<int32_t>(tree.forgotten_street);
    out_.Put<int32_t>(tree.results_iteration);
    for (double value : tree.results) out_.Put(value);
    out_.Put(tree.mean_value);
    out_.Put(tree.exploitability);
    if (options_.version >= 11) {
      offsets_.rake = out_.Size();
      // The rake comes from the engine's current settings, not from the tree, so they must still
      // be those the tree was built with.
      out_.Put<float>(engine::RakeRate());
      out_.Put<float>(engine::RakeCap());
    }
    offsets_.level = out_.Size();
    out_.Put<int32_t>(level);
  }

  // Writes everything from the iteration count to the saved strategies. Up to version 3 each
  // node's split records and storages hold all the numbers. From version 4 the split records
  // shrink, and the value arrays follow for the whole tree, first all sizes and then all values.
  // With a forgotten street, saved strategies take the place of the storages.
  void Strategies(engine::GameTree& tree) {
    const int32_t v = options_.version, f = tree.forgotten_street;
    offsets_.iterations = out_.Size();
    out_.Put<int32_t>(tree.iterations);
    for (engine::GameNode& node : tree.nodes) {
      if (Kept(tree, node)) {
        for (int32_t e = 0; e < Entries(node); ++e) SplitRecord(node.split_states[e]);
      }
      // A negative forgotten_street means that nothing was forgotten, so the storages go in whole.
      // Versions up to 3 have no saved strategies and take the storages in any case.
      if (f < 0 || v <= 3) {
        StorageFormWriter forms(out_, v);
        if (node.regret_storage) Form(forms, *node.regret_storage, true);
        if (node.average_storage) Form(forms, *node.average_storage, false);
      }
    }
    if (v < 4) return;
    offsets_.sizes = out_.Size();
    // Walks the same entries in the same order as the value loop below; the two must stay alike,
    // since a coded value block doesn't carry its element count.
    ForEachKept(tree, [&](engine::SplitCardState& entry) {
      for (int k = 0; k < 4; ++k) out_.Put<int32_t>(ValueArray(entry, k).count);
    });
    if (!options_.tree_flag) {
      offsets_.values = out_.Size();
      CodedSection section(out_, v, options_.fast_layout, options_.codec_id);
      ForEachKept(tree, [&](engine::SplitCardState& entry) {
        for (int k = 0; k < 4; ++k) {
          const eval::FloatBuffer& array = ValueArray(entry, k);
          std::vector<int32_t> codes(array.count);
          for (int32_t h = 0; h < array.count; ++h) {
            // Values are kept in hundredths, rounded to the nearest.
            const int32_t value = array.data ? static_cast<int32_t>(std::lround(array.data[h] / 0.01)) : 0;
            // Folds the sign into the lowest bit so that small values of either sign give small
            // codes: 0.50 becomes 50 and then 100, while -0.50 becomes -50 and then 99. The shift
            // is done unsigned because a negative value would be shifted otherwise.
            codes[h] = static_cast<int32_t>((static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
          }
          section.Block32(codes.data(), array.count);
        }
      });
    }
    if (f >= 0) {
      offsets_.strategies = out_.Size();
      const int codec = options_.codec_id_strategies >= 0 ? options_.codec_id_strategies : options_.codec_id;
      CodedSection section(out_, v, options_.fast_layout, codec);
      const int32_t turns = static_cast<int32_t>(tree.board_tables->turns.size());
      for (engine::GameNode& node : tree.nodes) {
        // Only streets before the forgotten one are saved. With f = 2 that is street 1 alone,
        // written once with board index -1; with f = 3 street 2 follows, once per turn record.
        if (node.street >= f || !node.regret_storage) continue;
        if (node.street == 1) {
          SavedStrategy(node, section, -1);
        } else {
          for (int32_t t = 0; t < turns; ++t) SavedStrategy(node, section, t);
        }
      }
    }
  }

 private:
  void Form(StorageFormWriter& forms, storage::StorageInterface& storage, bool primary) {
    const size_t start = out_.Size();
    forms.Write(storage, primary);
    // Zero serves as "not found yet", which works because the header always lies before any
    // storage. Later coded storages leave the first one's range alone.
    if (offsets_.coded_river == 0 && dynamic_cast<storage::CompressedRiverStorage*>(&storage) != nullptr) {
      offsets_.coded_river = start;
      offsets_.coded_river_end = out_.Size();
    }
  }

  // The record, size and value loops all take their entry count from here.
  static int32_t Entries(const engine::GameNode& node) { return node.street == 2 ? 1 : engine::kTurnCards; }
  bool Kept(const engine::GameTree& tree, const engine::GameNode& node) const {
    const int32_t f = tree.forgotten_street;
    // Versions below 3 keep the split records of every street. Later ones stop after the forgotten
    // street, which is itself still included, unlike in the saved strategies.
    return node.split_states && (f < 0 || node.street <= f || options_.version < 3);
  }
  template <class Visit>
  void ForEachKept(engine::GameTree& tree, Visit visit) {
    for (engine::GameNode& node : tree.nodes)
      if (Kept(tree, node))
        for (int32_t e = 0; e < Entries(node); ++e) visit(node.split_states[e]);
  }
  // Numbers the four arrays of an entry: 0 and 1 are values, 2 and 3 are best_values.
  static const eval::FloatBuffer& ValueArray(const engine::SplitCardState& entry, int k) {
    return k < 2 ? entry.values[k] : entry.best_values[k - 2];
  }

  void Array(const eval::FloatBuffer& array, bool doubles) {
    if (first_split_count_) {
      offsets_.first_split_count = out_.Size();
      first_split_count_ = false;
    }
    out_.Put<int32_t>(array.count);
    for (int32_t h = 0; h < array.count; ++h) {
      const float value = array.data ? array.data[h] : 0.0f;
      if (doubles) out_.Put<double>(value);
      else out_.Put<float>(value);
    }
  }

  void SplitRecord(const engine::SplitCardState& entry) {
    const int32_t v = options_.version;
    // Versions 0 and 1 store doubles, 2 and 3 floats, and both hold all six arrays in the record
    // itself.
    if (v < 4) {
      for (int p = 0; p < 2; ++p) Array(entry.reach[p], v < 2);
      for (int k = 0; k < 4; ++k) Array(ValueArray(entry, k), v < 2);
    } else {
      // Both flags come before either array, so it is known up front which arrays follow; a set
      // flag means that the player's array is left out.
      for (int p = 0; p < 2; ++p) out_.Put<uint8_t>(entry.path_reach[p]);
      for (int p = 0; p < 2; ++p) {
        if (entry.path_reach[p]) continue;
        if (first_split_count_) {
          offsets_.first_split_count = out_.Size();
          first_split_count_ = false;
        }
        const eval::FloatBuffer& reach = entry.reach[p];
        out_.Put<int32_t>(reach.count);
        for (int32_t h = 0; h < reach.count; ++h) {
          // Reach is kept in steps of 1/150: 1.0 becomes 150 and 0.5 becomes 75. Anything above
          // about 218.4 is held at 32767, where the cast alone would wrap.
          const double scaled = std::lround((reach.data ? reach.data[h] : 0.0f) * 150.0);
          out_.Put<int16_t>(static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)));
        }
      }
    }
    out_.Put<uint8_t>(entry.no_accumulate);
    out_.Put<uint64_t>(entry.resolved_mask);
  }

  // The node's average strategy on board i in thousandths, every action but the last.
  void SavedStrategy(engine::GameNode& node, CodedSection& section, int32_t i) {
    const int32_t actions = node.ActionCount();
    eval::ActionBuffers strategy(actions);
    engine::NodeAverageStrategy(node, i, -1, strategy);
    const int32_t n = node.regret_storage->HandCount(i, -1);
    // For two actions at 0.25 and 0.75 only 250 is written. A node with a single action writes
    // nothing.
    for (int32_t a = 0; a + 1 < actions; ++a) {
      std::vector<uint16_t> thousandths(n);
      for (int32_t h = 0; h < n; ++h)
        thousandths[h] = strategy[a].data ? static_cast<uint16_t>(std::lround(strategy[a].data[h] * 1000.0f)) : 0;
      section.Block16(thousandths.data(), n);
    }
  }

  ByteSink& out_;
  const TreeFileOptions& options_;
  TreeFileOffsets& offsets_;
  bool first_split_count_ = true;
};

// The line-tree record: the node's fields, its child count, then per child (here in
// ascending key order) its key and record.
inline void PutLineNode(ByteSink& out, const storage::LineNode& node) {
  // The fixed part takes 44 bytes, and each child adds an 8-byte key and its own record: a node
  // with two leaves comes to 44 + 2 * (8 + 44) = 148 bytes.
  out.Put<int32_t>(node.player);
  out.Put<int32_t>(node.street_offset);
  out.Put<int32_t>(node.bet_count);
  out.Put<int32_t>(node.node_index);
  out.Put<double>(node.amount);
  out.Put<double>(node.committed[0]);
  out.Put<double>(node.committed[1]);
  out.Put<int32_t>(static_cast<int32_t>(node.children.size()));
  for (const auto& [key, child] : node.children) {
    out.Put<double>(key);
    PutLineNode(out, *child);
  }
}

// The whole file from the built tree, the front end's copies of its situation, the
// line tree and the information lines.
inline std::vector<uint8_t> WriteTreeFile(const TreeFileOptions& options, TreeFileOffsets* offsets_out = nullptr) {
  // The sections writer below keeps a reference to this object and fills it as it goes, so it is
  // copied out only at the very end.
  TreeFileOffsets offsets;
  ByteSink out;
  const int32_t v = options.version;
  out.PutBytes("QK7:", 4);
  out.Put<int32_t>(v);
  if (v >= 4) {
    offsets.tree_flag = out.Size();
    out.Put<uint8_t>(options.tree_flag ? 1 : 0);
  }
  if (v >= 8) {
    offsets.low_rank = out.Size();
    out.Put<uint8_t>(static_cast<uint8_t>(cards::low_rank.load()));
    offsets.rule = out.Size();
    out.Put<uint8_t>(static_cast<uint8_t>(cards::must_use_hole_cards.load()));
    offsets.order = out.Size();
    out.PutBytes(cards::hand_type_order.data(), 9);
  }
  offsets.flop = out.Size();
  out.Put<uint64_t>(frontend::tree_record.spot.board.flop);
  offsets.turn = out.Size();
  out.Put<uint64_t>(frontend::tree_record.spot.board.turn);
  offsets.river = out.Size();
  out.Put<uint64_t>(frontend::tree_record.spot.board.river);
  offsets.pot = out.Size();
  for (double value : frontend::tree_record.spot.pot_values) out.Put(value);
  offsets.ranges = out.Size();
  for (const cards::PlayerRange& range : frontend::tree_record.spot.ranges) out.PutBytes(range.data(), sizeof(double) * range.size());
  offsets.lines = out.Size();
  PutLineNode(out, frontend::SchematicTree());

  // A built tree must be in place; the pointer is not checked.
  engine::GameTree& tree = *engine::game_tree;
  StrategySectionWriter sections(out, options, offsets);
  sections.Header(tree, frontend::tree_record.compression);
  sections.Strategies(tree);
  if (v >= 7) {
    offsets.info = out.Size();
    out.Put<int32_t>(static_cast<int32_t>(frontend::tree_info_lines.size()));
    for (const std::string& line : frontend::tree_info_lines) {
      out.Put<int32_t>(static_cast<int32_t>(line.size()));
      out.PutBytes(line.data(), line.size());
    }
  }
  offsets.end = out.Size();
  if (offsets_out) *offsets_out = offsets;
  // The bytes are a member of a local object, so without the move they would be copied.
  return std::move(out.bytes);
}

}  // namespace skarvel::testing
