// The strategy of one action of a decision node, per combination.
#pragma once

#include <cstdint>
#include <string>

#include "engine/query/query_support.h"

namespace skarvel::engine {

// out[c] (ComboIndex order) := the probability with which combination c takes the
// action (a position in the node's child list) on the board of these cards (the
// cards the node's street needs, -1 for the others): the average strategy once the
// iteration count is above the averaging delay + 2, before that the current one.
// NaN outside the board's hand list; 0 where the acting player's input range is 0.
// On a master whose worker owns the node's subgame, the worker is asked
// ("get_worker_strategy <node> <action> <turn card> <river card>") and its row of
// 1326 values is taken as it is; RemoteSolveError when it cannot answer. All of it
// under one QuerySnapshot, the worker's answer too.
QueryStatus GetNodeStrategy(int32_t node, int32_t action, int32_t turn_card, int32_t river_card, double* out);

// Sends a command to worker w and returns its reply text; installed by the front
// end, which holds the connections. Throws when the worker cannot be reached or
// answers with an error.
using WorkerStrategyRequest = std::string (*)(int32_t worker, const std::string& command);
void SetWorkerStrategyRequest(WorkerStrategyRequest request);

}  // namespace skarvel::engine
