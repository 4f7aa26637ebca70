/*
 * Computes SHA-1 over input fed in pieces of any size. Both Update forms gather bytes in buffer_,
 * and each full block passes through TransformBuffer to Transform, which folds it into state_ and
 * counts it. Final pads the remainder, formats state_ and resets, so one object can digest several
 * inputs in turn.
 */
#include "net/sha1_digest.h"

#include <bit>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skarvel::net {

namespace {
constexpr size_t kBlockBytes = 64;
}  // namespace

void Sha1Digest::Reset() {
  state_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  buffer_.clear();
  block_count_ = 0;
}

void Sha1Digest::Update(const std::string& text) {
  std::istringstream stream(text);
  Update(stream);
}

void Sha1Digest::Update(std::istream& stream) {
  char bytes[kBlockBytes];
  for (;;) {
    const size_t want = kBlockBytes - buffer_.size();
    stream.read(bytes, static_cast<std::streamsize>(want));
    const size_t got = static_cast<size_t>(stream.gcount());
    buffer_.append(bytes, got);
    // A short read means the stream has ended; the remainder stays in buffer_ for the next Update
    // or Final.
    if (buffer_.size() < kBlockBytes) return;
    TransformBuffer();
  }
}

void Sha1Digest::TransformBuffer() {
  std::array<uint32_t, 16> block;
  for (size_t i = 0; i < 16; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data()) + 4 * i;
    block[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  }
  Transform(block);
  buffer_.clear();
}

void Sha1Digest::Transform(const std::array<uint32_t, 16>& block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = block[i];
  for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  ++block_count_;
}

std::string Sha1Digest::Final() {
  const uint64_t tail = buffer_.size();
  // Taken before padding, because TransformBuffer below can raise block_count_. One block plus 3
  // bytes gives (64 + 3) * 8 = 536.
  const uint64_t bits = (block_count_ * kBlockBytes + tail) * 8;
  buffer_ += '\x80';
  buffer_.resize(kBlockBytes, '\0');
  // The length occupies bytes 56 to 63. A tail of 55 still fits with its 0x80 byte; a tail of 56
  // pushes the length into a second, zeroed block.
  if (tail + 1 > 56) {
    TransformBuffer();
    buffer_.assign(kBlockBytes, '\0');
  }
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<char>(bits >> (56 - 8 * i));
  TransformBuffer();
  char text[41];
  // Each terminating null is overwritten by the next call; the last lands in text[40].
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", state_[i]);
  Reset();
  return std::string(text, 40);
}

std::string Sha1Digest::FromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("can't open file '" + path + "'");
  Sha1Digest digest;
  digest.Update(file);
  // Reaching the end sets eofbit and failbit, so only badbit marks a read error.
  if (file.bad()) throw std::runtime_error("can't read file '" + path + "'");
  return digest.Final();
}

}  // namespace skarvel::net
