// Reading and writing one frame on a connected TCP socket, synchronously. No locks:
// the callers make sure that at most one thread reads and one thread writes a
// socket at a time. Only net/tcp/ (compiled without instruction-set flags) and the
// tests include this header: Asio's headers carry static initialisers, which must
// not run instruction-set specific code before the processor test.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "net/message.h"
#include "storage/io/regular_file.h"
#include "storage/io/stored_file.h"

namespace skarvel::net {

using Socket = asio::ip::tcp::socket;

// A frame whose lengths cannot be taken: a text or payload beyond the caps, a
// negative text length. The stream cannot be read on. what() is the reason a
// command server tells its client ("line too long").
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads exactly one frame from a peer that sends no files. Returns false only when
// the stream ends cleanly before a complete header; true when a frame was read. The
// payload of a MSG_PAYLOAD replaces `payload` (other types leave it alone). Throws
// std::system_error ("read") when the stream fails or ends inside a frame, and
// FrameError for lengths that cannot be taken and for a MSG_FILE, at its header,
// before any byte of its body is read.
bool ReadMessage(Socket& socket, uint8_t& type, std::string& text, Bytes& payload);
// The same, with the body of a MSG_FILE stored as an upload at the receive file,
// under the rules of a staged file (see storage::SafeFileWriter): written whole into
// a new file of the program's own, which takes the name only when nothing holds it,
// and keeps a name of its own otherwise: nothing that exists is written into,
// replaced or removed. A body that cannot be stored (a directory that takes no new
// file, no room for it in the file system, a failed write) is read and dropped, so
// that the stream stays in step; the new file is removed then, and also when the
// stream ends inside the frame: no part of a file is left behind. A MSG_FILE lets
// go of the last one's file (and removes it) in `received_file` as soon as its
// header is read, which then tells a file not stored ("file not received whole"),
// and once the frame has been read whole, the file its body was stored in, held
// open, or the reason it was not stored.
bool ReadMessage(Socket& socket, uint8_t& type, std::string& text, Bytes& payload,
                 const std::string& receive_file_path, storage::ReceivedFile& received_file);

// A bound on a write to a peer that takes nothing: when the peer has taken less than
// a mebibyte of the frame within the last `stall` (a stopped peer's system still
// takes a few kilobytes now and then), the write gives up and sets `stalled`.
// Without a limit a write waits as long as the peer makes it wait.
struct WriteLimit {
  std::chrono::milliseconds stall{0};
  bool stalled = false;
};

// Each writes one frame in one gather write (the file frame in pieces) and returns
// whether every byte was written. A text or file frame's pieces come straight from
// the caller's buffers.
bool WriteTextMessage(Socket& socket, uint8_t type, const std::string& text, WriteLimit* limit = nullptr);
bool WritePayloadMessage(Socket& socket, const Bytes& payload, const std::string& text, WriteLimit* limit = nullptr);
// Sends the content of the file at path (see storage::OpenRegularFile) with the
// text. A file that cannot be opened as a regular file sends nothing and gives
// false; a file that shrinks while it is sent is padded with zeros to the announced
// length, so the frame stays whole.
bool WriteFileMessage(Socket& socket, const std::string& path, const std::string& text, WriteLimit* limit = nullptr);

// One frame of WriteFramesTogether, for one socket: a text frame of `type`, a
// MSG_PAYLOAD when payload is set, or a MSG_FILE of the open file (its announced
// length is the one the file had when opened; the file is kept). Frames may share one
// file: each reads it at its own offsets. The caller keeps the texts, payload and
// file alive. A frame whose peer has taken less than a mebibyte within the last
// `stall` is given up (zero: no limit).
struct OutgoingFrame {
  Socket* socket = nullptr;
  uint8_t type = MSG_COMMAND;
  const std::string* text = nullptr;
  const Bytes* payload = nullptr;
  const storage::RegularFile* file = nullptr;
  std::chrono::milliseconds stall{0};
  // What became of it: written whole, or not; stalled when its peer took less than a
  // mebibyte within the last stall limit; when its last byte was handed over.
  bool written = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point finished;
};

// Writes every frame at once, each to its own socket, never blocking on one: each
// socket takes in turn what it has room for. A frame that stalls for its limit, or
// whose write fails, fails alone; the others go on. So however many peers stall,
// each is given up one limit after it stopped taking data, not one after the other.
void WriteFramesTogether(std::span<OutgoingFrame> frames);

}  // namespace skarvel::net
