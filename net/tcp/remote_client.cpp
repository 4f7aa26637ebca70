// Compiled without instruction-set flags: Asio's headers bring static initialisers.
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

}  // namespace

disconnected_exception::disconnected_exception(const std::string& worker, const char* what_happened)
    : text_("worker " + worker + " " + what_happened) {}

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
  bool closed = false;  // the stream ended or failed: the receiver has stopped

  void ReceiveLoop();

  // Ends a connection whose stream cannot be trusted; the receiver wakes and stops.
  void ShutDown() { ::shutdown(socket->native_handle(), SHUT_RDWR); }

  // Marks a command as sent-to-be; throws when the connection is gone.
  void BeginExchange() {
    std::lock_guard lock(mutex);
    if (closed) throw disconnected_exception(name);
    awaiting = true;
    reply_ready = false;
    reply = Message();
  }

  // After a failed write: nothing is awaited, and the connection is out of step.
  [[noreturn]] void FailWrite() {
    {
      std::lock_guard lock(mutex);
      awaiting = false;
    }
    ShutDown();
    throw disconnected_exception(name);
  }

  // Waits for the reply of the command sent; nothing when the connection ended
  // first or the timeout passed (then the connection is shut down and timed_out set).
  std::optional<Message> AwaitReply(std::chrono::milliseconds timeout, bool* timed_out_out = nullptr) {
    std::unique_lock lock(mutex);
    auto arrived = [&] { return reply_ready || closed; };
    bool timed_out = false;
    if (timeout > kNoTimeout)
      timed_out = !reply_condition.wait_for(lock, timeout, arrived);
    else
      reply_condition.wait(lock, arrived);
    awaiting = false;
    if (reply_ready) {
      reply_ready = false;
      return std::move(reply);
    }
    if (timed_out_out != nullptr) *timed_out_out = timed_out;
    if (timed_out) {
      lock.unlock();
      ShutDown();
    }
    return std::nullopt;
  }

  Message Exchange(const std::function<bool()>& write, std::chrono::milliseconds timeout) {
    BeginExchange();
    if (!write()) FailWrite();
    bool timed_out = false;
    std::optional<Message> answer = AwaitReply(timeout, &timed_out);
    if (!answer) throw disconnected_exception(name, timed_out ? "does not answer" : "disconnected");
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
  s.ShutDown();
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
                                      const Bytes* payload) {
  std::lock_guard serial(broadcast_mutex);
  std::vector<Message> replies(clients.size());
  // Every command goes out before the first reply is awaited.
  size_t sent = 0;
  const RemoteClient::State* failed = nullptr;
  for (; sent < clients.size(); ++sent) {
    RemoteClient::State& s = *clients[sent]->state_;
    try {
      s.BeginExchange();
    } catch (const disconnected_exception&) {
      failed = &s;
      break;
    }
    const bool written = payload != nullptr ? WritePayloadMessage(*s.socket, *payload, command)
                                            : WriteTextMessage(*s.socket, MSG_COMMAND, command);
    if (!written) {
      {
        std::lock_guard lock(s.mutex);
        s.awaiting = false;
      }
      s.ShutDown();
      failed = &s;
      break;
    }
  }
  for (size_t i = 0; i < sent; ++i) {
    RemoteClient::State& s = *clients[i]->state_;
    std::optional<Message> answer = s.AwaitReply(kNoTimeout);
    if (answer)
      replies[i] = std::move(*answer);
    else if (failed == nullptr)
      failed = &s;
  }
  if (failed != nullptr) throw disconnected_exception(failed->name);
  return replies;
}

}  // namespace skarvel::net
