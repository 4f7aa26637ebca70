// Loopback sockets for the networking tests: connected pairs, a listening socket
// on a free port, raw bytes, reads that never wait longer than a bound, and a
// client's command with its reply.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp/framing.h"

namespace skarvel::net::testing {

inline constexpr int kWaitMilliseconds = 10000;

// A thread of a test, joined when it is destroyed. An exception that escapes its
// function (a peer that ended inside a frame, a write to a closed socket) fails the
// test that runs it, as a failed expectation does, instead of ending the whole test
// program.
class TestThread {
 public:
  template <class Function>
  explicit TestThread(Function function)
      : thread_([function = std::move(function)]() mutable {
          try {
            function();
          } catch (const std::exception& error) {
            ADD_FAILURE() << "a thread of the test threw: " << error.what();
          } catch (...) {
            ADD_FAILURE() << "a thread of the test threw";
          }
        }) {}
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;
  ~TestThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Whether the socket has something to read (or has ended) within the bound.
inline bool WaitReadable(Socket& socket, int milliseconds = kWaitMilliseconds) {
  pollfd descriptor{socket.native_handle(), POLLIN, 0};
  return ::poll(&descriptor, 1, milliseconds) > 0;
}

// Two ends of one loopback TCP connection.
struct LoopbackPair {
  asio::io_context io;
  Socket a{io};
  Socket b{io};

  LoopbackPair() {
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    a.connect(acceptor.local_endpoint());
    acceptor.accept(b);
  }
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

inline void Append(std::vector<uint8_t>& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

inline void AppendLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A frame header built by hand: type, then the length in 8 little-endian bytes.
inline std::vector<uint8_t> Header(uint8_t type, uint64_t length) {
  std::vector<uint8_t> bytes{type};
  AppendLittleEndian(bytes, length, 8);
  return bytes;
}

inline void WriteRaw(Socket& socket, const std::vector<uint8_t>& bytes) {
  asio::write(socket, asio::buffer(bytes));
}

// The bytes, written within the bound even when the peer stops reading; false when
// they could not all be written.
inline bool WriteWithin(Socket& socket, const void* data, size_t size, int milliseconds = kWaitMilliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  socket.non_blocking(true);
  while (done < size) {
    asio::error_code error;
    done += socket.write_some(asio::buffer(bytes + done, size - done), error);
    if (error && error != asio::error::would_block) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (error) {
      pollfd descriptor{socket.native_handle(), POLLOUT, 0};
      ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
  }
  socket.non_blocking(false);
  return done == size;
}

// A text frame written as WriteWithin writes.
inline bool WriteTextFrameWithin(Socket& socket, uint8_t type, const std::string& text, int milliseconds) {
  const std::vector<uint8_t> header = Header(type, text.size());
  return WriteWithin(socket, header.data(), header.size(), milliseconds) &&
         WriteWithin(socket, text.data(), text.size(), milliseconds);
}

// Exactly n bytes from the socket, or fewer when it ends or the bound passes.
inline std::vector<uint8_t> ReadRaw(Socket& socket, size_t n) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < n && WaitReadable(socket)) {
    uint8_t chunk[4096];
    asio::error_code error;
    const size_t got = socket.read_some(asio::buffer(chunk, std::min(sizeof chunk, n - bytes.size())), error);
    if (error) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// One frame, read only when it begins within the bound; a file frame's body is
// dropped (the test plays a peer that takes file frames, as a server does).
struct Frame {
  bool read = false;
  uint8_t type = 0;
  std::string text;
  std::vector<uint8_t> payload;
};

inline Frame ReadFrame(Socket& socket, int milliseconds = kWaitMilliseconds) {
  Frame frame;
  if (!WaitReadable(socket, milliseconds)) return frame;
  storage::ReceivedFile dropped;
  frame.read = ReadMessage(socket, frame.type, frame.text, frame.payload, std::string(), dropped);
  return frame;
}

// A client connected to 127.0.0.1:port.
struct Client {
  asio::io_context io;
  Socket socket{io};

  explicit Client(uint16_t port) { socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)); }
};

// Sends a command and returns its reply, passing the notices that come first (kept in
// `notices` when given); "<none>", with a failure, when a frame does not begin
// within the bound.
inline std::string Command(Client& client, const std::string& text, int milliseconds,
                           std::vector<std::string>* notices = nullptr) {
  EXPECT_TRUE(WriteTextMessage(client.socket, MSG_COMMAND, text));
  for (;;) {
    const Frame frame = ReadFrame(client.socket, milliseconds);
    if (!frame.read) {
      ADD_FAILURE() << "no reply to " << text;
      return "<none>";
    }
    if (frame.type != MSG_NOTICE) return frame.text;
    if (notices != nullptr) notices->push_back(frame.text);
  }
}

}  // namespace skarvel::net::testing
