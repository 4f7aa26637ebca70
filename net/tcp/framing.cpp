// Compiled without instruction-set flags: Asio's headers bring static initialisers.
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "eval/fault_injection.h"
#include "net/tcp/framing.h"
#include "storage/io/io_exception.h"
#include "storage/io/safe_file_writer.h"

namespace skarvel::net {

namespace {

void ReadExactly(Socket& socket, void* data, size_t count) {
  if (count == 0) return;
  asio::error_code error;
  asio::read(socket, asio::buffer(data, count), error);
  if (error) throw std::system_error(error, "read");
}

// A body of a length the peer announced: read at once when small, else grown as
// its bytes arrive.
template <class Container>
void ReadBody(Socket& socket, Container& out, uint64_t length) {
  if (length <= kTrustedChunkBytes) {
    out.resize(static_cast<size_t>(length));
    ReadExactly(socket, out.data(), out.size());
    return;
  }
  out.clear();
  uint64_t done = 0;
  while (done < length) {
    const uint64_t step = std::min(length - done, kTrustedChunkBytes);
    out.resize(static_cast<size_t>(done + step));
    ReadExactly(socket, out.data() + done, static_cast<size_t>(step));
    done += step;
  }
}

// The int32 text length after a file or payload body, and the text.
void ReadTrailingText(Socket& socket, std::string& text) {
  int32_t length = 0;
  ReadExactly(socket, &length, sizeof length);
  if (length < 0) throw FrameError("negative text length");
  if (static_cast<uint64_t>(length) > kMaxTextBytes) throw FrameError("text too long");
  ReadBody(socket, text, static_cast<uint64_t>(length));
}

void ReportUnstored(const std::string& path) {
  std::printf("Exception: can't write file '%s'\n", path.c_str());
  std::fflush(stdout);
}

void NoPause(int) {}

// Receives a file body into path, under the rules of a staged file (a link, FIFO or
// another's file at the name is replaced, never written through; see
// SafeFileWriter). Whatever cannot be stored is read and dropped, so the stream
// stays in step. Returns the file, written but not committed, or null when the body
// was dropped; a file that is not committed is removed, as the file it is: a short
// or stale file must not pass for the one sent.
std::unique_ptr<storage::SafeFileWriter> ReceiveFileBody(Socket& socket, uint64_t length, const std::string& path) {
  std::unique_ptr<storage::SafeFileWriter> file;
  if (!path.empty()) {
    try {
      // Not retried after pauses: the sender's bytes are waiting.
      file = std::make_unique<storage::SafeFileWriter>(path, NoPause, storage::SafeFileWriter::kStagedFile);
      file->Reserve(length);
    } catch (const storage::IOException&) {
      file.reset();
    }
  }
  std::array<char, kFileChunkBytes> chunk;
  uint64_t remaining = length;
  asio::error_code error;
  bool stored = file != nullptr;
  while (remaining > 0 && !error) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
    const size_t got = socket.read_some(asio::buffer(chunk.data(), want), error);
    if (stored && got > 0) {
      try {
        file->WriteBytes(chunk.data(), got);
      } catch (const storage::IOException&) {
        stored = false;
        file.reset();
      }
    }
    remaining -= got;
  }
  if (!stored && !path.empty()) ReportUnstored(path);
  if (error) throw std::system_error(error, "read");
  return file;
}

// Closes a received file; one that fails to close is removed.
void CommitReceivedFile(std::unique_ptr<storage::SafeFileWriter> file, const std::string& path) {
  if (!file) return;
  try {
    file->Commit();
  } catch (const storage::IOException&) {
    ReportUnstored(path);
  }
}

// The buffers' bytes as pieces for sendmsg, empty pieces left out.
template <class Buffers>
std::vector<iovec> Pieces(const Buffers& buffers) {
  std::vector<iovec> pieces;
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    const asio::const_buffer buffer(*it);
    if (buffer.size() > 0) pieces.push_back(iovec{const_cast<void*>(buffer.data()), buffer.size()});
  }
  return pieces;
}

// Writes every piece without ever blocking in the kernel: when the connection has
// no room, waits for room at most the stall limit, which then fails the write.
bool WriteWithinStallLimit(Socket& socket, std::vector<iovec> pieces, WriteLimit& limit) {
  const int fd = socket.native_handle();
  const int wait_ms = static_cast<int>(std::min<int64_t>(limit.stall.count(), INT_MAX));
  size_t first = 0;
  while (first < pieces.size()) {
    msghdr message{};
    message.msg_iov = pieces.data() + first;
    message.msg_iovlen = std::min<size_t>(pieces.size() - first, IOV_MAX);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd descriptor{fd, POLLOUT, 0};
      const int ready = ::poll(&descriptor, 1, wait_ms);
      if (ready == 0) {
        limit.stalled = true;
        return false;
      }
      if (ready < 0 && errno != EINTR) return false;
      continue;
    }
    size_t left = static_cast<size_t>(sent);
    while (left > 0 && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

bool WriteAll(Socket& socket, const auto& buffers, WriteLimit* limit) {
  if (eval::SocketWriteFails()) return false;
  if (limit != nullptr && limit->stall.count() > 0) return WriteWithinStallLimit(socket, Pieces(buffers), *limit);
  asio::error_code error;
  asio::write(socket, buffers, error);
  return !error;
}

}  // namespace

bool ReadMessage(Socket& socket, uint8_t& type, std::string& text, const ReceivePathSource& receive_file_path,
                 Bytes& payload) {
  MessageHeader header;
  asio::error_code error;
  asio::read(socket, asio::buffer(&header, sizeof header), error);
  if (error == asio::error::eof) return false;
  if (error) throw std::system_error(error);
  type = header.type;
  switch (header.type) {
    case MSG_PAYLOAD:
      if (header.length > kMaxPayloadBytes) throw FrameError("payload too long");
      ReadBody(socket, payload, header.length);
      ReadTrailingText(socket, text);
      break;
    case MSG_FILE: {
      const std::string path = receive_file_path ? receive_file_path() : std::string();
      std::unique_ptr<storage::SafeFileWriter> file = ReceiveFileBody(socket, header.length, path);
      ReadTrailingText(socket, text);  // should it fail, the uncommitted file goes with the frame
      CommitReceivedFile(std::move(file), path);
      break;
    }
    default:
      if (header.length > kMaxTextBytes) throw FrameError("text too long");
      ReadBody(socket, text, header.length);
      break;
  }
  return true;
}

bool ReadMessage(Socket& socket, uint8_t& type, std::string& text, const std::string& receive_file_path,
                 Bytes& payload) {
  return ReadMessage(socket, type, text, ReceivePathSource([&] { return receive_file_path; }), payload);
}

bool WriteTextMessage(Socket& socket, uint8_t type, const std::string& text, WriteLimit* limit) {
  const MessageHeader header{type, text.size()};
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(&header, sizeof header),
                                                  asio::buffer(text.data(), text.size())};
  return WriteAll(socket, buffers, limit);
}

bool WritePayloadMessage(Socket& socket, const Bytes& payload, const std::string& text, WriteLimit* limit) {
  // The int32 text length cannot carry 2^31 bytes or more.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const MessageHeader header{MSG_PAYLOAD, payload.size()};
  const int32_t text_length = static_cast<int32_t>(text.size());
  const std::array<asio::const_buffer, 4> buffers{
      asio::buffer(&header, sizeof header), asio::buffer(payload.data(), payload.size()),
      asio::buffer(&text_length, sizeof text_length), asio::buffer(text.data(), text.size())};
  return WriteAll(socket, buffers, limit);
}

bool WriteFileMessage(Socket& socket, const std::string& path, bool delete_after, const std::string& text,
                      WriteLimit* limit) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return false;
  }
  const MessageHeader header{MSG_FILE, static_cast<uint64_t>(size)};
  bool written = WriteAll(socket, asio::buffer(&header, sizeof header), limit);
  std::array<char, kFileChunkBytes> chunk;
  uint64_t remaining = static_cast<uint64_t>(size);
  while (written && remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
    size_t got = std::fread(chunk.data(), 1, want, file);
    if (got < want) {
      std::fill(chunk.begin() + got, chunk.begin() + want, 0);
      got = want;
    }
    written = WriteAll(socket, asio::buffer(chunk.data(), got), limit);
    remaining -= got;
  }
  std::fclose(file);
  const int32_t text_length = static_cast<int32_t>(text.size());
  const std::array<asio::const_buffer, 2> tail{asio::buffer(&text_length, sizeof text_length),
                                               asio::buffer(text.data(), text.size())};
  if (written) written = WriteAll(socket, tail, limit);
  if (delete_after) std::remove(path.c_str());
  return written;
}

}  // namespace skarvel::net
