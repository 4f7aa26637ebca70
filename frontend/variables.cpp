/*
 * Looks up and sets script variables in one map created on first use, locking around each single
 * access.
 */
#include "frontend/variables.h"

namespace skarvel::frontend {

constinit std::mutex variables_mutex;

std::map<std::string, std::string>& ScriptVariables() {
  static std::map<std::string, std::string> variables;
  return variables;
}

std::optional<std::string> LookupVariable(const std::string& name) {
  std::lock_guard lock(variables_mutex);
  auto& variables = ScriptVariables();
  auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  // Copied while the lock is held, so later writes cannot touch the caller's text.
  return it->second;
}

// Undefined and set-to-empty look alike here; LookupVariable tells them apart.
std::string GetVariable(const std::string& name) { return LookupVariable(name).value_or(std::string()); }

void SetVariable(const std::string& name, const std::string& value) {
  std::lock_guard lock(variables_mutex);
  ScriptVariables()[name] = value;
}

}  // namespace skarvel::frontend
