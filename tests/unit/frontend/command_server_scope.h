// The process's command server for a test's scope, as in server mode (where
// init_worker is taken): a server on a free port, opened once for the test process
// and kept for its life, as a server keeps its own. And the lines of a master's
// connection to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "net/tcp/command_server.h"

namespace skarvel::frontend {

class CommandServerScope {
 public:
  CommandServerScope() : previous_(command_server) { command_server = Server(); }
  ~CommandServerScope() {
    command_server->ForgetReceivedFile();
    command_server = previous_;
  }
  CommandServerScope(const CommandServerScope&) = delete;
  CommandServerScope& operator=(const CommandServerScope&) = delete;

 private:
  static net::CommandServer* Server() {
    static const std::unique_ptr<net::CommandServer> server = net::CreateCommandServer(0, std::string(kReceivedFileName));
    return server.get();
  }
  net::CommandServer* previous_;
};

// A line as a master's connection sends it (the only source of an init_worker), and
// what it printed.
inline std::string FromMaster(const std::vector<std::string>& words) {
  DispatchMasterLine(words);
  return TakeOutput();
}

}  // namespace skarvel::frontend
