// Compiled without instruction-set flags: Asio's headers bring static initialisers.
#include <poll.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "net/tcp/framing.h"
#include "net/tcp/remote_client.h"
#include "net/tcp/socket_options.h"
#include "storage/io/io_exception.h"
#include "storage/io/regular_file.h"

namespace skarvel::net {

namespace {

// Held for every request and broadcast: a request and a broadcast on one
// connection must not take each other's replies.
constinit std::mutex broadcast_mutex;

using Clock = std::chrono::steady_clock;

// How often a wait for a reply looks whether the worker has fallen silent.
constexpr std::chrono::milliseconds kSilencePoll{200};

// Connects the socket (closed first if open) to the endpoint; the error when the peer
// refuses or does not accept within the limit (a host that drops the connection
// request would otherwise keep the master for minutes).
asio::error_code ConnectWithin(Socket& socket, const asio::ip::tcp::endpoint& endpoint,
                               std::chrono::milliseconds limit) {
  asio::error_code error;
  if (socket.is_open()) socket.close(error);
  socket.open(endpoint.protocol(), error);
  if (error) return error;
  socket.non_blocking(true, error);
  if (error) return error;
  // Asio's own connect waits without a bound; the system's returns at once.
  if (::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0)
    error = asio::error_code(errno, asio::system_category());
  if (error == asio::error::in_progress || error == asio::error::would_block) {
    pollfd descriptor{socket.native_handle(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&descriptor, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    int failure = ETIMEDOUT;
    socklen_t size = sizeof failure;
    if (ready > 0) ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &failure, &size);
    error = failure == 0 ? asio::error_code() : asio::error_code(failure, asio::system_category());
  }
  if (!error) socket.non_blocking(false, error);
  if (error) {
    asio::error_code ignored;
    socket.close(ignored);
  }
  return error;
}

// Why a host name gave no address to connect to.
std::string ResolveFailure(const asio::error_code& error) {
  if (!error || error == asio::error::host_not_found || error == asio::error::host_not_found_try_again)
    return "host not found";
  return error.message();
}

}  // namespace

disconnected_exception::disconnected_exception(const std::string& worker, const std::string& what_happened)
    : worker_(worker), text_("worker " + worker + " " + what_happened) {}

struct RemoteClient::State {
  std::string name;
  std::string peer;
  std::string local;
  asio::io_context io;
  std::unique_ptr<Socket> socket;
  NoticeCallback callback = nullptr;
  std::chrono::milliseconds silence_limit = kWorkerSilenceLimit;
  std::thread receiver;

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable reply_condition;
  bool awaiting = false;     // a command was written and its reply is not taken yet
  bool reply_ready = false;  // the reply of that command is stored
  Message reply;
  bool closed = false;  // the stream ended or failed, or was given up: nothing more is read
  bool given_up = false;  // closed because the worker fell silent
  std::string busy_with;  // the address of the client the worker said it serves instead (empty: none)
  std::string busy_note;  // what the worker said after that address (such as that the client has left)
  bool Busy() const { return !busy_with.empty(); }
  Clock::time_point last_frame;  // when the receiver last took a whole frame

  void ReceiveLoop();

  // Ends a connection whose stream cannot be trusted; the receiver wakes and stops.
  void Close(bool silent = false) {
    {
      std::lock_guard lock(mutex);
      closed = true;
      given_up = given_up || silent;
      awaiting = false;
    }
    reply_condition.notify_all();
    ::shutdown(socket->native_handle(), SHUT_RDWR);
  }

  // Readies the connection for a command: its reply is awaited from now on. False
  // when the connection is closed.
  bool Begin() {
    std::lock_guard lock(mutex);
    if (closed) return false;
    awaiting = true;
    reply_ready = false;
    reply = Message();
    return true;
  }

  // Whether nothing has arrived from the worker for the silence limit since `since`
  // (when the command was written whole). Bytes of a frame still arriving count as a sign of
  // life: a long reply on a slow link is no silence. The caller holds mutex.
  bool SilentSince(Clock::time_point since, Clock::time_point now) const {
    const Clock::time_point heard = std::max(since, last_frame);
    if (now - heard < silence_limit) return false;
    const std::optional<std::chrono::milliseconds> data = SinceDataArrived(socket->native_handle());
    return !data || *data >= silence_limit;
  }

  // Waits for the reply of the command sent at `sent`. Nothing when the connection
  // ended first, or when the worker fell silent, said it serves another client or
  // the timeout passed: then the connection is closed, as a late reply would be
  // taken for the next one, and abandoned is set.
  std::optional<Message> AwaitReply(Clock::time_point sent, std::chrono::milliseconds timeout, bool& abandoned) {
    const bool timed = timeout > kNoTimeout;
    const Clock::time_point deadline = sent + timeout;
    std::unique_lock lock(mutex);
    abandoned = false;
    bool busy = false;
    while (!reply_ready && !closed) {
      const Clock::time_point now = Clock::now();
      busy = Busy();
      if ((timed && now >= deadline) || SilentSince(sent, now) || busy) {
        abandoned = true;
        break;
      }
      reply_condition.wait_for(lock, timed ? std::min(kSilencePoll, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                         deadline - now))
                                           : kSilencePoll);
    }
    awaiting = false;
    if (reply_ready) {
      reply_ready = false;
      return std::move(reply);
    }
    if (abandoned) {
      lock.unlock();
      // A worker that serves another client has answered: it is not given up as silent.
      Close(!busy);
    }
    return std::nullopt;
  }

  bool Connected() {
    std::lock_guard lock(mutex);
    return !closed;
  }
};

void RemoteClient::State::ReceiveLoop() {
  for (;;) {
    uint8_t type = 0;
    std::string text;
    Bytes payload;
    bool read = false;
    try {
      read = ReadMessage(*socket, type, text, payload);
    } catch (const std::exception&) {
      // A stream that failed inside a frame is out of step: it cannot be read on. A
      // worker sends no files either: a peer that does is not one to go on with, and
      // its file frame ends the connection at its header, however long its body.
      read = false;
    }
    if (!read) {
      std::lock_guard lock(mutex);
      closed = true;
      reply_condition.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex);
      last_frame = Clock::now();
    }
    if (type == MSG_REPLY || type == MSG_PAYLOAD) {
      std::lock_guard lock(mutex);
      // A reply nobody waits for is dropped.
      if (!awaiting || reply_ready) continue;
      reply.text = std::move(text);
      reply.payload = std::move(payload);
      reply_ready = true;
      reply_condition.notify_all();
      continue;
    }
    // An empty notice is a busy worker's heartbeat: it only counts as a sign of life.
    if (text.empty()) continue;
    // A worker taken by another client would keep this connection waiting.
    if (text.rfind(kBusyNotice, 0) == 0) {
      // The address ends at the first space; what follows it only tells more.
      std::string after = text.substr(kBusyNotice.size());
      if (after.ends_with('\n')) after.pop_back();
      const size_t address_end = after.find(' ');
      std::lock_guard lock(mutex);
      busy_with = after.substr(0, address_end);
      busy_note = address_end == std::string::npos ? "" : after.substr(address_end + 1);
      if (busy_with.empty()) busy_with = "?";
      reply_condition.notify_all();
      continue;
    }
    try {
      if (callback != nullptr) callback(text.c_str());
    } catch (...) {
    }
  }
}

RemoteClient::RemoteClient() : state_(std::make_unique<State>()) {}

RemoteClient::~RemoteClient() {
  State& s = *state_;
  if (!s.socket) return;
  ::shutdown(s.socket->native_handle(), SHUT_RDWR);
  if (s.receiver.joinable()) s.receiver.join();
  asio::error_code error;
  s.socket->close(error);
  if (error) std::fprintf(stderr, "%s\n", std::system_error(error, "close").what());
}

std::unique_ptr<RemoteClient> ConnectRemoteClient(const std::string& host, int32_t port, NoticeCallback callback,
                                                  std::chrono::milliseconds silence_limit, std::string* failure) {
  std::unique_ptr<RemoteClient> client(new RemoteClient());
  RemoteClient::State& s = *client->state_;
  s.name = host + ":" + std::to_string(port);
  s.callback = callback;
  s.silence_limit = silence_limit;
  try {
    asio::ip::tcp::resolver resolver(s.io);
    asio::error_code error;
    const auto endpoints =
        resolver.resolve(host, std::to_string(port), asio::ip::tcp::resolver::address_configured, error);
    if (error || endpoints.empty()) throw std::runtime_error(ResolveFailure(error));
    auto socket = std::make_unique<Socket>(s.io);
    std::optional<asio::ip::tcp::endpoint> peer;
    for (const auto& entry : endpoints) {
      error = ConnectWithin(*socket, entry.endpoint(), silence_limit);
      if (!error) {
        peer = entry.endpoint();
        break;
      }
    }
    // The last address's refusal stands for all.
    if (!peer) throw std::runtime_error(error.message());
    s.peer = peer->address().to_string() + ":" + std::to_string(peer->port());
    const asio::ip::tcp::endpoint local = socket->local_endpoint(error);
    if (!error) s.local = local.address().to_string() + ":" + std::to_string(local.port());
    EnableKeepAlive(socket->native_handle());
    s.socket = std::move(socket);
    s.receiver = std::thread([&s] { s.ReceiveLoop(); });
  } catch (const std::exception& error) {
    if (s.socket) {
      asio::error_code ignored;
      s.socket->close(ignored);
      s.socket.reset();
    }
    if (failure != nullptr) *failure = error.what();
    return nullptr;
  }
  return client;
}

namespace {

// One worker's part in an exchange: the frame it is sent, and what came back.
struct Part {
  RemoteClient::State* state = nullptr;
  OutgoingFrame frame;
  std::optional<Message> reply;
  std::optional<disconnected_exception> failure;
};

// Sends every part's frame at once, then awaits every reply, each worker's silence
// counted from the end of its own write; a worker that fails is closed and fails
// alone, the others' replies are still awaited, so that their streams stay in step.
// A worker that stalls or falls silent is given up within its limit whatever the
// others do. The caller holds broadcast_mutex.
void ExchangeTogether(std::vector<Part>& parts, std::chrono::milliseconds timeout) {
  std::vector<OutgoingFrame> frames;
  std::vector<Part*> writing;
  for (Part& part : parts) {
    if (!part.state->Begin()) {
      part.failure.emplace(part.state->name);
      continue;
    }
    part.frame.socket = part.state->socket.get();
    part.frame.stall = part.state->silence_limit;
    frames.push_back(part.frame);
    writing.push_back(&part);
  }
  WriteFramesTogether(frames);
  for (size_t i = 0; i < writing.size(); ++i) {
    Part& part = *writing[i];
    part.frame = frames[i];
    if (part.frame.written) continue;
    // A half-written frame leaves the stream out of step: the connection ends.
    part.state->Close(part.frame.stalled);
    part.failure.emplace(part.state->name, part.frame.stalled ? "does not answer" : "disconnected");
  }
  for (Part* part : writing) {
    if (part->failure) continue;
    bool abandoned = false;
    part->reply = part->state->AwaitReply(part->frame.finished, timeout, abandoned);
    if (part->reply) continue;
    std::string what = abandoned ? "does not answer" : "disconnected";
    {
      std::lock_guard lock(part->state->mutex);
      if (part->state->Busy()) {
        what = "is busy with another client (" + part->state->busy_with + ")";
        if (!part->state->busy_note.empty()) what += " " + part->state->busy_note;
      }
    }
    part->failure.emplace(part->state->name, what);
  }
}

// Each part's outcome, in part order.
std::vector<WorkerReply> OutcomesOf(std::vector<Part>& parts) {
  std::vector<WorkerReply> outcomes(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    outcomes[i].reply = std::move(parts[i].reply);
    outcomes[i].failure = std::move(parts[i].failure);
  }
  return outcomes;
}

std::vector<Part> PartsOf(const std::vector<RemoteClient*>& clients, const OutgoingFrame& frame) {
  std::vector<Part> parts(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    parts[i].state = &RemoteClient::StateOf(*clients[i]);
    parts[i].frame = frame;
  }
  return parts;
}

OutgoingFrame CommandFrame(const std::string& command, const Bytes* payload) {
  OutgoingFrame frame;
  frame.text = &command;
  frame.payload = payload;
  return frame;
}

OutgoingFrame FileFrame(const storage::RegularFile& file, const std::string& command) {
  OutgoingFrame frame;
  frame.text = &command;
  frame.file = &file;
  return frame;
}

// The file that a file frame carries to every worker, opened once.
storage::RegularFile OpenFileToSend(const std::string& path) {
  try {
    return storage::OpenRegularFile(path);
  } catch (const storage::IOException& error) {
    throw std::runtime_error(error.message);
  }
}

}  // namespace

Message RemoteClient::Request(const std::string& command, const Bytes* payload, std::chrono::milliseconds timeout) {
  std::lock_guard serial(broadcast_mutex);
  std::vector<Part> parts = PartsOf({this}, CommandFrame(command, payload));
  ExchangeTogether(parts, timeout);
  return std::move(RepliesOrFirstFailure(OutcomesOf(parts))[0]);
}

const std::string& RemoteClient::Name() const { return state_->name; }
const std::string& RemoteClient::PeerAddress() const { return state_->peer; }
const std::string& RemoteClient::LocalAddress() const { return state_->local; }
void RemoteClient::Rename(std::string name) { state_->name = std::move(name); }
std::string RemoteClient::BusyWith() const {
  std::lock_guard lock(state_->mutex);
  return state_->busy_with;
}
std::string RemoteClient::BusyNote() const {
  std::lock_guard lock(state_->mutex);
  return state_->busy_note;
}
bool RemoteClient::Connected() const { return state_->Connected(); }
bool RemoteClient::GivenUp() const {
  std::lock_guard lock(state_->mutex);
  return state_->given_up;
}

std::vector<Message> RepliesOrFirstFailure(std::vector<WorkerReply> outcomes) {
  std::vector<Message> replies;
  for (WorkerReply& outcome : outcomes) {
    if (outcome.failure) throw *outcome.failure;
    replies.push_back(std::move(*outcome.reply));
  }
  return replies;
}

std::vector<WorkerReply> BroadcastEach(const std::vector<RemoteClient*>& clients, const std::string& command,
                                       const Bytes* payload) {
  std::lock_guard serial(broadcast_mutex);
  std::vector<Part> parts = PartsOf(clients, CommandFrame(command, payload));
  ExchangeTogether(parts, kNoTimeout);
  return OutcomesOf(parts);
}

std::vector<Message> BroadcastRequest(const std::vector<RemoteClient*>& clients, const std::string& command,
                                      const Bytes* payload) {
  return RepliesOrFirstFailure(BroadcastEach(clients, command, payload));
}

std::vector<WorkerReply> BroadcastFile(const std::vector<RemoteClient*>& clients, const std::string& path,
                                       const std::string& command) {
  const storage::RegularFile file = OpenFileToSend(path);
  std::lock_guard serial(broadcast_mutex);
  std::vector<Part> parts = PartsOf(clients, FileFrame(file, command));
  ExchangeTogether(parts, kNoTimeout);
  return OutcomesOf(parts);
}

std::vector<WorkerReply> RequestEach(const std::vector<RemoteClient*>& clients,
                                     const std::vector<std::string>& commands, std::chrono::milliseconds timeout) {
  std::lock_guard serial(broadcast_mutex);
  std::vector<Part> parts = PartsOf(clients, OutgoingFrame());
  for (size_t i = 0; i < parts.size(); ++i) parts[i].frame.text = &commands.at(i);
  ExchangeTogether(parts, timeout);
  return OutcomesOf(parts);
}

}  // namespace skarvel::net
