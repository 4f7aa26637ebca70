// Real programs for the tests that need them: a worker or server started on a free
// loopback port, a master fed through a pipe. Every wait is bounded, and what a
// test starts is killed by its process id when the test ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace skarvel::testing {

inline constexpr int kStartMilliseconds = 30000;
inline constexpr int kReplyMilliseconds = 60000;

inline std::string ProgramPath(const std::string& isa) {
  std::string path = SKARVEL_BINARY_DIR;  // appended, not added: GCC 12 warns falsely on the sum
  path += "/apps/skarvel_";
  path += isa;
  return path;
}

// The programs built and runnable on this processor.
inline std::vector<std::string> RunnablePrograms() {
  std::vector<std::string> programs;
  if (std::filesystem::exists(ProgramPath("avx2"))) programs.push_back(ProgramPath("avx2"));
  if (std::filesystem::exists(ProgramPath("avx512")) && __builtin_cpu_supports("avx512f"))
    programs.push_back(ProgramPath("avx512"));
  return programs;
}

inline std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  // Starts args[0] in dir with a pipe for standard input; standard output and error
  // go to log_path, or to a pipe that ReadUntil reads when log_path is empty.
  bool Start(const std::vector<std::string>& args, const std::string& dir, const std::string& log_path) {
    int input[2], output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    if (log_path.empty() && ::pipe2(output, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const long max_fd = std::min(::sysconf(_SC_OPEN_MAX), 4096L);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      const int log = log_path.empty() ? output[1] : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::chdir(dir.c_str()) != 0 || log < 0) ::_exit(126);
      ::dup2(input[0], 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      for (long fd = 3; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    if (log_path.empty()) {
      ::close(output[1]);
      output_ = output[0];
    }
    return pid_ > 0;
  }

  pid_t pid() const { return pid_; }

  void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) {
      EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Reads the output pipe until text has appeared after `from` (an offset into
  // Output()) or the bound has passed; returns the offset just past it, or npos.
  size_t ReadUntil(const std::string& text, size_t from = 0, int milliseconds = kReplyMilliseconds) {
    const int64_t deadline = Now() + milliseconds;
    for (;;) {
      const size_t found = output_text_.find(text, from);
      if (found != std::string::npos) return found + text.size();
      // What was searched need not be searched again (outputs may be long).
      if (output_text_.size() >= text.size()) from = std::max(from, output_text_.size() - text.size() + 1);
      const int64_t left = deadline - Now();
      if (left <= 0 || output_ < 0) return std::string::npos;
      pollfd descriptor{output_, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0) continue;
      ReadChunk();
    }
  }
  const std::string& Output() const { return output_text_; }
  // Reads what the process has printed so far, without waiting for more.
  void ReadAvailable() {
    for (pollfd descriptor{output_, POLLIN, 0}; output_ >= 0 && ::poll(&descriptor, 1, 0) > 0;) ReadChunk();
  }

  // Whether the process has taken in everything written to its standard input and
  // its main thread waits in a read of it for more: a program that reads its input on
  // its main thread has then handled every line written.
  bool WaitsForInput() const {
    int unread = -1;
    if (input_ < 0 || ::ioctl(input_, FIONREAD, &unread) != 0 || unread != 0) return false;
    // "0 0x0 ...": blocked in read (system call 0 on x86-64) of descriptor 0; "running"
    // when not blocked.
    std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
    std::string number, descriptor;
    return call >> number >> descriptor && number == "0" && descriptor == "0x0";
  }

  // Waits for the process to end (within the bound); its wait status, or -1.
  int WaitExit(int milliseconds = kReplyMilliseconds) {
    const int64_t deadline = Now() + milliseconds;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (Now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Kill() {
    CloseInput();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  // Appends one read of the output pipe; at its end (or an error) closes it.
  void ReadChunk() {
    char chunk[4096];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) {
      ::close(output_);
      output_ = -1;
      return;
    }
    output_text_.append(chunk, static_cast<size_t>(got));
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string output_text_;
};

// Starts a copy of /bin/sleep placed at path, running for a minute, and waits until
// the kernel runs it from there; false when that cannot be (no /bin/sleep, a file
// system that runs no programs).
inline bool StartProgramCopy(const std::string& path, ChildProcess& process) {
  std::error_code error;
  if (!std::filesystem::copy_file("/bin/sleep", path, error) || ::chmod(path.c_str(), 0755) != 0) return false;
  if (!process.Start({path, "60"}, std::filesystem::path(path).parent_path().string(), "")) return false;
  const std::string exe = "/proc/" + std::to_string(process.pid()) + "/exe";
  for (const int64_t deadline = Now() + kStartMilliseconds; Now() < deadline && process.Running();) {
    if (std::filesystem::read_symlink(exe, error) == path) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A host name that resolves nowhere, refused by the resolver itself (a label longer
// than 63 characters): no name server is asked.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".test";

inline uint16_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  return probe.local_endpoint().port();
}

// The bytes that wait unread in the receive queue of the connection accepted at the
// loopback port: what a peer sent that the process holding the connection has not
// read yet. -1 when there is no such connection.
inline int64_t UnreadBytesAt(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int64_t unread = -1;
  while (std::getline(table, line)) {
    // "  3: 0100007F:9C41 0100007F:D0A2 01 00000000:0000002A ..." (hexadecimal)
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    const size_t port_at = local.rfind(':'), rx_at = queues.find(':');
    if (state != "01" || port_at == std::string::npos || rx_at == std::string::npos) continue;  // 01: established
    if (std::stoul(local.substr(port_at + 1), nullptr, 16) != port) continue;
    unread = std::max<int64_t>(unread, static_cast<int64_t>(std::stoull(queues.substr(rx_at + 1), nullptr, 16)));
  }
  return unread;
}

// Whether everything sent on a loopback connection (the sender's descriptor) has
// been read at its other end, at the port: nothing waits in the sender's queue or
// unread there.
inline bool AllSentReadAt(int sender, uint16_t port) {
  int queued = -1;
  return ::ioctl(sender, SIOCOUTQ, &queued) == 0 && queued == 0 && UnreadBytesAt(port) == 0;
}

// Whether bytes wait unread at the loopback port within the bound.
inline bool AwaitUnreadBytes(uint16_t port, int milliseconds) {
  for (const int64_t deadline = Now() + milliseconds;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (UnreadBytesAt(port) > 0) return true;
    if (Now() >= deadline) return false;
  }
}

// Whether the process's main thread has stopped (after SIGSTOP) within the bound: a
// signal is sent at once, but takes effect when the thread is next scheduled.
inline bool AwaitStopped(pid_t pid, int milliseconds) {
  for (const int64_t deadline = Now() + milliseconds;; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) T ...": the state follows the name, which may hold spaces.
    const size_t name_end = text.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'T') return true;
    if (Now() >= deadline) return false;
  }
}

// Whether the stopped process's main thread was stopped inside a receive from a
// socket: for a program in server mode, waiting for its client's next command
// rather than working on one. The kernel tells the system call a stopped thread is
// in, and its first argument, the descriptor.
inline bool StoppedWhileReceiving(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream file(proc + "/syscall");
  long number = -1;
  std::string descriptor;
  if (!(file >> number >> descriptor)) return false;  // "running", or unreadable
  if (number != SYS_read && number != SYS_recvfrom && number != SYS_recvmsg) return false;
  std::error_code error;
  const std::filesystem::path target =
      std::filesystem::read_symlink(proc + "/fd/" + std::to_string(std::stoll(descriptor, nullptr, 16)), error);
  return !error && target.string().starts_with("socket:");
}

// Whether a thread of the process waits in a receive from one of its connections to
// the loopback port (a worker's, say): the kernel tells the system call each thread
// is in, and its first argument, the descriptor.
inline bool ReceivesFrom(pid_t pid, uint16_t peer_port) {
  std::vector<std::string> sockets;  // "socket:[inode]" of each connection to the port
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "  3: 0100007F:9C41 0100007F:D0A2 01 00000000:00000000 00:00000000 00000000 0 0 12345 ..."
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const size_t port_at = remote.rfind(':');
    if (port_at != std::string::npos && std::stoul(remote.substr(port_at + 1), nullptr, 16) == peer_port)
      sockets.push_back("socket:[" + inode + "]");
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<long> descriptors;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && std::find(sockets.begin(), sockets.end(), target) != sockets.end())
      descriptors.push_back(std::stol(entry.path().filename().string()));
  }
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    std::ifstream file(task.path() / "syscall");
    long number = -1;
    std::string descriptor;
    if (!(file >> number >> descriptor)) continue;  // "running", or gone
    if (number != SYS_read && number != SYS_recvfrom && number != SYS_recvmsg) continue;
    if (std::find(descriptors.begin(), descriptors.end(), std::stol(descriptor, nullptr, 16)) != descriptors.end())
      return true;
  }
  return false;
}

// Whether ReceivesFrom gives `receives` within the bound: a process that holds a
// connection to a worker waits for its frames; once the worker has ended, it has seen
// the end of the stream.
inline bool AwaitReceivesFrom(pid_t pid, uint16_t peer_port, bool receives, int milliseconds) {
  for (const int64_t deadline = Now() + milliseconds;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (ReceivesFrom(pid, peer_port) == receives) return true;
    if (Now() >= deadline) return false;
  }
}

// A program in server mode, with its output in a log in a directory of its own,
// where it also runs unless it was started in another directory.
struct ServerProcess {
  TempDir dir;
  ChildProcess process;
  uint16_t port = 0;

  std::string Log() const { return FileText(dir.File("log")); }
  std::string Name() const { return "127.0.0.1:" + std::to_string(port); }
};

// Waits (within the bound) for text in the server's log; false once the server has
// ended without it.
inline bool AwaitLog(ServerProcess& server, const std::string& text, int milliseconds = kReplyMilliseconds) {
  for (const int64_t deadline = Now() + milliseconds; Now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (server.Log().find(text) != std::string::npos) return true;
    if (!server.process.Running()) return server.Log().find(text) != std::string::npos;
  }
  return false;
}

// Starts `[prefix...] program --server --port P [extra...]` on a free port P and waits
// for its "Listening to" line; another port is tried when P was taken meanwhile. The
// prefix (such as a shell that sets a limit, then runs "$@") runs in the server's
// directory, or in work_dir when one is given (several servers may share it: the log
// stays in each server's own directory).
inline std::unique_ptr<ServerProcess> StartServer(const std::string& program,
                                                  const std::vector<std::string>& extra = {},
                                                  const std::vector<std::string>& prefix = {},
                                                  const std::string& work_dir = "") {
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto server = std::make_unique<ServerProcess>();
    server->port = FreePort();
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {program, "--server", "--port", std::to_string(server->port)});
    args.insert(args.end(), extra.begin(), extra.end());
    if (!server->process.Start(args, work_dir.empty() ? server->dir.path() : work_dir, server->dir.File("log")))
      continue;
    const std::string listening = "Listening to 0.0.0.0:" + std::to_string(server->port);
    const int64_t deadline = Now() + kStartMilliseconds;
    while (Now() < deadline) {
      if (server->Log().find(listening) != std::string::npos) return server;
      if (!server->process.Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (server->Log().find("can't open server port") == std::string::npos) {
      ADD_FAILURE() << "server did not start: " << server->Log();
      return nullptr;
    }
  }
  ADD_FAILURE() << "no free port";
  return nullptr;
}

// A worker whose console output goes to a pipe that nobody reads once it listens
// (a paused terminal, a stalled ssh session): it blocks when the pipe is full. With
// spinning_threads its idle OpenMP threads spin (the wait policy a user may set).
inline std::unique_ptr<ServerProcess> StartWorkerWithUnreadOutput(const std::string& program,
                                                                  bool spinning_threads = false) {
  auto server = std::make_unique<ServerProcess>();
  server->port = FreePort();
  std::vector<std::string> args{program, "--server", "--port", std::to_string(server->port), "--exit",
                                "--cmd", spinning_threads ? "set_threads 2" : "set_threads 1"};
  if (spinning_threads) args.insert(args.begin(), {"/usr/bin/env", "OMP_WAIT_POLICY=active"});
  if (!server->process.Start(args, server->dir.path(), "") ||
      server->process.ReadUntil("Listening to 0.0.0.0:" + std::to_string(server->port), 0, kStartMilliseconds) ==
          std::string::npos) {
    ADD_FAILURE() << "server did not start: " << server->process.Output();
    return nullptr;
  }
  return server;
}

// Runs one line on the server at the loopback port over a connection of the test's
// own, as a plain client (a command frame, then frames up to the reply): the
// reply's text, or nothing when the server did not answer within the bound. The
// server serves one client at a time: one whose master is connected answers once
// its master has left.
inline std::optional<std::string> RunOnServer(uint16_t port, const std::string& line,
                                              int milliseconds = kReplyMilliseconds) {
  const int64_t deadline = Now() + milliseconds;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  std::string frame(9, '\0');
  frame[0] = 0;  // a command
  const uint64_t length = line.size();
  for (int i = 0; i < 8; ++i) frame[1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);  // little-endian
  frame += line;
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t wrote = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return std::nullopt;
    sent += static_cast<size_t>(wrote);
  }
  // Exactly `count` bytes, or false at the end of the stream or of the bound.
  const auto read_exactly = [&](char* into, size_t count) {
    for (size_t got = 0; got < count;) {
      const int64_t left = deadline - Now();
      pollfd descriptor{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t chunk = ::recv(fd, into + got, count - got, 0);
      if (chunk <= 0) return false;
      got += static_cast<size_t>(chunk);
    }
    return true;
  };
  constexpr uint64_t kLongestText = 1 << 24;
  for (;;) {
    unsigned char header[9];
    if (!read_exactly(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    uint64_t body = 0;
    for (int i = 0; i < 8; ++i) body |= static_cast<uint64_t>(header[1 + i]) << (8 * i);
    // Only notices (2) come before the reply (1) of a command.
    if ((header[0] != 1 && header[0] != 2) || body > kLongestText) return std::nullopt;
    std::string text(body, '\0');
    if (!read_exactly(text.data(), text.size())) return std::nullopt;
    if (header[0] == 1) return text;
  }
}

// A worker: a server that ends when its master disconnects, with few threads; it
// runs in work_dir when one is given (such as its master's directory).
inline std::unique_ptr<ServerProcess> StartWorker(const std::string& program, int threads = 1,
                                                  const std::string& work_dir = "") {
  return StartServer(program, {"--exit", "--cmd", "set_threads " + std::to_string(threads)}, {}, work_dir);
}

// A line typed after others to mark where their output ends: a local command without
// effect, and what it prints.
inline constexpr const char* kMarkerLine = "echo end_of_typed_lines";
inline constexpr const char* kMarkerOutput = "end_of_typed_lines\n";

// A master fed line by line; each line's output is read up to the marker's.
class MasterProcess {
 public:
  explicit MasterProcess(const std::string& program) {
    EXPECT_TRUE(process_.Start({program}, dir_.path(), ""));
    Run("is_ready");  // past the banner
  }

  // The output of the line (everything up to the marker echoed after it).
  std::string Run(const std::string& line) {
    const std::string marker = kMarkerOutput;
    process_.WriteLine(line);
    process_.WriteLine(kMarkerLine);
    const size_t end = process_.ReadUntil(marker, read_);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no answer to " << line << "; output: " << process_.Output().substr(read_);
      return {};
    }
    std::string output = process_.Output().substr(read_, end - read_ - marker.size());
    read_ = end;
    return output;
  }
  // Writes a line without waiting for its output.
  void Type(const std::string& line) { process_.WriteLine(line); }
  // Waits for a text in the output after what was read so far (within the bound).
  bool Await(const std::string& text, int milliseconds = kReplyMilliseconds) {
    const size_t end = process_.ReadUntil(text, read_, milliseconds);
    if (end == std::string::npos) return false;
    read_ = end;
    return true;
  }
  // The next line of the output, without its newline, waiting for it within the
  // bound; nothing when none came.
  std::optional<std::string> NextLine(int milliseconds = kReplyMilliseconds) {
    const size_t from = read_;
    if (!Await("\n", milliseconds)) return std::nullopt;
    return process_.Output().substr(from, read_ - from - 1);
  }
  // Whether the master has printed the text anywhere, waiting for it within the
  // bound (what was read so far stays read).
  bool Printed(const std::string& text, int milliseconds = kReplyMilliseconds) {
    return process_.ReadUntil(text, 0, milliseconds) != std::string::npos;
  }
  // Takes everything printed so far as read.
  void SkipPrinted() { read_ = process_.Output().size(); }
  // Ends its input, as a user who leaves does, and waits for the program to end
  // (within the bound); false when it did not (the destructor then kills it).
  bool Quit(int milliseconds = kReplyMilliseconds) {
    process_.CloseInput();
    return process_.WaitExit(milliseconds) != -1;
  }
  // Waits until the master has run every line typed so far (within the bound), then
  // takes everything it printed until then as read: what it prints next, it printed
  // after those lines ran.
  bool AwaitLinesRun(int milliseconds = kReplyMilliseconds) {
    for (const int64_t deadline = Now() + milliseconds; !process_.WaitsForInput();) {
      process_.ReadAvailable();  // a master whose output is full waits for it to be read
      if (Now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    process_.ReadAvailable();
    SkipPrinted();
    return true;
  }
  // Everything the master has printed so far.
  const std::string& Output() const { return process_.Output(); }
  const TempDir& dir() const { return dir_; }
  pid_t pid() const { return process_.pid(); }

 private:
  TempDir dir_;
  ChildProcess process_;
  size_t read_ = 0;
};

}  // namespace skarvel::testing
