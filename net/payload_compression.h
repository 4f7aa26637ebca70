// The binary payloads between a master and its workers travel as one zstd frame
// each (level 3), whose header records the content size.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "net/message.h"

namespace skarvel::net {

// A payload that is no valid zstd frame, lacks its content size, holds more than
// the receiver takes, or a failure inside zstd.
class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The zstd frame of the whole input.
Bytes CompressBytes(const Bytes& input);
// The content of the zstd frame in input, which must record its content size and
// hold at most max_content_bytes; throws PayloadError otherwise.
Bytes DecompressBytes(const Bytes& input, uint64_t max_content_bytes);

}  // namespace skarvel::net
