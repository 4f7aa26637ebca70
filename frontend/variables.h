// The script-variable store: names to value texts, ordered by name, shared with
// the solver thread under variables_mutex.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace skarvel::frontend {

extern std::mutex variables_mutex;

// The store itself; hold variables_mutex for every access.
std::map<std::string, std::string>& ScriptVariables();

// Each of these takes variables_mutex for one lookup or write.
std::optional<std::string> LookupVariable(const std::string& name);
// The value, or "" when the variable is not defined.
std::string GetVariable(const std::string& name);
void SetVariable(const std::string& name, const std::string& value);

}  // namespace skarvel::frontend
