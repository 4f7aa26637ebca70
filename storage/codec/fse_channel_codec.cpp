/*
 * Splits the symbols of a block into separate byte channels, codes each channel in chunks, and
 * reverses this when reading. EncodeBlock sends bytes through EncodeSymbols into the channel
 * buffers, FlushChannel turns a full buffer into header and payload for the sink, and Finish
 * writes what is left. Decoding pulls instead: DecodeSymbols asks for single bytes, and an
 * exhausted channel calls RefillChannel. Both sides must derive the same context from the same
 * earlier symbols, since the context selects the channel. An error is kept in error_, and later
 * blocks return it.
 */
#include "storage/codec/fse_channel_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "storage/codec/block_transform.h"
#include "storage/codec/fse.h"

namespace skarvel::storage {
namespace {

constexpr int kMaskChannel = 1;
constexpr int kFirstValueChannel = 2;
constexpr int kEscapeLow = 18, kEscapeHigh = 19, kEscapeWide = 20;
// Upper bound of the coded size of one full chunk. The writer sizes its buffer by it and the
// reader rejects a longer coded size, so both must use the same value.
constexpr size_t kCodedCapacity = FSECompressBound(kFseChunkBytes);

uint8_t* NewBytes(size_t n) { return new (std::nothrow) uint8_t[n]; }

}  // namespace

FSECompressor::FSECompressor(ChannelSink sink, CodingStats* stats) : sink_(sink), stats_(stats) {}

FSECompressor::~FSECompressor() {
  // A destructor cannot return the result of Finish, so a caller that needs to know about failed
  // writes calls Finish first.
  if (!finished_) Finish();
}

void FSECompressor::Append(int channel, uint8_t byte) {
  Channel& c = channels_[channel];
  if (!c.bytes) {
    c.bytes.reset(NewBytes(kFseChunkBytes));
    if (!c.bytes) {
      error_ = kCodecOutOfMemory;
      return;
    }
  }
  c.bytes[c.fill++] = byte;
  if (c.fill == kFseChunkBytes) {
    const int32_t flushed = FlushChannel(channel);
    if (flushed != 0) error_ = flushed;
  }
}

// For m = 1000 the two bytes are 0xE8 and 0x03. m = 65535 must take the long form, because its own
// two bytes would equal the marker that announces four more.
void FSECompressor::AppendEscape(uint32_t m) {
  if (stats_) {
    ++stats_->escapes;
    stats_->largest_escape = std::max(stats_->largest_escape, m);
  }
  if (m <= 0xFFFE) {
    Append(kEscapeLow, static_cast<uint8_t>(m));
    Append(kEscapeHigh, static_cast<uint8_t>(m >> 8));
    return;
  }
  Append(kEscapeLow, 0xFF);
  Append(kEscapeHigh, 0xFF);
  for (int k = 0; k < 4; ++k) Append(kEscapeWide + k, static_cast<uint8_t>(m >> (8 * k)));
}

// A block adds one flag byte, one mask byte per 8 symbols and at most count bytes to a value
// channel, so count + 1 covers each case. With fill 65500, a count of 35 just fits and 40 does
// not. A failed allocation also selects the checked path.
bool FSECompressor::RoomForBlock(int32_t count) {
  for (int k = 0; k < kEscapeLow; ++k) {
    Channel& c = channels_[k];
    if (!c.bytes) {
      c.bytes.reset(NewBytes(kFseChunkBytes));
      if (!c.bytes) return false;
    }
    if (c.fill + static_cast<uint32_t>(count) + 1 > kFseChunkBytes) return false;
  }
  return true;
}

template <bool kRoomy>
void FSECompressor::EncodeSymbols(const uint32_t* symbols, int32_t count, bool against_previous) {
  auto put = [this](int channel, uint8_t byte) {
    if constexpr (kRoomy) {
      Channel& c = channels_[channel];
      c.bytes[c.fill++] = byte;
    } else {
      Append(channel, byte);
    }
  };
  put(0, against_previous ? 1 : 0);
  int context = 0;
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t group = std::min<int32_t>(8, count - first);
    uint32_t mask = 0;
    for (int32_t k = 0; k < group; ++k) mask |= static_cast<uint32_t>(symbols[first + k] != 0) << k;
    // Symbols 0, 5, 0, 0, 1, 0, 0, 0 give mask 18 (bits 1 and 4). Symbol 5 has m = 4 and goes to
    // channel 2 under context 0; symbol 1 then has m = 0 and goes to channel 6 under context 4.
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
      const uint32_t m = symbols[first + std::countr_zero(bits)] - 1;
      if (m <= 254) {
        put(kFirstValueChannel + context, static_cast<uint8_t>(m));
        context = static_cast<int>(std::min<uint32_t>(m, 15));
      } else {
        put(kFirstValueChannel + context, 255);
        context = 15;
        // Escape bytes go through the checked Append even in a roomy block, because RoomForBlock
        // looks only at channels below kEscapeLow.
        AppendEscape(m);
      }
    }
    // The mask is put after its values but read before them; this works because order matters only
    // within one channel.
    put(kMaskChannel, static_cast<uint8_t>(mask));
  }
}

int32_t FSECompressor::EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) {
  if (error_ != 0) return error_;
  if (finished_) return kCodecWriteFailed;
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  // While every flag, mask and value channel has room for the whole block, bytes go in
  // unchecked; channels that become full are flushed after the block.
  if (RoomForBlock(count)) {
    EncodeSymbols<true>(symbols, count, against_previous);
    for (int k = 0; k < kEscapeLow; ++k) {
      // RoomForBlock allows a fill of exactly 65536, which leaves no place for another byte, so
      // full channels must go out now.
      if (channels_[k].fill < kFseChunkBytes) continue;
      const int32_t flushed = FlushChannel(k);
      if (flushed != 0) error_ = flushed;
    }
  } else {
    EncodeSymbols<false>(symbols, count, against_previous);
  }
  if (stats_) {
    stats_->input_bytes += 4 * static_cast<uint64_t>(count);
    ++stats_->blocks;
    stats_->predicted_blocks += against_previous;
  }
  return error_;
}

int32_t FSECompressor::FlushChannel(int channel) {
  Channel& c = channels_[channel];
  // An unused channel writes nothing, not even a header, since the reader rejects a chunk with n =
  // 0.
  if (c.fill == 0) return 0;
  if (!coded_) {
    coded_.reset(NewBytes(kCodedCapacity));
    if (!coded_) return kCodecOutOfMemory;
  }
  const uint32_t n = c.fill;
  const int64_t result = FSECompress(coded_.get(), kCodedCapacity, c.bytes.get(), n);
  const int32_t coded = static_cast<int32_t>(result);
  uint8_t header[8];
  std::memcpy(header, &n, 4);
  std::memcpy(header + 4, &coded, 4);
  bool written = sink_.Write(channel, header, 8);
  if (coded >= 2)
    written = written && sink_.Write(channel, coded_.get(), static_cast<size_t>(coded));
  else if (coded == 1)
    written = written && sink_.Write(channel, c.bytes.get(), 1);
  else
    written = written && sink_.Write(channel, c.bytes.get(), n);
  c.fill = 0;
  return written ? 0 : kCodecWriteFailed;
}

int32_t FSECompressor::Finish() {
  if (finished_) return error_;
  // Set before flushing, so that a second call, such as the destructor's, returns the stored
  // result and writes nothing again.
  finished_ = true;
  for (int k = 0; k < kChannelCount && error_ == 0; ++k) {
    const int32_t flushed = FlushChannel(k);
    if (flushed != 0) error_ = flushed;
  }
  return error_;
}

FSEDecompressor::FSEDecompressor(ChannelSink sink) : sink_(sink) {}

FSEDecompressor::~FSEDecompressor() = default;

int32_t FSEDecompressor::RefillChannel(int channel) {
  Channel& c = channels_[channel];
  uint8_t header[8];
  if (!sink_.Read(channel, header, 8)) return kCodecShortInput;
  uint32_t n;
  int32_t coded;
  std::memcpy(&n, header, 4);
  std::memcpy(&coded, header + 4, 4);
  // Checked before n is used as a length: the buffer holds 65536 bytes, and an empty chunk would
  // leave ReadByte with nothing to return.
  if (n == 0 || n > kFseChunkBytes) return kCodecCorrupt;
  if (!c.bytes) {
    c.bytes.reset(NewBytes(kFseChunkBytes));
    if (!c.bytes) return kCodecOutOfMemory;
  }
  if (coded >= 2) {
    if (static_cast<size_t>(coded) > kCodedCapacity) return kCodecCorrupt;
    if (!coded_) {
      coded_.reset(NewBytes(kCodedCapacity));
      if (!coded_) return kCodecOutOfMemory;
    }
    if (!sink_.Read(channel, coded_.get(), static_cast<size_t>(coded))) return kCodecShortInput;
    if (FSEDecompress(c.bytes.get(), n, coded_.get(), static_cast<size_t>(coded)) != static_cast<int64_t>(n))
      return kCodecCorrupt;
  } else if (coded == 1) {
    uint8_t byte;
    if (!sink_.Read(channel, &byte, 1)) return kCodecShortInput;
    std::memset(c.bytes.get(), byte, n);
  } else if (!sink_.Read(channel, c.bytes.get(), n)) {
    return kCodecShortInput;
  }
  c.next = c.bytes.get();
  c.end = c.next + n;
  return 0;
}

int32_t FSEDecompressor::DecodeSymbols(uint32_t* symbols, int32_t count) {
  if (error_ != 0) return error_;
  // A failed read has set error_ already.
  auto fail = [this](int32_t error) {
    if (error_ == 0) error_ = error;
    return error_;
  };
  uint8_t flag;
  if (!ReadByte(0, flag)) return fail(kCodecShortInput);
  if (flag > 1) return fail(kCodecCorrupt);
  int context = 0;
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t group = std::min<int32_t>(8, count - first);
    uint8_t mask;
    if (!ReadByte(kMaskChannel, mask)) return fail(kCodecShortInput);
    // Mask bits beyond a short last group must be clear. With count 10 the second group has 2
    // symbols, so mask 4 gives 4 >> 2 = 1 and is rejected; otherwise s[2] would be written past
    // the block.
    if ((mask >> group) != 0) return fail(kCodecCorrupt);
    uint32_t* s = symbols + first;
    for (int32_t k = 0; k < group; ++k) s[k] = 0;
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
      const int k = std::countr_zero(bits);
      uint8_t value;
      if (!ReadByte(kFirstValueChannel + context, value)) return fail(kCodecShortInput);
      uint32_t m = value;
      if (value == 255) {
        context = 15;
        uint8_t low, high;
        if (!ReadByte(kEscapeLow, low) || !ReadByte(kEscapeHigh, high)) return fail(kCodecShortInput);
        m = low | (uint32_t{high} << 8);
        if (m == 0xFFFF) {
          m = 0;
          for (int b = 0; b < 4; ++b) {
            uint8_t byte;
            if (!ReadByte(kEscapeWide + b, byte)) return fail(kCodecShortInput);
            m |= uint32_t{byte} << (8 * b);
          }
          if (m == 0xFFFFFFFFu) return fail(kCodecCorrupt);  // no symbol s = m + 1 fits 32 bits
        }
      } else {
        context = std::min<int>(value, 15);
      }
      s[k] = m + 1;
    }
  }
  return flag;
}

int32_t FSEDecompressor::DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  uint32_t symbols[kMaxBlockValues];
  // The count check above bounds the stack array. out is filled only after all symbols have been
  // read, and a negative flag is an error code.
  const int32_t flag = DecodeSymbols(symbols, count);
  if (flag < 0) return flag;
  RebuildBlock32(symbols, count, flag != 0, reference, out);
  return flag;
}

int32_t FSEDecompressor::DecodeBlock16(uint16_t* out, const uint16_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  uint32_t symbols[kMaxBlockValues];
  const int32_t flag = DecodeSymbols(symbols, count);
  if (flag < 0) return flag;
  RebuildBlock16(symbols, count, flag != 0, reference, out);
  return flag;
}

}  // namespace skarvel::storage
