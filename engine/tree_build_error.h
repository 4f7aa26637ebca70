// The error of a tree build that the engine refuses; the front end reports its
// text as the command's error reason.
#pragma once

#include <stdexcept>
#include <string>

namespace skarvel::engine {

class TreeBuildError : public std::runtime_error {
 public:
  explicit TreeBuildError(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace skarvel::engine
