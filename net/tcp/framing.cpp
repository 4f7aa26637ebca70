// Compiled without instruction-set flags: Asio's headers bring static initialisers.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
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
  if (static_cast<uint64_t>(length) > kMaxTextBytes) throw FrameError("line too long");
  ReadBody(socket, text, static_cast<uint64_t>(length));
}

// Why the body of a file frame was not stored, until it has been read whole.
constexpr const char* kNotReceivedWhole = "file not received whole";

void ReportUnstored(const std::string& path, const std::string& reason) {
  std::printf("Exception: can't write file '%s' (%s)\n", path.c_str(), reason.c_str());
  std::fflush(stdout);
}

void NoPause(int) {}

// Receives a file body for path, under the rules of a staged file (written whole
// into a new file of its own, which Commit names; see SafeFileWriter). Whatever
// cannot be stored is read and dropped, so the stream stays in step. Returns the
// file, written but not committed, or null when the body was dropped (with the
// reason in `failure`); a file that is not committed is removed, as the file it is:
// a short file must not pass for the one sent.
std::unique_ptr<storage::SafeFileWriter> ReceiveFileBody(Socket& socket, uint64_t length, const std::string& path,
                                                         std::string& failure) {
  std::unique_ptr<storage::SafeFileWriter> file;
  if (!path.empty()) {
    try {
      // Not retried after pauses: the sender's bytes are waiting.
      file = std::make_unique<storage::SafeFileWriter>(path, NoPause, storage::SafeFileWriter::kStagedFile);
      // Compared, not reserved: a peer that announces a length and sends nothing
      // must not take the space meanwhile.
      file->CheckRoom(length);
    } catch (const storage::IOException& refused) {
      failure = refused.message;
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
      } catch (const storage::IOException& failed) {
        failure = failed.message;
        stored = false;
        file.reset();
      }
    }
    remaining -= got;
  }
  if (!stored && !path.empty()) ReportUnstored(path, failure);
  if (error) throw std::system_error(error, "read");
  return file;
}

// Commits a received file (one that fails to is removed) and tells what became of it.
void CommitReceivedFile(std::unique_ptr<storage::SafeFileWriter> file, const std::string& path,
                        storage::ReceivedFile& outcome) {
  if (!file) return;
  try {
    file->Commit();
  } catch (const storage::IOException& failed) {
    outcome.failure = failed.message;
    ReportUnstored(path, outcome.failure);
    return;
  }
  outcome.file.emplace(file->TakeStored());
}

// The bytes of one outgoing frame, handed out as pieces for sendmsg. A file frame's
// body is read in chunks as the socket takes them; a file that shrinks meanwhile is
// padded with zeros to the announced length, so the frame stays whole.
class FrameBytes {
 public:
  // False when the frame cannot be sent at all (its text is too long for the int32
  // length); nothing is written then.
  bool Open(const OutgoingFrame& frame) {
    if (eval::SocketWriteFails()) return false;
    const std::string& text = *frame.text;
    text_length_ = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    if (frame.payload == nullptr && frame.file == nullptr) {
      header_ = MessageHeader{frame.type, text.size()};
      pieces_ = {Piece(&header_, sizeof header_), Piece(text.data(), text.size())};
      return true;
    }
    if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
    tail_ = {Piece(&text_length_, sizeof text_length_), Piece(text.data(), text.size())};
    if (frame.payload != nullptr) {
      header_ = MessageHeader{MSG_PAYLOAD, frame.payload->size()};
      pieces_ = {Piece(&header_, sizeof header_), Piece(frame.payload->data(), frame.payload->size())};
      pieces_.insert(pieces_.end(), tail_.begin(), tail_.end());
      tail_.clear();
      return true;
    }
    file_fd_ = frame.file->fd.get();
    file_left_ = frame.file->size;
    chunk_ = std::make_unique<std::array<char, kFileChunkBytes>>();
    header_ = MessageHeader{MSG_FILE, file_left_};
    pieces_ = {Piece(&header_, sizeof header_)};
    return true;
  }

  // The pieces still to write (empty once the frame is written whole); false when
  // the next chunk cannot be had.
  bool Next(std::span<iovec>& pieces) {
    while (first_ == pieces_.size()) {
      if (file_left_ > 0) {
        if (eval::SocketWriteFails()) return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(file_left_, chunk_->size()));
        const size_t got = ReadChunk(want);
        std::fill(chunk_->begin() + got, chunk_->begin() + want, 0);
        file_offset_ += want;
        file_left_ -= want;
        pieces_ = {Piece(chunk_->data(), want)};
      } else if (!tail_.empty()) {
        pieces_ = std::exchange(tail_, {});
      } else {
        break;
      }
      first_ = 0;
    }
    pieces = std::span<iovec>(pieces_).subspan(first_);
    return true;
  }

  // The socket took `sent` bytes of the pieces Next gave.
  void Consume(size_t sent) {
    while (first_ < pieces_.size() && sent >= pieces_[first_].iov_len) sent -= pieces_[first_++].iov_len;
    if (sent > 0) {
      pieces_[first_].iov_base = static_cast<char*>(pieces_[first_].iov_base) + sent;
      pieces_[first_].iov_len -= sent;
    }
  }

 private:
  static iovec Piece(const void* data, size_t size) { return iovec{const_cast<void*>(data), size}; }

  // Reads up to `want` bytes of the file at this frame's offset into the chunk; the
  // count read: fewer at the file's end or where a read fails (the rest is padded).
  size_t ReadChunk(size_t want) {
    size_t got = 0;
    while (got < want) {
      const ssize_t read = ::pread(file_fd_, chunk_->data() + got, want - got, static_cast<off_t>(file_offset_ + got));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
    return got;
  }

  MessageHeader header_;
  int32_t text_length_ = 0;
  std::vector<iovec> pieces_;  // empty pieces are harmless to sendmsg
  size_t first_ = 0;
  std::vector<iovec> tail_;  // the text length and text after a file body
  int file_fd_ = -1;         // the frame's file, read with pread: frames may share it
  uint64_t file_offset_ = 0;
  uint64_t file_left_ = 0;
  std::unique_ptr<std::array<char, kFileChunkBytes>> chunk_;
};

enum class SendOutcome { kProgress, kNoRoom, kFailed };

// What a peer must take of a frame within its stall limit to count as taking it. A
// peer that has stopped reading still takes a few kilobytes now and then, as its
// system squeezes the data queued for it: that is no sign of life. Nor is room that
// opens in our own socket as the system lets its buffer grow: what counts is what left
// it for the peer.
constexpr uint64_t kSignOfLifeBytes = uint64_t{1} << 20;
// How often a write that waits on a full socket looks at what its peer took.
constexpr std::chrono::milliseconds kStallRecheck{100};

// Of the `sent` bytes the socket took, those that have left it for the peer (all of
// them when the system cannot tell).
uint64_t BytesDelivered(int fd, uint64_t sent) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return sent;
  return sent - std::min<uint64_t>(sent, static_cast<uint64_t>(queued));
}

// One non-blocking sendmsg of the frame's next pieces; `sent` is what the socket took.
SendOutcome SendSome(int fd, FrameBytes& bytes, bool& done, size_t& sent_bytes) {
  sent_bytes = 0;
  std::span<iovec> pieces;
  if (!bytes.Next(pieces)) return SendOutcome::kFailed;
  if (pieces.empty()) {
    done = true;
    return SendOutcome::kProgress;
  }
  msghdr message{};
  message.msg_iov = pieces.data();
  message.msg_iovlen = std::min<size_t>(pieces.size(), IOV_MAX);
  const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return SendOutcome::kNoRoom;
    return SendOutcome::kFailed;
  }
  sent_bytes = static_cast<size_t>(sent);
  bytes.Consume(sent_bytes);
  return SendOutcome::kProgress;
}

// One frame alone, within the limit when there is one.
bool WriteOne(Socket& socket, OutgoingFrame frame, WriteLimit* limit) {
  frame.socket = &socket;
  if (limit != nullptr) frame.stall = limit->stall;
  WriteFramesTogether(std::span<OutgoingFrame>(&frame, 1));
  if (limit != nullptr) limit->stalled = frame.stalled;
  return frame.written;
}

// One frame. A MSG_FILE's body is stored at the receive file (dropped when the path
// is empty), or refused at its header without receive_file and received_file.
bool ReadFrame(Socket& socket, uint8_t& type, std::string& text, Bytes& payload, const std::string* receive_file_path,
               storage::ReceivedFile* received_file) {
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
      // A reader that takes no files refuses one at its header: a body it would only
      // drop could keep it reading for as long as the peer sends.
      if (received_file == nullptr) throw FrameError("file frame where none is taken");
      // The last frame's file is let go (and removed); until this frame is read
      // whole, its file counts as not stored.
      *received_file = storage::ReceivedFile{std::nullopt, kNotReceivedWhole};
      const std::string& path = *receive_file_path;
      storage::ReceivedFile outcome;
      std::unique_ptr<storage::SafeFileWriter> file = ReceiveFileBody(socket, header.length, path, outcome.failure);
      ReadTrailingText(socket, text);  // should it fail, the uncommitted file goes with the frame
      CommitReceivedFile(std::move(file), path, outcome);
      *received_file = std::move(outcome);
      break;
    }
    default:
      if (header.length > kMaxTextBytes) throw FrameError("line too long");
      ReadBody(socket, text, header.length);
      break;
  }
  return true;
}

}  // namespace

bool ReadMessage(Socket& socket, uint8_t& type, std::string& text, Bytes& payload) {
  return ReadFrame(socket, type, text, payload, nullptr, nullptr);
}

bool ReadMessage(Socket& socket, uint8_t& type, std::string& text, Bytes& payload,
                 const std::string& receive_file_path, storage::ReceivedFile& received_file) {
  return ReadFrame(socket, type, text, payload, &receive_file_path, &received_file);
}

bool WriteTextMessage(Socket& socket, uint8_t type, const std::string& text, WriteLimit* limit) {
  OutgoingFrame frame;
  frame.type = type;
  frame.text = &text;
  return WriteOne(socket, frame, limit);
}

bool WritePayloadMessage(Socket& socket, const Bytes& payload, const std::string& text, WriteLimit* limit) {
  OutgoingFrame frame;
  frame.text = &text;
  frame.payload = &payload;
  return WriteOne(socket, frame, limit);
}

bool WriteFileMessage(Socket& socket, const std::string& path, const std::string& text, WriteLimit* limit) {
  storage::RegularFile file;
  try {
    file = storage::OpenRegularFile(path);
  } catch (const storage::IOException&) {
    return false;
  }
  OutgoingFrame frame;
  frame.text = &text;
  frame.file = &file;
  return WriteOne(socket, frame, limit);
}

void WriteFramesTogether(std::span<OutgoingFrame> frames) {
  using Clock = std::chrono::steady_clock;
  const auto limited = [](const OutgoingFrame& frame) { return frame.stall.count() > 0; };
  const Clock::time_point start = Clock::now();
  struct Pending {
    OutgoingFrame* frame = nullptr;
    FrameBytes bytes;  // points into itself: never moved
    uint64_t sent = 0;  // bytes its socket took
    // What the peer had taken, at the moments it changed within the last stall limit,
    // after the last moment before that limit: oldest first.
    std::deque<std::pair<Clock::time_point, uint64_t>> delivered;
    bool waiting = false;  // its socket had no room this round

    void NoteDelivery(Clock::time_point now) {
      const uint64_t taken = std::max(BytesDelivered(frame->socket->native_handle(), sent), delivered.back().second);
      if (taken != delivered.back().second) delivered.emplace_back(now, taken);
      while (delivered.size() > 1 && delivered[1].first <= now - frame->stall) delivered.pop_front();
    }
    // Whether the peer took less than kSignOfLifeBytes within the last stall limit.
    bool Stalled(Clock::time_point now, Clock::time_point begun) const {
      return now - begun >= frame->stall && delivered.back().second - delivered.front().second < kSignOfLifeBytes;
    }
  };
  std::vector<std::unique_ptr<Pending>> pending;
  for (OutgoingFrame& frame : frames) {
    frame.written = frame.stalled = false;
    frame.finished = start;
    auto entry = std::make_unique<Pending>();
    entry->frame = &frame;
    entry->delivered.emplace_back(start, 0);
    if (entry->bytes.Open(frame)) pending.push_back(std::move(entry));
  }
  const auto finish = [&](size_t i, bool written, bool stalled) {
    pending[i]->frame->written = written;
    pending[i]->frame->stalled = stalled;
    pending[i]->frame->finished = Clock::now();
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  std::vector<pollfd> full;
  while (!pending.empty()) {
    // Every frame gets one try a round, so a socket with room never waits for one
    // that stalls.
    bool progressed = false;
    full.clear();
    for (size_t i = 0; i < pending.size();) {
      Pending& p = *pending[i];
      bool done = false;
      const int fd = p.frame->socket->native_handle();
      size_t sent = 0;
      const SendOutcome outcome = SendSome(fd, p.bytes, done, sent);
      p.waiting = outcome == SendOutcome::kNoRoom;
      if (p.waiting) full.push_back(pollfd{fd, POLLOUT, 0});
      if (outcome == SendOutcome::kFailed || done) {
        finish(i, done, false);
        continue;
      }
      if (outcome == SendOutcome::kProgress) {
        progressed = true;
        p.sent += sent;
        if (limited(*p.frame)) p.NoteDelivery(Clock::now());
      }
      ++i;
    }
    if (full.empty()) continue;
    // Waits for room on a full socket: not at all while others take bytes, else for
    // kStallRecheck when one of them has a limit, so that what its peer takes is seen
    // when it happens (a peer may read on while its socket stays too full to wake us),
    // and as long as the peers make it wait when none has.
    int wait_ms = 0;
    if (!progressed) {
      const bool any_limited =
          std::any_of(pending.begin(), pending.end(), [&](const auto& p) { return p->waiting && limited(*p->frame); });
      wait_ms = any_limited ? static_cast<int>(kStallRecheck.count()) : -1;
    }
    if (::poll(full.data(), full.size(), wait_ms) < 0 && errno != EINTR) {
      // Waiting itself fails: the frames that wait cannot be written.
      for (size_t i = pending.size(); i-- > 0;)
        if (pending[i]->waiting) finish(i, false, false);
      continue;
    }
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < pending.size();) {
      Pending& p = *pending[i];
      const auto entry = std::find_if(full.begin(), full.end(),
                                      [&](const pollfd& f) { return f.fd == p.frame->socket->native_handle(); });
      if (limited(*p.frame)) p.NoteDelivery(now);
      if (p.waiting && limited(*p.frame) && entry != full.end() && entry->revents == 0 && p.Stalled(now, start))
        finish(i, false, true);
      else
        ++i;
    }
  }
}

}  // namespace skarvel::net
