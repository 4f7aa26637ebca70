/*
 * Packs block symbols into three fixed-size buffers and reads them back. EncodeBlock feeds flags,
 * nibbles and bytes to the Put methods, which pass a full buffer to the sink through Emit; Finish
 * sends the partly filled ones. DecodeBlock32 pulls the same fields through the Get methods, which
 * load a buffer only when theirs is used up. A block's count is not stored, so blocks must be
 * decoded in encoding order with the same counts. The first I/O error stays in error_ and makes
 * later block calls fail.
 */
#include "storage/codec/fast_codec.h"

#include <algorithm>
#include <cstring>

#include "storage/codec/block_transform.h"

namespace skarvel::storage {
namespace {

constexpr int kByteChannel = 0, kBitChannel = 1, kNibbleChannel = 2;

}  // namespace

FastCompressor::~FastCompressor() {
  // Partly filled blocks still reach the sink when Finish was not called, but an error met here
  // cannot be reported to the owner.
  if (!finished_) Finish();
}

void FastCompressor::Emit(int channel, Block& block) {
  // After an error nothing more is written, yet the buffer is still emptied, so the Put methods
  // stay within its 256 bytes. The zeroing matters because bits and nibbles are ORed in.
  if (error_ == 0 && !sink_.Write(channel, block.bytes, sizeof block.bytes)) error_ = kCodecWriteFailed;
  std::memset(block.bytes, 0, sizeof block.bytes);
  block.used = 0;
}

void FastCompressor::PutBit(bool bit) {
  if (bit) bits_.bytes[bits_.used >> 3] |= static_cast<uint8_t>(1u << (bits_.used & 7));
  if (++bits_.used == 2048) Emit(kBitChannel, bits_);
}

void FastCompressor::PutNibble(uint32_t nibble) {
  nibbles_.bytes[nibbles_.used >> 1] |= static_cast<uint8_t>(nibble << (4 * (nibbles_.used & 1)));
  if (++nibbles_.used == 512) Emit(kNibbleChannel, nibbles_);
}

void FastCompressor::PutByte(uint8_t byte) {
  bytes_.bytes[bytes_.used] = byte;
  if (++bytes_.used == 256) Emit(kByteChannel, bytes_);
}

int32_t FastCompressor::EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) {
  // The checks come before the first PutBit, so a refused call leaves the channels unchanged.
  if (error_ != 0) return error_;
  if (finished_) return kCodecWriteFailed;
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  PutBit(against_previous);
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t group = std::min<int32_t>(8, count - first);
    bool any = false;
    for (int32_t k = 0; k < group; ++k) any |= symbols[first + k] != 0;
    PutBit(any);
    if (!any) continue;
    for (int32_t k = 0; k < group; ++k) {
      const uint32_t s = symbols[first + k];
      PutBit(s != 0);
      if (s == 0) continue;
      // Zero has its own flag, so m is at most 0xFFFFFFFE, and 0xFFFFFFFF can only mean corrupt
      // input.
      const uint32_t m = s - 1;
      if (m <= 14) {
        PutNibble(m);
        continue;
      }
      PutNibble(15);
      if (stats_) stats_->largest_escape = std::max(stats_->largest_escape, m);
      if (m <= 254) {
        PutByte(static_cast<uint8_t>(m));
        continue;
      }
      PutByte(255);
      // m = 300 gives the bytes 255, 0x2C, 0x01; m = 70000 gives 255, 0xFF, 0xFF, then 0x70, 0x11,
      // 0x01, 0x00.
      const uint32_t low = m <= 0xFFFE ? m : 0xFFFF;
      PutByte(static_cast<uint8_t>(low));
      PutByte(static_cast<uint8_t>(low >> 8));
      if (m > 0xFFFE)
        for (int b = 0; b < 4; ++b) PutByte(static_cast<uint8_t>(m >> (8 * b)));
    }
  }
  if (stats_) {
    stats_->input_bytes += 4 * static_cast<uint64_t>(count);
    ++stats_->blocks;
    stats_->predicted_blocks += against_previous;
  }
  return error_;
}

int32_t FastCompressor::Finish() {
  if (finished_) return error_;
  finished_ = true;
  // A buffer that filled exactly was already emitted and has used = 0, so no empty block follows
  // it.
  if (bits_.used > 0) Emit(kBitChannel, bits_);
  if (nibbles_.used > 0) Emit(kNibbleChannel, nibbles_);
  if (bytes_.used > 0) Emit(kByteChannel, bytes_);
  return error_;
}

bool FastDecompressor::Next(int channel, Block& block) {
  if (!sink_.Read(channel, block.bytes, sizeof block.bytes)) return false;
  block.position = 0;
  return true;
}

bool FastDecompressor::GetBit(uint32_t& bit) {
  if (bits_.position == bits_.size && !Next(kBitChannel, bits_)) return false;
  bit = (bits_.bytes[bits_.position >> 3] >> (bits_.position & 7)) & 1u;
  ++bits_.position;
  return true;
}

bool FastDecompressor::GetNibble(uint32_t& nibble) {
  if (nibbles_.position == nibbles_.size && !Next(kNibbleChannel, nibbles_)) return false;
  nibble = (nibbles_.bytes[nibbles_.position >> 1] >> (4 * (nibbles_.position & 1))) & 15u;
  ++nibbles_.position;
  return true;
}

bool FastDecompressor::GetByte(uint8_t& byte) {
  if (bytes_.position == bytes_.size && !Next(kByteChannel, bytes_)) return false;
  byte = bytes_.bytes[bytes_.position++];
  return true;
}

// out is passed on only once every symbol has been read, so a short or corrupt block leaves it
// untouched. On success the result is the predictor flag, 0 or 1.
int32_t FastDecompressor::DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  if (error_ != 0) return error_;
  auto fail = [this] { return error_ = kCodecShortInput; };
  uint32_t symbols[kMaxBlockValues];
  uint32_t flag;
  if (!GetBit(flag)) return fail();
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t group = std::min<int32_t>(8, count - first);
    uint32_t any;
    if (!GetBit(any)) return fail();
    for (int32_t k = 0; k < group; ++k) {
      uint32_t& s = symbols[first + k];
      s = 0;
      uint32_t nonzero = 0;
      if (any && !GetBit(nonzero)) return fail();
      if (!nonzero) continue;
      uint32_t m;
      if (!GetNibble(m)) return fail();
      if (m == 15) {
        uint8_t b[4];
        if (!GetByte(b[0])) return fail();
        m = b[0];
        if (m == 255) {
          if (!GetByte(b[0]) || !GetByte(b[1])) return fail();
          m = b[0] | (uint32_t{b[1]} << 8);
          if (m == 0xFFFF) {
            for (auto& byte : b)
              if (!GetByte(byte)) return fail();
            m = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
            // m + 1 would wrap to 0, a symbol that has its own flag.
            if (m == 0xFFFFFFFFu) return error_ = kCodecCorrupt;
          }
        }
      }
      s = m + 1;
    }
  }
  RebuildBlock32(symbols, count, flag != 0, reference, out);
  return static_cast<int32_t>(flag);
}

int32_t FastDecompressor::DecodeBlock16(uint16_t*, const uint16_t*, int32_t) { return kCodecUnsupported; }

}  // namespace skarvel::storage
