#include "frontend/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "engine/distributed/remote_subgames.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/query/node_strategy_query.h"
#include "engine/settings.h"
#include "frontend/command_table.h"
#include "frontend/interpreter.h"
#include "frontend/line_judgement.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"
#include "storage/io/payload_compression.h"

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
  // The worker identity generation of the last connect_to_workers: a tree dealt
  // before it was built before those workers got any line.
  uint64_t connect_generation = 0;
};

WorkerList& List() {
  static WorkerList list;
  return list;
}

// Set when a connect_to_workers that failed found workers of the list lost: its line
// drops them, where that command's lines otherwise leave the list to the next line.
constinit bool connect_lost_old_workers = false;

// Set when a query of the line that runs found a worker lost: the line drops it as
// it ends (the solver's passes leave theirs to the next line, as before).
constinit std::atomic<bool> query_lost_worker{false};

// Set while a line that this master's client sent runs (not the lines of a script
// it loads): what the user types next there reaches no worker either.
constinit bool client_line_runs = false;
// Set when a line of this master's client ran here a command that the workers need
// since this list was connected: they lack it, and a pass or query that finds them
// without the spot or tree says why. Read by the solver thread.
constinit std::atomic<bool> client_lines_kept_from_workers{false};

// What a master's client must do instead of typing the lines the workers need.
constexpr std::string_view kClientLinesAdvice = "; a client's lines reach the workers only from a script (load_script)";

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

// <host> or <host>:<port>: "h:5252:1", "h:" or ":5252" would connect elsewhere than
// typed. The port reads as every whole-number word does.
WorkerAddress ParseWorker(const std::vector<std::string>& words, size_t i) {
  const std::string& address = words[i];
  const size_t colon = address.find(':');
  WorkerAddress worker;
  worker.host = address.substr(0, colon);
  worker.port = kDefaultWorkerPort;
  if (colon != std::string::npos) {
    const std::string port = address.substr(colon + 1);
    if (port.empty() || port.find(':') != std::string::npos) ThrowBadArguments(words);
    worker.port = ParseInt32(port);
  }
  if (worker.host.empty() || worker.port < 1 || worker.port > 65535) ThrowBadArguments(words);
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
  std::string text = "worker " + worker + " failed: " + error;
  // A worker without the spot or tree that a client's lines made here: building again
  // the same way would fail the same way.
  const bool lacks_spot = error.find(engine::kNoWorkerTreeText) != std::string::npos ||
                          error.find(engine::kOutOfStepText) != std::string::npos;
  if (lacks_spot && client_lines_kept_from_workers) text += kClientLinesAdvice;
  return engine::RemoteSolveError(text);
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

// Sends each client its line, all at once, waiting at most kInitWorkerSeconds for
// the replies: each one's error ("worker <name> ..."), empty where it answered
// without one.
std::vector<std::string> RequestErrors(const std::vector<net::RemoteClient*>& clients,
                                       const std::vector<std::string>& lines) {
  if (clients.empty()) return {};
  const std::vector<net::WorkerReply> replies =
      net::RequestEach(clients, lines, std::chrono::seconds(kInitWorkerSeconds));
  std::vector<std::string> errors(replies.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    if (replies[i].failure) {
      errors[i] = replies[i].failure->what();
    } else if (std::string error = ErrorOf(replies[i].reply->text); !error.empty()) {
      const std::string command = lines[i].substr(0, lines[i].find(' '));
      // The worker's error line names its command, which this text names already.
      if (error.starts_with(command + " ")) error.erase(0, command.size() + 1);
      errors[i] = "worker " + clients[i]->Name() + " refused " + command + ": " + error;
    }
  }
  return errors;
}

// Tells every worker of the list its place with init_worker, all at once; the error of
// each worker that failed, by its place.
std::vector<std::pair<size_t, std::string>> SendInitWorker() {
  const WorkerList& list = List();
  std::vector<std::string> lines;
  for (size_t place = 0; place < list.addresses.size(); ++place) lines.push_back(InitWorkerLine(place, list.addresses));
  const std::vector<std::string> errors = RequestErrors(list.connections, lines);
  std::vector<std::pair<size_t, std::string>> failures;
  for (size_t place = 0; place < errors.size(); ++place)
    if (!errors[place].empty()) failures.emplace_back(place, errors[place]);
  return failures;
}

// Whether a console or script line goes to the workers: a command they need that
// this process neither skips nor refuses, with words that can be sent.
bool ShouldForward(const LineFacts& facts) {
  if (List().connections.empty() || facts.skipped || !IsForwardedCommand(facts.command)) return false;
  if (facts.worker_line.empty() || !RefusalOf(facts.command).empty()) return false;
  return true;
}

// Sends a line that ran here without an error on to the workers, when it is theirs to
// run, as the words this process ran; prints the error lines of their replies. A
// load_tree line takes its file along: each worker stores it and loads what it stored.
// A worker lost on the way is told and dropped (DropLostWorkers); so is a worker that
// failed the line, or every worker when the line could not be sent: each is out of
// step with this process, which ran it.
void Forward(const std::vector<std::string>& words) {
  DropLostWorkers(words);
  const LineFacts facts = CurrentLineFacts(words);
  if (!ShouldForward(facts)) return;
  const std::string& command = facts.command;
  bool sent = false;
  bool lost = false;
  std::vector<std::string> failed;
  RunReportingErrors(words, [&] {
    const std::vector<net::RemoteClient*> clients = List().connections;
    // A load_tree line takes its file along: each worker stores it and loads what it
    // stored. A file that cannot be sent (see net::BroadcastFile) is an error of the
    // line, which has run here: no worker got it.
    const std::vector<net::WorkerReply> outcomes =
        command == "load_tree" ? net::BroadcastFile(clients, ExpandedWord(words, 1), facts.worker_line)
                               : net::BroadcastEach(clients, facts.worker_line, nullptr);
    sent = true;
    failed = PrintWorkerErrors(clients, outcomes);
    for (const net::WorkerReply& outcome : outcomes) {
      if (!outcome.failure) continue;
      // Told now, as it happened, unless the solve has told it already.
      lost = true;
      if (IsTold(outcome.failure->worker())) continue;
      AppendOutput("ERROR: " + command + " " + outcome.failure->what() + "\n");
      NoteWorkerLossTold(outcome.failure->worker());
    }
  });
  if (!sent)
    for (const net::RemoteClient* client : List().connections)
      MarkWorkerOutOfStep(client->Name(), "the line could not be sent to it");
  for (const std::string& worker : failed) MarkWorkerOutOfStep(worker, "it failed the line");
  // The workers that remain deal the subgames among themselves from now on: a tree
  // this line built for the old list counts for none of them. While a solve runs,
  // the workers are dropped after it.
  if (!sent || lost || !failed.empty()) DropLostWorkers(words);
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
    const std::vector<net::WorkerReply> outcomes = net::BroadcastEach(list.connections, command, &compressed);
    // Every worker that failed the pass is dropped after it, not one per solve: the
    // pass fails with the first failure, the others are told as they are dropped.
    std::optional<engine::RemoteSolveError> failure;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const std::string& name = list.connections[i]->Name();
      if (outcomes[i].failure) {
        if (failure) continue;
        NoteWorkerLossTold(name);
        failure.emplace(outcomes[i].failure->what());
        continue;
      }
      const net::Message& answer = *outcomes[i].reply;
      std::string error = ErrorOf(answer.text);
      if (error.empty() && answer.payload.empty()) error = "it sent no values";
      if (!error.empty()) {
        if (failure)
          MarkWorkerOutOfStep(name, "it failed: " + error);
        else
          failure.emplace(WorkerFailed(name, error));
      }
    }
    if (failure) throw *failure;
    traffic.requests += 1;
    traffic.sent_raw += request.size() * outcomes.size();
    traffic.sent_compressed += compressed.size() * outcomes.size();
    for (const net::WorkerReply& outcome : outcomes) {
      replies.push_back(storage::DecompressBytes(outcome.reply->payload, max_reply_bytes));
      traffic.received_compressed += outcome.reply->payload.size();
      traffic.received_raw += replies.back().size();
    }
  } catch (const engine::RemoteSolveError&) {
    throw;
  } catch (const std::exception& error) {
    throw engine::RemoteSolveError(error.what());
  }
  return replies;
}

// A strategy query of the master for a subgame that worker w owns: the worker's
// reply, which holds no error. The other workers are pinged along with it, so that
// every worker that has fallen silent is given up together with the one asked,
// within one silence limit; the line drops them as it ends (RunAndForward), or the
// first line after the solve when one runs.
std::string AskWorker(int32_t worker, const std::string& command) {
  const WorkerList& list = List();
  if (worker < 0 || worker >= static_cast<int32_t>(list.connections.size()))
    throw engine::RemoteSolveError("no such worker");
  const std::string& name = list.connections[worker]->Name();
  if (const std::string reason = OutOfStepReason(name); !reason.empty())
    throw engine::RemoteSolveError("worker " + name + " is out of step (" + reason + ")");
  std::vector<std::string> commands(list.connections.size(), "ping");
  commands[worker] = command;
  std::vector<net::WorkerReply> outcomes = net::RequestEach(list.connections, commands, net::kNoTimeout);
  for (const net::WorkerReply& outcome : outcomes)
    if (outcome.failure) query_lost_worker = true;
  if (const std::optional<net::disconnected_exception>& loss = outcomes[worker].failure) {
    NoteWorkerLossTold(loss->worker());
    throw engine::RemoteSolveError(loss->what());
  }
  const std::string reply = std::move(outcomes[worker].reply->text);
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
  ForgetTold();
  ForgetOutOfStep("");
  client_lines_kept_from_workers = false;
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
  // connect_to_workers replaces the whole list: the old one's losses wait for it, but
  // those that it found as it failed are dropped by its line.
  if (words[0] == "connect_to_workers" && !connect_lost_old_workers) return;
  connect_lost_old_workers = false;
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
  if (!engine::TreeDealtForOtherWorkers()) return {};
  // Workers connected since the tree was built never got the lines of its spot;
  // those that remain after a loss got them all.
  const engine::GameTree* tree = engine::game_tree;
  std::string error = tree == nullptr || tree->registry.identity_generation < List().connect_generation
                          ? "tree built before connect_to_workers: set the spot again, then build it again"
                          : "tree built or loaded before a worker was lost: build or load it again";
  // Typed by a client, those lines would reach no worker either.
  if (client_line_runs) error += kClientLinesAdvice;
  return error;
}

namespace {

// When the connection said it serves another client that is this process through
// another new connection (two addresses of one worker): the error.
std::optional<std::string> ListedTwiceError(const net::RemoteClient& client,
                                            const std::vector<std::unique_ptr<net::RemoteClient>>& fresh) {
  const std::string other_client = client.BusyWith();
  if (other_client.empty()) return std::nullopt;
  for (const std::unique_ptr<net::RemoteClient>& other : fresh)
    if (other && other.get() != &client && other->LocalAddress() == other_client)
      return "worker " + client.Name() + " is listed twice (also as " + other->Name() + ")";
  return std::nullopt;
}

std::string NameOf(const WorkerAddress& worker) { return worker.host + ":" + std::to_string(worker.port); }

// A connection to a worker of a new list; the command's error when there is none.
std::unique_ptr<net::RemoteClient> ConnectWorker(const WorkerAddress& worker) {
  const std::string name = NameOf(worker);
  if (verbosity_level > 0) LogLocked("[trying to connect to %s...]\n", name.c_str());
  std::string failure;
  std::unique_ptr<net::RemoteClient> client =
      net::ConnectRemoteClient(worker.host, worker.port, LogWorkerMessage, silence_limit, &failure);
  if (!client) ThrowCommandError("can't connect to worker " + name + " (" + failure + ")");
  return client;
}

[[noreturn]] void ThrowListedTwice(const std::string& worker, const std::string& other) {
  ThrowCommandError("worker " + worker + " is listed twice (also as " + other + ")");
}

constexpr size_t kNotKept = SIZE_MAX;

// The place in the list of this process's live connection to the worker that a new
// connection reached at the same address; kNotKept when there is none.
size_t OldPlaceAtPeer(const net::RemoteClient& fresh) {
  const std::vector<net::RemoteClient*>& old = List().connections;
  for (size_t i = 0; i < old.size(); ++i)
    if (old[i]->Connected() && old[i]->PeerAddress() == fresh.PeerAddress()) return i;
  return kNotKept;
}

// The same for a new connection that the worker refused as busy with a live
// connection of this process (the worker reached at another address); kNotKept when
// it serves another client, or a connection of this process that has left.
size_t OldPlaceServing(const net::RemoteClient& fresh) {
  const std::vector<net::RemoteClient*>& old = List().connections;
  const std::string served = fresh.BusyWith();
  if (served.empty() || !fresh.BusyNote().empty()) return kNotKept;
  for (size_t i = 0; i < old.size(); ++i)
    if (old[i]->Connected() && old[i]->LocalAddress() == served) return i;
  return kNotKept;
}

// A worker of the list failed a request of a connect_to_workers line: it is lost to
// the list, which the line drops (told by the line's error when `told`).
void LoseOldWorker(size_t old_place, bool told) {
  const net::RemoteClient& client = *List().connections[old_place];
  // One that answered with an error is still connected: its state is not to be trusted.
  if (client.Connected()) MarkWorkerOutOfStep(client.Name(), "it failed connect_to_workers");
  if (told) NoteWorkerLossTold(client.Name());
  connect_lost_old_workers = true;
}

// A list that connect_to_workers makes, by place: a new connection, or for a worker
// of the list the place of the connection it keeps (a new one would wait behind it).
struct NewList {
  std::vector<WorkerAddress> addresses;
  std::vector<std::unique_ptr<net::RemoteClient>> fresh;  // null where one is kept
  std::vector<size_t> kept;                                // kNotKept where fresh

  net::RemoteClient* Client(size_t place) const {
    return kept[place] != kNotKept ? List().connections[kept[place]] : fresh[place].get();
  }
  void Keep(size_t place, size_t old_place) {
    kept[place] = old_place;
    fresh[place].reset();
  }
};

// Connects every worker and refuses one listed twice at the same address; keeps the
// connections of the list's workers reached at the same address.
NewList ConnectList(std::vector<WorkerAddress> addresses) {
  NewList list;
  for (const WorkerAddress& worker : addresses) list.fresh.push_back(ConnectWorker(worker));
  // A worker serves one client at a time: a second connection to it would wait forever.
  for (size_t i = 0; i < addresses.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (list.fresh[i]->PeerAddress() == list.fresh[j]->PeerAddress())
        ThrowListedTwice(NameOf(addresses[i]), NameOf(addresses[j]));
  list.kept.assign(addresses.size(), kNotKept);
  for (size_t place = 0; place < addresses.size(); ++place)
    if (const size_t old = OldPlaceAtPeer(*list.fresh[place]); old != kNotKept) list.Keep(place, old);
  list.addresses = std::move(addresses);
  return list;
}

// The new workers take their places, and every worker of the old list is pinged
// along, kept or not (one may be named at another address, and a failure re-deals
// the old list), so that every stalled worker is found at once and none is waited on
// again by the line; nothing of the list changes. A new connection that the worker
// refused as busy with one of the list's is kept in turn (the worker reached at
// another address). Throws the first failure of the new list's places.
void TellNewWorkers(NewList& list) {
  const size_t count = list.addresses.size();
  std::vector<net::RemoteClient*> clients;
  std::vector<std::string> lines;
  for (size_t place = 0; place < count; ++place) {
    clients.push_back(list.Client(place));
    lines.push_back(list.kept[place] != kNotKept ? "ping" : InitWorkerLine(place, list.addresses));
  }
  std::vector<size_t> unkept;  // old places that no new place keeps, pinged after the new places
  for (size_t old = 0; old < List().connections.size(); ++old) {
    if (std::find(list.kept.begin(), list.kept.end(), old) != list.kept.end()) continue;
    unkept.push_back(old);
    clients.push_back(List().connections[old]);
    lines.push_back("ping");
  }
  const std::vector<std::string> errors = RequestErrors(clients, lines);
  // Lost to the old list, which a failure keeps; told as the line drops them.
  for (size_t i = 0; i < unkept.size(); ++i)
    if (!errors[count + i].empty()) LoseOldWorker(unkept[i], false);
  std::string failure;
  std::vector<std::pair<size_t, size_t>> elsewhere;  // (place, old place)
  for (size_t place = 0; place < count; ++place) {
    if (errors[place].empty()) continue;
    if (list.kept[place] != kNotKept) {
      LoseOldWorker(list.kept[place], failure.empty());
    } else if (const size_t old = OldPlaceServing(*list.fresh[place]); old != kNotKept) {
      elsewhere.emplace_back(place, old);
      continue;
    }
    if (failure.empty()) failure = ListedTwiceError(*clients[place], list.fresh).value_or(errors[place]);
  }
  if (!failure.empty()) ThrowCommandError(failure);
  for (const auto& [place, old] : elsewhere) list.Keep(place, old);
  // Named twice, a worker could serve only one place.
  for (const auto& [place, old] : elsewhere)
    for (size_t other = 0; other < count; ++other)
      if (other != place && list.kept[other] == old)
        ThrowListedTwice(NameOf(list.addresses[place]), NameOf(list.addresses[other]));
}

// Then the kept workers take their new places over their connections. One that fails
// is a loss of the list, which stays as it was otherwise: the line drops the loss and
// deals the others their places again. Throws the first failure.
void TellKeptWorkers(const NewList& list) {
  std::vector<size_t> places;
  std::vector<net::RemoteClient*> clients;
  std::vector<std::string> lines;
  for (size_t place = 0; place < list.addresses.size(); ++place) {
    if (list.kept[place] == kNotKept) continue;
    places.push_back(place);
    clients.push_back(list.Client(place));
    lines.push_back(InitWorkerLine(place, list.addresses));
  }
  const std::vector<std::string> errors = RequestErrors(clients, lines);
  std::string failure;
  for (size_t i = 0; i < places.size(); ++i) {
    if (errors[i].empty()) continue;
    LoseOldWorker(list.kept[places[i]], failure.empty());
    if (failure.empty()) failure = errors[i];
  }
  if (!failure.empty()) ThrowCommandError(failure);
}

// A worker of the old list that is out of step (it failed a line, or a request, whose
// loss no line has dropped yet) is not kept, whichever address the new list reaches
// it at: a new init_worker would not bring back what it missed. It is a loss of the
// old list, which the line tells and drops.
void RefuseKeptOutOfStep(const NewList& list) {
  for (size_t place = 0; place < list.addresses.size(); ++place) {
    if (list.kept[place] == kNotKept) continue;
    const net::RemoteClient& client = *List().connections[list.kept[place]];
    const std::string reason = OutOfStepReason(client.Name());
    if (reason.empty()) continue;
    LoseOldWorker(list.kept[place], true);
    ThrowCommandError("worker " + client.Name() + " is out of step (" + reason + ")");
  }
}

// The new list replaces the old one, whose connections that are not kept close.
// What may fail (the allocations) comes first: a list half moved would leave the old
// one's places pointing at connections that are gone.
void TakeList(NewList taken) {
  WorkerList& list = List();
  const size_t count = taken.addresses.size();
  std::vector<std::string> names;
  std::vector<double> weights;
  std::vector<net::RemoteClient*> connections;
  std::vector<std::unique_ptr<net::RemoteClient>> owned;
  names.reserve(count);
  weights.reserve(count);
  connections.reserve(count);
  owned.reserve(count);
  for (const WorkerAddress& worker : taken.addresses) {
    names.push_back(NameOf(worker));
    weights.push_back(worker.weight);
  }
  for (size_t place = 0; place < count; ++place) {
    const size_t old = taken.kept[place];
    owned.push_back(old != kNotKept ? std::move(list.owned[old]) : std::move(taken.fresh[place]));
    owned.back()->Rename(std::move(names[place]));
    taken.addresses[place].client = owned.back().get();
    connections.push_back(owned.back().get());
  }
  DisconnectWorkers();
  connect_lost_old_workers = false;  // the old list's losses went with it
  list.connections = std::move(connections);
  list.addresses = std::move(taken.addresses);
  list.owned = std::move(owned);
  engine::SetMasterWorkers(std::move(weights));
  list.connect_generation = engine::WorkerIdentityGeneration();
}

}  // namespace

void ConnectToWorkers(const std::vector<std::string>& words) {
  if (words.size() < 3 || words.size() % 2 == 0) ThrowBadArguments(words);
  std::vector<WorkerAddress> addresses;
  for (size_t i = 1; i + 1 < words.size(); i += 2) addresses.push_back(ParseWorker(words, i));
  RefuseWhileSolving();
  if (engine::IsWorker()) ThrowCommandError("a worker can't have workers");
  NewList list = ConnectList(std::move(addresses));
  TellNewWorkers(list);
  RefuseKeptOutOfStep(list);
  TellKeptWorkers(list);
  TakeList(std::move(list));
  PrintOk(words);
}

namespace {

// Marks the lines of one source (a master's client, or a script) for its scope.
class ClientLineScope {
 public:
  explicit ClientLineScope(bool from_client) : enclosing_(std::exchange(client_line_runs, from_client)) {}
  ~ClientLineScope() { client_line_runs = enclosing_; }
  ClientLineScope(const ClientLineScope&) = delete;
  ClientLineScope& operator=(const ClientLineScope&) = delete;

 private:
  bool enclosing_;
};

// Workers this line lost (by its queries, or failing a pass of its solve, which
// fails with the first of them) are told and dropped by this line, and the others
// re-dealt: the next line is neither blamed nor kept waiting for them.
void DropWorkersLostByLine(const std::vector<std::string>& words, bool line_failed) {
  if (query_lost_worker.exchange(false) || line_failed) DropLostWorkers(words);
}

}  // namespace

void RunAndForward(const std::vector<std::string>& words) {
  if (words.empty()) return;
  const ClientLineScope script_line(false);
  // Judged once, as the line begins: a solve it starts, or a variable or skip it
  // changes, cannot change where it goes.
  const LineJudgement judgement(words);
  EndStringHeld end_string;
  const uint64_t errors_before = ErrorLinesReported();
  DispatchCommand(words);
  // A line that failed here changed nothing here: no worker runs it.
  const bool failed = ErrorLinesReported() != errors_before;
  if (!failed) Forward(words);
  DropWorkersLostByLine(words, failed);
  end_string.Release();
}

void RunClientLine(std::vector<std::string> words) {
  if (words.empty()) return;
  const std::string command = ExpandedWord(words, 0);
  const bool needed_by_workers = engine::HasWorkers() && !FlowControlSkips(words) && IsForwardedCommand(command) &&
                                 command != "go";  // a worker's first pass prepares it as its go would
  // The losses are told by the command as typed; its line is not kept (it may be long).
  const std::string typed = words[0];
  EndStringHeld end_string;
  const uint64_t errors_before = ErrorLinesReported();
  {
    const ClientLineScope client_line(true);
    DispatchCommand(std::move(words));
  }
  const bool failed = ErrorLinesReported() != errors_before;
  if (needed_by_workers && !failed) client_lines_kept_from_workers = true;
  DropWorkersLostByLine({typed}, failed);
  end_string.Release();
}

void LogWorkerMessage(const char* text) {
  // Each worker message on lines of its own, whatever follows it.
  const size_t length = std::strlen(text);
  if (length == 0) return;
  LogLocked("%s%s", text, text[length - 1] == '\n' ? "" : "\n");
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
