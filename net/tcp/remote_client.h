// Connections of a master to its workers: one RemoteClient per worker, a TCP
// connection with its own receiver thread. A request writes one command frame and
// waits for the worker's one reply frame; notices that arrive between replies go
// to a callback on the receiver thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/message.h"

namespace skarvel::net {

// Called on a connection's receiver thread with the text of every frame that is
// no reply (the worker's notices).
using NoticeCallback = void (*)(const char* text);

// A command could not be written to a worker, or the worker went away (or stopped
// answering) before it replied. Names the worker.
class disconnected_exception : public std::exception {
 public:
  explicit disconnected_exception(const std::string& worker, const char* what_happened = "disconnected");
  const char* what() const noexcept override { return text_.c_str(); }
  // The worker's name ("host:port").
  const std::string& worker() const { return worker_; }

 private:
  std::string worker_;
  std::string text_;
};

inline constexpr std::chrono::milliseconds kNoTimeout{0};

class RemoteClient {
 public:
  // Shuts the connection down and joins the receiver thread.
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // Sends one command (a MSG_PAYLOAD when a payload is given, else a MSG_COMMAND)
  // and returns the worker's reply: its payload (empty without one) and text. The
  // body of a MSG_FILE reply goes to receive_file_path. Never overlaps a
  // broadcast or another request. Throws disconnected_exception when the command
  // cannot be written, the worker goes away before it replies, or no reply comes
  // within the timeout (kNoTimeout: none); the connection is then closed, as its
  // stream can no longer be trusted.
  Message Request(const std::string& command, const std::string& receive_file_path, const Bytes* payload,
                  std::chrono::milliseconds timeout = kNoTimeout);
  // Sends the file as a MSG_FILE whose text is the command (the file is kept) and
  // returns the reply text. Throws disconnected_exception like Request, and
  // std::runtime_error when the file cannot be read (nothing is sent then).
  std::string SendFile(const std::string& path, const std::string& command);

  // "host:port" as the connection was asked for.
  const std::string& Name() const;
  // The connected peer's address and port ("127.0.0.1:5252").
  const std::string& PeerAddress() const;
  // False once the stream has ended or failed.
  bool Connected() const;

  struct State;

 private:
  friend std::unique_ptr<RemoteClient> ConnectRemoteClient(const std::string& host, int32_t port,
                                                           NoticeCallback callback);
  friend std::vector<Message> BroadcastRequest(const std::vector<RemoteClient*>& clients,
                                               const std::string& command, const Bytes* payload,
                                               const std::function<bool()>& give_up);
  RemoteClient();
  std::unique_ptr<State> state_;
};

// Resolves host and connects to the first of its addresses that accepts; turns on
// TCP keepalive (see kKeepAlive*), so that a host that is gone ends the connection;
// starts the receiver thread. Null when the host cannot be resolved or reached.
std::unique_ptr<RemoteClient> ConnectRemoteClient(const std::string& host, int32_t port, NoticeCallback callback);

// A connection idle this long is probed every interval; after count probes without
// an answer it fails. Unacknowledged data fails it after the same total time.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;

// Sends the same command (and payload) to every client before waiting for any reply
// and returns the replies in client order. Throws disconnected_exception, naming the
// first worker that failed, when one of them cannot be written or goes away; the
// others still get the command and their replies are awaited and dropped, so their
// streams stay in step. give_up, when given, is asked while replies are awaited: once
// it is true the workers that have not answered are given up (their connections
// closed) and the broadcast throws that they do not answer.
std::vector<Message> BroadcastRequest(const std::vector<RemoteClient*>& clients, const std::string& command,
                                      const Bytes* payload, const std::function<bool()>& give_up = nullptr);

}  // namespace skarvel::net
