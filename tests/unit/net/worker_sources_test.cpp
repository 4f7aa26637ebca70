// init_worker makes a server a worker only as a line straight from a master's
// connection. From start-up (--cmd, the configuration script, the script file,
// --pscmd) or from a script that a client loads it is refused with an error line:
// the server serves every plain client as a plain client, and the lines after it
// reach every plain session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net/tcp/framing.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::kReplyMilliseconds;
using skarvel::testing::ServerProcess;
using skarvel::testing::TempDir;
using testing::Client;

constexpr size_t npos = std::string::npos;
constexpr const char* kRefusal = "ERROR: init_worker only a master's connection can make this process a worker\n";

std::string Ask(Client& client, const std::string& line) { return testing::Command(client, line, kReplyMilliseconds); }

// Where the init_worker line, and a line after it, come from.
enum class Source { kCmd, kPscmd, kScriptFile, kConfigurationScript, kClientsScript };

struct SourceCase {
  const char* name;
  Source source;
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class WorkerSourcesTest : public ::testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
    ASSERT_FALSE(programs.empty());
    program_ = programs.front();
  }
  std::string program_;
};

// A plain client's lines: its variables expand, if_match skips up to its end_if, and
// the tree it builds is whole, solved and answered.
void ExpectServedAsPlainClient(Client& client) {
  EXPECT_EQ(Ask(client, "set_value x 7"), "set_value ok!\n");
  EXPECT_EQ(Ask(client, "echo $x $after"), "7 yes\n");
  EXPECT_EQ(Ask(client, "if_match a b"), "");
  EXPECT_EQ(Ask(client, "echo skipped"), "");
  EXPECT_EQ(Ask(client, "end_if"), "");
  EXPECT_EQ(Ask(client, "echo taken"), "taken\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) Ask(client, line);
  EXPECT_EQ(Ask(client, "build_tree"), "build_tree ok!\n");
  const std::string solved = Ask(client, "go 5 steps block") + Ask(client, "calc_results");
  EXPECT_NE(solved.find("EV OOP: "), npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), npos) << solved;
}

TEST_P(WorkerSourcesTest, InitWorkerFromElsewhereThanAMastersConnectionIsRefused) {
  const std::vector<std::string> lines = {"init_worker 0 1", "set_value after yes"};
  TempDir files;
  const std::string script = files.File("script.txt");
  {
    std::ofstream file(script);
    for (const std::string& line : lines) file << line << "\n";
  }
  std::string program = program_;
  std::vector<std::string> options;
  switch (GetParam().source) {
    case Source::kCmd:
    case Source::kPscmd:
      for (const std::string& line : lines)
        options.insert(options.end(), {GetParam().source == Source::kCmd ? "--cmd" : "--pscmd", line});
      break;
    case Source::kScriptFile:
      options.push_back(script);
      break;
    case Source::kConfigurationScript:
      // A copy of the program, beside which the configuration script lies.
      program = files.File("skarvel");
      std::filesystem::copy_file(program_, program);
      std::filesystem::copy_file(script, files.File("skarvel_config.txt"));
      break;
    case Source::kClientsScript:
      break;
  }
  const std::unique_ptr<ServerProcess> server = skarvel::testing::StartServer(program, options);
  ASSERT_TRUE(server);
  if (GetParam().source == Source::kClientsScript) {
    // A client's script prints on the server's console.
    Client loader(server->port);
    Ask(loader, "load_script " + script);
  }
  EXPECT_TRUE(skarvel::testing::AwaitLog(*server, kRefusal)) << server->Log();
  // Neither the next client nor the one after it is served as a master, and both find
  // the line that came after the refused one.
  for (const int client : {1, 2}) {
    SCOPED_TRACE(client);
    Client plain(server->port);
    ExpectServedAsPlainClient(plain);
  }
  EXPECT_EQ(server->Log().find("init_worker ok!"), npos) << server->Log();
}

INSTANTIATE_TEST_SUITE_P(Sources, WorkerSourcesTest,
                         ::testing::Values(SourceCase{"cmd", Source::kCmd}, SourceCase{"pscmd", Source::kPscmd},
                                           SourceCase{"script_file", Source::kScriptFile},
                                           SourceCase{"configuration_script", Source::kConfigurationScript},
                                           SourceCase{"clients_script", Source::kClientsScript}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skarvel::net
