#include "frontend/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "engine/distributed/remote_subgames.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/distributed/worker_data.h"
#include "engine/query/node_strategy_query.h"
#include "engine/settings.h"
#include "frontend/command_table.h"
#include "frontend/interpreter.h"
#include "frontend/line_judgement.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/settings.h"
#include "frontend/text_utils.h"
#include "storage/io/binary_reader.h"
#include "storage/io/io_exception.h"
#include "storage/io/payload_compression.h"
#include "storage/io/tree_file_head.h"

namespace skarvel::frontend {

namespace {

constexpr int32_t kDefaultWorkerPort = 5251;

// How long the connections that connect_to_workers makes wait on a silent worker.
constinit std::chrono::milliseconds silence_limit = net::kWorkerSilenceLimit;

// Changed on the command thread only, and only while no solver runs: the solver
// thread reads it.
struct WorkerList {
  std::vector<WorkerAddress> addresses;
  std::vector<net::RemoteClient*> connections;
  std::vector<std::unique_ptr<net::RemoteClient>> owned;
  bool lost_since_connect = false;  // a worker was dropped since connect_to_workers
  bool lost_during_line = false;    // ... while the console line that runs now was sent on
};

WorkerList& List() {
  static WorkerList list;
  return list;
}

// The lost workers whose loss an error line has told already (the solver thread
// tells the loss that ends a solve).
struct ToldLosses {
  std::mutex mutex;
  std::set<std::string> names;
};
ToldLosses& Told() {
  static ToldLosses told;
  return told;
}

// Whether the worker's loss was told; forgets it.
bool TakeTold(const std::string& worker) {
  ToldLosses& told = Told();
  std::lock_guard lock(told.mutex);
  return told.names.erase(worker) != 0;
}

bool IsTold(const std::string& worker) {
  ToldLosses& told = Told();
  std::lock_guard lock(told.mutex);
  return told.names.count(worker) != 0;
}

void ForgetTold() {
  ToldLosses& told = Told();
  std::lock_guard lock(told.mutex);
  told.names.clear();
}

// Workers that are out of step with this process: they failed a line it ran, or a
// request of its own. Marked on any thread, dropped by DropLostWorkers.
struct OutOfStepWorkers {
  std::mutex mutex;
  std::map<std::string, std::string> reasons;  // by worker name
};
OutOfStepWorkers& OutOfStep() {
  static OutOfStepWorkers workers;
  return workers;
}

// Why the worker is out of step; empty when it is not.
std::string OutOfStepReason(const std::string& worker) {
  OutOfStepWorkers& out = OutOfStep();
  std::lock_guard lock(out.mutex);
  const auto found = out.reasons.find(worker);
  return found == out.reasons.end() ? std::string() : found->second;
}

void ForgetOutOfStep(const std::string& worker) {
  OutOfStepWorkers& out = OutOfStep();
  std::lock_guard lock(out.mutex);
  if (worker.empty())
    out.reasons.clear();
  else
    out.reasons.erase(worker);
}

struct TrafficCounters {
  std::atomic<uint64_t> requests{0}, sent_raw{0}, sent_compressed{0}, received_raw{0}, received_compressed{0};
};
TrafficCounters& Traffic() {
  static TrafficCounters counters;
  return counters;
}

// The weight as a worker reads it from the "%f" text of its init_worker line, so
// that master and workers deal subgames by the same numbers.
double WeightAsSent(double weight) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", weight);
  return std::strtod(text, nullptr);
}

WorkerAddress ParseWorker(const std::vector<std::string>& words, size_t i) {
  const std::vector<std::string> pieces = SplitString(words[i], ':');
  if (pieces.empty()) ThrowBadArguments(words);
  WorkerAddress worker;
  worker.host = pieces[0];
  worker.port = pieces.size() >= 2 ? ParseInt32(pieces[1]) : kDefaultWorkerPort;
  if (worker.port < 0 || worker.port > 65535) ThrowBadArguments(words);
  worker.weight = WeightAsSent(ParseReal(words[i + 1]));
  if (!(worker.weight > 0) || worker.weight > kMaxWorkerWeight) ThrowBadArguments(words);
  return worker;
}

std::string InitWorkerLine(size_t index, const std::vector<WorkerAddress>& workers) {
  std::string line = "init_worker " + std::to_string(index);
  char text[64];
  for (const WorkerAddress& worker : workers) {
    std::snprintf(text, sizeof text, " %f", worker.weight);
    line += text;
  }
  return line;
}

// A worker's reply reports an error where one of its lines begins with "ERROR";
// only line starts count: a value or a name may hold the word. Calls error(line)
// for each such line, without its line end.
template <class Visit>
void ForEachErrorLine(const std::string& reply, Visit error) {
  for (size_t start = 0; start < reply.size();) {
    size_t end = reply.find('\n', start);
    if (end == std::string::npos) end = reply.size();
    if (reply.compare(start, 5, "ERROR") == 0) error(std::string_view(reply).substr(start, end - start));
    start = end + 1;
  }
}

// The first error line of a reply, without its "ERROR: "; empty when there is none.
std::string ErrorOf(const std::string& reply) {
  std::string first;
  bool found = false;
  ForEachErrorLine(reply, [&](std::string_view line) {
    if (found) return;
    found = true;
    if (line.starts_with("ERROR: ")) line.remove_prefix(7);
    first = line;
  });
  return first;
}

// Prints every error line of the workers' replies, named by its worker; returns the
// names of the workers that reported one.
std::vector<std::string> PrintWorkerErrors(const std::vector<net::RemoteClient*>& clients,
                                           const std::vector<net::WorkerReply>& outcomes) {
  std::vector<std::string> failed;
  for (size_t i = 0; i < outcomes.size() && i < clients.size(); ++i) {
    if (!outcomes[i].reply) continue;
    bool reported = false;
    ForEachErrorLine(outcomes[i].reply->text, [&](std::string_view line) {
      AppendOutput("worker " + clients[i]->Name() + ": " + std::string(line) + "\n");
      reported = true;
    });
    if (reported) failed.push_back(clients[i]->Name());
  }
  return failed;
}

// The worker failed a request of this process: what it holds can no longer be
// trusted. The error names it; it is dropped after the solve or query, told once.
engine::RemoteSolveError WorkerFailed(const std::string& worker, const std::string& error) {
  MarkWorkerOutOfStep(worker, "it failed: " + error);
  NoteWorkerLossTold(worker);
  return engine::RemoteSolveError("worker " + worker + " failed: " + error);
}

void RemoveWorker(size_t index) {
  WorkerList& list = List();
  list.addresses.erase(list.addresses.begin() + static_cast<std::ptrdiff_t>(index));
  list.connections.erase(list.connections.begin() + static_cast<std::ptrdiff_t>(index));
  list.owned.erase(list.owned.begin() + static_cast<std::ptrdiff_t>(index));
}

void InstallMasterWeights() {
  std::vector<double> weights;
  for (const WorkerAddress& worker : List().addresses) weights.push_back(worker.weight);
  engine::SetMasterWorkers(std::move(weights));
}

// Tells every worker its place with init_worker, all at once, waiting at most
// kInitWorkerSeconds for their replies; the error of each worker that failed
// ("worker <name> ..."), by its index.
std::vector<std::pair<size_t, std::string>> SendInitWorker() {
  const WorkerList& list = List();
  std::vector<std::string> lines;
  for (size_t i = 0; i < list.connections.size(); ++i) lines.push_back(InitWorkerLine(i, list.addresses));
  const std::vector<net::WorkerReply> replies =
      net::RequestEach(list.connections, lines, std::chrono::seconds(kInitWorkerSeconds));
  std::vector<std::pair<size_t, std::string>> failures;
  for (size_t i = 0; i < replies.size(); ++i) {
    std::string error;
    if (replies[i].failure) {
      error = replies[i].failure->what();
    } else if (error = ErrorOf(replies[i].reply->text); !error.empty()) {
      error = "worker " + list.connections[i]->Name() + " refused init_worker: " + error;
    }
    if (!error.empty()) failures.emplace_back(i, error);
  }
  return failures;
}

// Whether a console or script line goes to the workers: a command they need that
// this process neither skips nor refuses, with words that can be sent.
bool ShouldForward(const LineFacts& facts) {
  if (List().connections.empty() || facts.skipped || !IsForwardedCommand(facts.command)) return false;
  if (facts.worker_line.empty() || !RefusalOf(facts.command).empty()) return false;
  return true;
}

// Whether the file opens as a tree file: another is not sent (a long one would hold
// the line while it travels); the line's own run tells what it is.
bool IsTreeFile(const std::string& path) {
  try {
    const std::unique_ptr<storage::FileReader> reader = storage::OpenFileReader(path);
    return storage::ReadMagic(*reader, storage::kTreeFileMagic);
  } catch (const std::exception&) {
    return false;
  } catch (const storage::IOException&) {
    return false;
  }
}

// A line sent on to the workers (or not theirs to run): whether it runs here (not
// when it could not be sent, after an error line), and the workers whose replies
// reported an error, by name.
struct SentLine {
  bool runs_here = true;
  std::vector<std::string> failed;
};

SentLine Forward(const std::vector<std::string>& words) {
  DropLostWorkers(words);
  const LineFacts facts = CurrentLineFacts(words);
  if (!ShouldForward(facts)) return {};
  const std::string& command = facts.command;
  if (command == "load_tree" && !IsTreeFile(ExpandedWord(words, 1))) return {};
  SentLine result;
  result.runs_here = false;
  RunReportingErrors(words, [&] {
    const std::vector<net::RemoteClient*> clients = List().connections;
    // A load_tree line takes its file along: each worker stores it and loads what it
    // stored. A file that cannot be sent (see net::BroadcastFile) is an error of the
    // line, which then runs nowhere.
    const std::vector<net::WorkerReply> outcomes =
        command == "load_tree" ? net::BroadcastFile(clients, ExpandedWord(words, 1), facts.worker_line)
                               : net::BroadcastEach(clients, facts.worker_line, nullptr);
    result.failed = PrintWorkerErrors(clients, outcomes);
    bool lost = false;
    for (const net::WorkerReply& outcome : outcomes) {
      if (!outcome.failure) continue;
      // Told now, as it happened, unless the solve has told it already.
      lost = true;
      if (IsTold(outcome.failure->worker())) continue;
      AppendOutput("ERROR: " + command + " " + outcome.failure->what() + "\n");
      NoteWorkerLossTold(outcome.failure->worker());
    }
    if (lost) {
      // The workers that remain got the line, so it runs here as well; while a
      // solve runs the lost workers are dropped after it.
      List().lost_during_line = true;
      DropLostWorkers(words);
    }
    result.runs_here = true;
  });
  return result;
}

// After the line ran here too: a worker that failed it while it ran here without an
// error is out of step, and is dropped now as a lost worker is. (Where this process
// failed and a worker did not, the workers' spot checks catch any difference.)
void DropWorkersThatFailed(const std::vector<std::string>& words, const SentLine& sent, bool failed_here) {
  if (failed_here || sent.failed.empty()) return;
  for (const std::string& worker : sent.failed) MarkWorkerOutOfStep(worker, "it failed the line");
  DropLostWorkers(words);
}

std::vector<std::vector<uint8_t>> BroadcastSubgames(const std::string& command, const std::vector<uint8_t>& request,
                                                    uint64_t max_reply_bytes) {
  const WorkerList& list = List();
  TrafficCounters& traffic = Traffic();
  // A worker out of step must not add its values, nor get the pass.
  for (const net::RemoteClient* client : list.connections)
    if (const std::string reason = OutOfStepReason(client->Name()); !reason.empty())
      throw engine::RemoteSolveError("worker " + client->Name() + " is out of step (" + reason + ")");
  std::vector<std::vector<uint8_t>> replies;
  try {
    const net::Bytes compressed = storage::CompressBytes(request);
    const std::vector<net::Message> answers = net::BroadcastRequest(list.connections, command, &compressed);
    traffic.requests += 1;
    traffic.sent_raw += request.size() * answers.size();
    traffic.sent_compressed += compressed.size() * answers.size();
    for (size_t i = 0; i < answers.size(); ++i) {
      const std::string& name = list.connections[i]->Name();
      if (const std::string error = ErrorOf(answers[i].text); !error.empty()) throw WorkerFailed(name, error);
      if (answers[i].payload.empty()) throw WorkerFailed(name, "it sent no values");
      replies.push_back(storage::DecompressBytes(answers[i].payload, max_reply_bytes));
      traffic.received_compressed += answers[i].payload.size();
      traffic.received_raw += replies.back().size();
    }
  } catch (const engine::RemoteSolveError&) {
    throw;
  } catch (const net::disconnected_exception& loss) {
    NoteWorkerLossTold(loss.worker());
    throw engine::RemoteSolveError(loss.what());
  } catch (const std::exception& error) {
    throw engine::RemoteSolveError(error.what());
  }
  return replies;
}

// A strategy query of the master for a subgame that worker w owns: the worker's
// reply, which holds no error.
std::string AskWorker(int32_t worker, const std::string& command) {
  const WorkerList& list = List();
  if (worker < 0 || worker >= static_cast<int32_t>(list.connections.size()))
    throw engine::RemoteSolveError("no such worker");
  const std::string& name = list.connections[worker]->Name();
  if (const std::string reason = OutOfStepReason(name); !reason.empty())
    throw engine::RemoteSolveError("worker " + name + " is out of step (" + reason + ")");
  std::string reply;
  try {
    reply = list.connections[worker]->Request(command, nullptr).text;
  } catch (const net::disconnected_exception& loss) {
    NoteWorkerLossTold(loss.worker());
    throw engine::RemoteSolveError(loss.what());
  }
  if (const std::string error = ErrorOf(reply); !error.empty()) {
    // A query may fail for a reason of its own (memory short): only a worker that
    // says it holds another spot is out of step.
    if (engine::IsOutOfStepError(error)) throw WorkerFailed(name, error);
    throw engine::RemoteSolveError("worker " + name + " failed: " + error);
  }
  return reply;
}

}  // namespace

const std::vector<WorkerAddress>& Workers() { return List().addresses; }
const std::vector<net::RemoteClient*>& WorkerConnections() { return List().connections; }

void SetWorkerSilenceLimit(std::chrono::milliseconds limit) { silence_limit = limit; }

void DisconnectWorkers() {
  WorkerList& list = List();
  list.connections.clear();
  list.addresses.clear();
  list.owned.clear();
  list.lost_since_connect = false;
  ForgetTold();
  ForgetOutOfStep("");
  engine::SetMasterWorkers({});
}

void MarkWorkerOutOfStep(const std::string& worker, const std::string& reason) {
  OutOfStepWorkers& out = OutOfStep();
  std::lock_guard lock(out.mutex);
  out.reasons.emplace(worker, reason);  // the first reason stays
}

void NoteWorkerLossTold(const std::string& worker) {
  ToldLosses& told = Told();
  std::lock_guard lock(told.mutex);
  told.names.insert(worker);
}

void DropLostWorkers(const std::vector<std::string>& words) {
  if (words.empty() || words[0].empty() || words[0][0] == '#' || engine::SolverIsRunning()) return;
  // connect_to_workers replaces the whole list; one that fails leaves it to the next line.
  if (words[0] == "connect_to_workers") return;
  WorkerList& list = List();
  bool dropped = false;
  for (size_t i = 0; i < list.connections.size();) {
    const net::RemoteClient& client = *list.connections[i];
    const std::string out_of_step = OutOfStepReason(client.Name());
    if (client.Connected() && out_of_step.empty()) {
      ++i;
      continue;
    }
    if (!TakeTold(client.Name())) {
      const std::string what = !out_of_step.empty() ? " is out of step (" + out_of_step + ")\n"
                               : client.GivenUp()   ? " does not answer\n"
                                                    : " disconnected\n";
      AppendOutput("ERROR: " + words[0] + " worker " + client.Name() + what);
    }
    ForgetOutOfStep(client.Name());
    RemoveWorker(i);
    dropped = true;
  }
  if (!dropped) return;
  list.lost_since_connect = true;
  // The workers that remain deal the subgames among themselves from now on; those
  // that fail their new place are dropped too, and the rest told again.
  for (;;) {
    InstallMasterWeights();
    const std::vector<std::pair<size_t, std::string>> failures = SendInitWorker();
    if (failures.empty()) return;
    for (const auto& [index, error] : failures) AppendOutput("ERROR: " + words[0] + " " + error + "\n");
    for (auto failure = failures.rbegin(); failure != failures.rend(); ++failure) RemoveWorker(failure->first);
  }
}

std::string StaleWorkerTreeError() {
  if (!engine::SubgamesOnWorkers() || engine::TreeMatchesWorkerIdentity()) return {};
  return List().lost_since_connect ? "tree built before a worker was lost: build it again"
                                   : "tree built before connect_to_workers: build it again";
}

void ConnectToWorkers(const std::vector<std::string>& words) {
  if (words.size() < 3 || words.size() % 2 == 0) ThrowBadArguments(words);
  std::vector<WorkerAddress> addresses;
  for (size_t i = 1; i + 1 < words.size(); i += 2) addresses.push_back(ParseWorker(words, i));
  if (engine::SolverIsRunning()) ThrowCommandError("Can't do that when solver is running");
  if (engine::IsWorker()) ThrowCommandError("a worker can't have workers");

  std::vector<std::unique_ptr<net::RemoteClient>> owned;
  for (WorkerAddress& worker : addresses) {
    if (verbosity_level > 0) LogLocked("[trying to connect to %s:%d...]\n", worker.host.c_str(), worker.port);
    owned.push_back(net::ConnectRemoteClient(worker.host, worker.port, LogWorkerMessage, silence_limit));
    if (!owned.back()) ThrowCommandError("can't connect");
    worker.client = owned.back().get();
  }
  // A worker serves one client at a time: a second connection to it would wait forever.
  for (size_t i = 0; i < owned.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (owned[i]->PeerAddress() == owned[j]->PeerAddress()) ThrowCommandError("worker listed twice");

  DisconnectWorkers();
  WorkerList& list = List();
  for (const WorkerAddress& worker : addresses) list.connections.push_back(worker.client);
  list.addresses = std::move(addresses);
  list.owned = std::move(owned);
  InstallMasterWeights();

  const std::vector<std::pair<size_t, std::string>> failures = SendInitWorker();
  if (!failures.empty()) {
    DisconnectWorkers();
    ThrowCommandError(failures.front().second);
  }
  PrintOk(words);
}

void ForwardAndRun(std::vector<std::string> words) {
  WorkerList& list = List();
  list.lost_during_line = false;
  const SentLine sent = Forward(words);
  if (!sent.runs_here) return;
  const uint64_t errors_before = ErrorLinesReported();
  DispatchCommand(words);
  DropWorkersThatFailed(words, sent, ErrorLinesReported() != errors_before);
  if (!std::exchange(list.lost_during_line, false)) return;
  // The workers that remain ran the line before init_worker gave them their new
  // places, so a tree it built there is no tree for them: neither is this one.
  if (!engine::SolverIsRunning()) InstallMasterWeights();
}

void ForwardScriptLine(const std::vector<std::string>& words, bool failed_here) {
  // A line that failed here changed nothing here: the workers must not run it.
  if (failed_here) return;
  // A script line has run here already: a loss while it goes on makes a tree it
  // built stale at once, and the lines after it build for the workers that remain.
  WorkerList& list = List();
  const bool lost_before = std::exchange(list.lost_during_line, false);
  const SentLine sent = Forward(words);
  DropWorkersThatFailed(words, sent, false);
  if (std::exchange(list.lost_during_line, lost_before) && !engine::SolverIsRunning()) InstallMasterWeights();
}

void LogWorkerMessage(const char* text) {
  // Each worker message on lines of its own, whatever follows it.
  const size_t length = std::strlen(text);
  if (length == 0) return;
  LogLocked("%s%s", text, text[length - 1] == '\n' ? "" : "\n");
}

void SendCommandToWorker(int32_t index, const std::vector<std::string>& words) {
  const WorkerList& list = List();
  if (index < 0 || index >= static_cast<int32_t>(list.connections.size())) ThrowCommandError("no such worker");
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word.find(' ') != std::string::npos ? "\"" + word + "\"" : word;
  }
  try {
    std::string reply = list.connections[index]->Request(line, nullptr).text;
    if (!reply.empty() && reply.back() != '\n') reply += '\n';
    AppendOutput(reply);
  } catch (const net::disconnected_exception& loss) {
    NoteWorkerLossTold(loss.worker());
    throw;
  }
}

void CollectWorkerData() {
  const WorkerList& list = List();
  const std::string command = "get_worker_data " + engine::CurrentSpotDigest().Text();
  for (size_t i = 0; i < list.connections.size(); ++i) {
    net::Message reply;
    try {
      reply = list.connections[i]->Request(command, nullptr);
    } catch (const net::disconnected_exception& loss) {
      NoteWorkerLossTold(loss.worker());
      throw;
    }
    if (const std::string error = ErrorOf(reply.text); !error.empty())
      ThrowCommandError(WorkerFailed(list.connections[i]->Name(), error).what());
    if (reply.payload.empty()) ThrowCommandError("get_worker_data failed");
    try {
      engine::ReadWorkerData(static_cast<int32_t>(i), reply.payload);
    } catch (const std::runtime_error& error) {
      ThrowCommandError(error.what());
    }
  }
}

void InstallWorkerTransport() {
  engine::SetWorkerTransport(BroadcastSubgames);
  engine::SetWorkerStrategyRequest(AskWorker);
}

WorkerTraffic CopyWorkerTraffic() {
  const TrafficCounters& t = Traffic();
  return {t.requests.load(), t.sent_raw.load(), t.sent_compressed.load(), t.received_raw.load(),
          t.received_compressed.load()};
}

void ResetWorkerTraffic() {
  TrafficCounters& t = Traffic();
  t.requests = 0;
  t.sent_raw = 0;
  t.sent_compressed = 0;
  t.received_raw = 0;
  t.received_compressed = 0;
}

}  // namespace skarvel::frontend
