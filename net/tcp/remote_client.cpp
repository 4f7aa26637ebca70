// Compiled without instruction-set flags: Asio's headers bring static initialisers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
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

namespace skarvel::net {

namespace {

// Held for every request and broadcast: a request and a broadcast on one
// connection must not take each other's replies.
constinit std::mutex broadcast_mutex;

using Clock = std::chrono::steady_clock;

// How often a wait that may be given up asks whether to go on.
constexpr std::chrono::milliseconds kGiveUpPoll{50};

// Best effort: without these the connection works all the same, it only notices a
// host that is gone later.
void EnableKeepAlive(int fd) {
  const int on = 1, idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, probes = kKeepAliveProbes;
  const unsigned user_timeout = 1000u * static_cast<unsigned>(idle + interval * probes);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

}  // namespace

disconnected_exception::disconnected_exception(const std::string& worker, const char* what_happened)
    : worker_(worker), text_("worker " + worker + " " + what_happened) {}

struct RemoteClient::State {
  std::string name;
  std::string peer;
  asio::io_context io;
  std::unique_ptr<Socket> socket;
  NoticeCallback callback = nullptr;
  std::thread receiver;

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable reply_condition;
  std::string receive_file_path;
  bool awaiting = false;     // a command was written and its reply is not taken yet
  bool reply_ready = false;  // the reply of that command is stored
  Message reply;
  bool closed = false;  // the stream ended or failed, or was given up: nothing more is read

  void ReceiveLoop();

  // Ends a connection whose stream cannot be trusted; the receiver wakes and stops.
  void Close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      awaiting = false;
    }
    reply_condition.notify_all();
    ::shutdown(socket->native_handle(), SHUT_RDWR);
  }

  // Writes one command; false, with the connection closed, when it is gone or the
  // write fails (the stream is then out of step).
  bool Send(const std::function<bool()>& write) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      awaiting = true;
      reply_ready = false;
      reply = Message();
    }
    if (write()) return true;
    Close();
    return false;
  }

  // Waits for the reply of the command sent. Nothing when the connection ended
  // first, or when the timeout passed or give_up() turned true: then the
  // connection is closed, as a late reply would be taken for the next one, and
  // abandoned is set.
  std::optional<Message> AwaitReply(std::chrono::milliseconds timeout, const std::function<bool()>& give_up,
                                    bool& abandoned) {
    const bool timed = timeout > kNoTimeout;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex);
    abandoned = false;
    while (!reply_ready && !closed) {
      if ((give_up && give_up()) || (timed && Clock::now() >= deadline)) {
        abandoned = true;
        break;
      }
      if (give_up)
        reply_condition.wait_for(lock, kGiveUpPoll);
      else if (timed)
        reply_condition.wait_until(lock, deadline);
      else
        reply_condition.wait(lock);
    }
    awaiting = false;
    if (reply_ready) {
      reply_ready = false;
      return std::move(reply);
    }
    if (abandoned) {
      lock.unlock();
      Close();
    }
    return std::nullopt;
  }

  Message Exchange(const std::function<bool()>& write, std::chrono::milliseconds timeout) {
    if (!Send(write)) throw disconnected_exception(name);
    bool abandoned = false;
    std::optional<Message> answer = AwaitReply(timeout, nullptr, abandoned);
    if (!answer) throw disconnected_exception(name, abandoned ? "does not answer" : "disconnected");
    return std::move(*answer);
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
      read = ReadMessage(
          *socket, type, text,
          [this] {
            std::lock_guard lock(mutex);
            return receive_file_path;
          },
          payload);
    } catch (const std::exception&) {
      // A stream that failed inside a frame is out of step: it cannot be read on.
      read = false;
    }
    if (!read) {
      std::lock_guard lock(mutex);
      closed = true;
      reply_condition.notify_all();
      return;
    }
    if (type == MSG_REPLY || type == MSG_FILE || type == MSG_PAYLOAD) {
      std::lock_guard lock(mutex);
      // A reply nobody waits for is dropped.
      if (!awaiting || reply_ready) continue;
      if (type != MSG_REPLY) receive_file_path.clear();
      reply.text = std::move(text);
      reply.payload = std::move(payload);
      reply_ready = true;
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

std::unique_ptr<RemoteClient> ConnectRemoteClient(const std::string& host, int32_t port, NoticeCallback callback) {
  std::unique_ptr<RemoteClient> client(new RemoteClient());
  RemoteClient::State& s = *client->state_;
  s.name = host + ":" + std::to_string(port);
  s.callback = callback;
  try {
    asio::ip::tcp::resolver resolver(s.io);
    asio::error_code error;
    const auto endpoints =
        resolver.resolve(host, std::to_string(port), asio::ip::tcp::resolver::address_configured, error);
    if (error) throw std::system_error(error, "resolve");
    auto socket = std::make_unique<Socket>(s.io);
    const asio::ip::tcp::endpoint peer = asio::connect(*socket, endpoints, error);
    if (error) throw std::system_error(error, "connect");
    s.peer = peer.address().to_string() + ":" + std::to_string(peer.port());
    EnableKeepAlive(socket->native_handle());
    s.socket = std::move(socket);
    s.receiver = std::thread([&s] { s.ReceiveLoop(); });
  } catch (const std::exception&) {
    if (s.socket) {
      asio::error_code ignored;
      s.socket->close(ignored);
      s.socket.reset();
    }
    return nullptr;
  }
  return client;
}

Message RemoteClient::Request(const std::string& command, const std::string& receive_file_path,
                              const Bytes* payload, std::chrono::milliseconds timeout) {
  std::lock_guard serial(broadcast_mutex);
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.receive_file_path = receive_file_path;
  }
  return s.Exchange(
      [&] {
        return payload != nullptr ? WritePayloadMessage(*s.socket, *payload, command)
                                  : WriteTextMessage(*s.socket, MSG_COMMAND, command);
      },
      timeout);
}

std::string RemoteClient::SendFile(const std::string& path, const std::string& command) {
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    throw std::runtime_error("can't open file");
  }
  std::lock_guard serial(broadcast_mutex);
  State& s = *state_;
  return s.Exchange([&] { return WriteFileMessage(*s.socket, path, false, command); }, kNoTimeout).text;
}

const std::string& RemoteClient::Name() const { return state_->name; }
const std::string& RemoteClient::PeerAddress() const { return state_->peer; }
bool RemoteClient::Connected() const { return state_->Connected(); }

std::vector<Message> BroadcastRequest(const std::vector<RemoteClient*>& clients, const std::string& command,
                                      const Bytes* payload, const std::function<bool()>& give_up) {
  std::lock_guard serial(broadcast_mutex);
  std::vector<Message> replies(clients.size());
  const RemoteClient::State* failed = nullptr;
  bool failed_abandoned = false;
  // Every command goes out before the first reply is awaited; a worker that is gone
  // does not keep it from the others.
  std::vector<bool> sent(clients.size(), false);
  for (size_t i = 0; i < clients.size(); ++i) {
    RemoteClient::State& s = *clients[i]->state_;
    sent[i] = s.Send([&] {
      return payload != nullptr ? WritePayloadMessage(*s.socket, *payload, command)
                                : WriteTextMessage(*s.socket, MSG_COMMAND, command);
    });
    if (!sent[i] && failed == nullptr) failed = &s;
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    if (!sent[i]) continue;
    RemoteClient::State& s = *clients[i]->state_;
    bool abandoned = false;
    std::optional<Message> answer = s.AwaitReply(kNoTimeout, give_up, abandoned);
    if (answer) {
      replies[i] = std::move(*answer);
    } else if (failed == nullptr) {
      failed = &s;
      failed_abandoned = abandoned;
    }
  }
  if (failed != nullptr) throw disconnected_exception(failed->name, failed_abandoned ? "does not answer" : "disconnected");
  return replies;
}

}  // namespace skarvel::net
