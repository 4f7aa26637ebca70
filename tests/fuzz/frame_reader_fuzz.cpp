// The message reader on arbitrary bytes from the other end of a socket pair: every
// frame is read or refused (FrameError, a read error at the end of the bytes), and
// the payloads of the frames read are decompressed as a worker or master would.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/tcp/framing.h"
#include "storage/io/payload_compression.h"
#include "tests/fuzz/harness_support.h"
#include "tests/fuzz/seed_writer.h"

using namespace skarvel;

namespace {

// Where MSG_FILE bodies land: one file in the target's own directory, removed after
// each input.
const std::string kReceivePath = "received";

void Append(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

void AppendHeader(std::vector<uint8_t>& out, uint8_t type, uint64_t length) {
  const net::MessageHeader header{type, length};
  Append(out, &header, sizeof header);
}

void AppendTrailingText(std::vector<uint8_t>& out, const std::string& text) {
  const int32_t length = static_cast<int32_t>(text.size());
  Append(out, &length, sizeof length);
  Append(out, text.data(), text.size());
}

std::vector<uint8_t> TextFrame(uint8_t type, const std::string& text) {
  std::vector<uint8_t> out;
  AppendHeader(out, type, text.size());
  Append(out, text.data(), text.size());
  return out;
}

std::vector<uint8_t> BodyFrame(uint8_t type, const std::vector<uint8_t>& body, const std::string& text) {
  std::vector<uint8_t> out;
  AppendHeader(out, type, body.size());
  Append(out, body.data(), body.size());
  AppendTrailingText(out, text);
  return out;
}

void WriteSeeds() {
  fuzz::WriteSeed("command", TextFrame(net::MSG_COMMAND, "show_node r:0"));
  fuzz::WriteSeed("reply_and_notice", [] {
    std::vector<uint8_t> out = TextFrame(net::MSG_NOTICE, "SOLVER: stopped (requested)");
    std::vector<uint8_t> reply = TextFrame(net::MSG_REPLY, "go ok!\n");
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
  }());
  const std::vector<uint8_t> raw{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 255, 255, 255, 255};
  fuzz::WriteSeed("payload", BodyFrame(net::MSG_PAYLOAD, storage::CompressBytes(raw), "traverse_subgames 0 1"));
  fuzz::WriteSeed("file", BodyFrame(net::MSG_FILE, raw, "load_tree skarvel_temp"));
  fuzz::WriteSeed("empty_command", TextFrame(net::MSG_COMMAND, ""));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::SeedDirectory() != nullptr) WriteSeeds();
  fuzz::EnterPrivateDirectory("skarvel_frame_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The peer writes the bytes and ends its side of the stream.
  std::thread peer([&] {
    size_t at = 0;
    while (at < size) {
      // No SIGPIPE when the reader has stopped early and closed its end.
      const ssize_t n = send(fds[1], data + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
  });

  asio::io_context io;
  net::Socket socket(io);
  asio::error_code error;
  socket.assign(asio::ip::tcp::v4(), fds[0], error);
  storage::ReceivedFile received;
  if (!error) {
    for (;;) {
      uint8_t type = 0;
      std::string text;
      net::Bytes payload;
      try {
        if (!net::ReadMessage(socket, type, text, payload, kReceivePath, received)) break;
      } catch (const net::FrameError&) {
        break;
      } catch (const std::system_error&) {
        break;
      }
      if (type == net::MSG_PAYLOAD) {
        try {
          storage::DecompressBytes(payload, uint64_t{1} << 20);
        } catch (const storage::PayloadError&) {
        }
      }
    }
  }
  // Unread bytes must not block the peer: closing our end fails its writes.
  socket.close(error);
  peer.join();
  close(fds[1]);
  std::remove(kReceivePath.c_str());
  return 0;
}
