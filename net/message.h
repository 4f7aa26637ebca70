// The framed messages that cross every TCP connection of the system: between a
// client and the command server, and between a master and its workers.
//
// A frame is a 9-byte header {uint8 type; uint64 length, little-endian} and a body:
// MSG_FILE and MSG_PAYLOAD carry `length` bytes of file content or payload, then an
// int32 text length and the text; every other type carries `length` bytes of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::net {

using Bytes = std::vector<uint8_t>;

enum MessageType : uint8_t {
  MSG_COMMAND = 0,  // client to server: one command line
  MSG_REPLY = 1,    // server to client: the output of one command
  MSG_NOTICE = 2,   // server to client: a message that answers no request
  MSG_FILE = 3,     // client to server: a file's content and a command
  MSG_PAYLOAD = 4,  // a command or reply text with a binary payload
};

#pragma pack(push, 1)
struct MessageHeader {
  uint8_t type = 0;
  uint64_t length = 0;
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == 9);

// What a read or a request hands back.
struct Message {
  Bytes payload;  // empty when the frame had none
  std::string text;
};

// Largest bodies a reader takes from a peer; a frame that announces more ends the
// connection. Lengths are not trusted: bodies above kTrustedChunkBytes grow as
// their bytes actually arrive, so a false length costs no memory.
inline constexpr uint64_t kMaxTextBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxPayloadBytes = uint64_t{4} << 30;
inline constexpr uint64_t kTrustedChunkBytes = uint64_t{16} << 20;
// The notice a command server sends a connection it accepts while it serves another
// client: this text and that client's address ("127.0.0.1:40312"), which ends at the
// first space, and a line end, as every notice has. The connection is kept and
// served in its turn, unless its peer has left by then.
inline constexpr std::string_view kBusyNotice = "busy with another client ";
// Follows the address in the busy notice when that client has left and only the
// command it sent keeps the server.
inline constexpr std::string_view kBusyLeftNote = " (it has left; its command is still running)";

// File bodies move in pieces of this size.
inline constexpr size_t kFileChunkBytes = 65536;

}  // namespace skarvel::net
