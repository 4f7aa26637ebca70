// The error of building a tree's board tables and root ranges from inconsistent
// input; the tree build reports its text as the command's error reason.
#pragma once

#include <stdexcept>
#include <string>

namespace skarvel::cards {

class BoardSetupError : public std::runtime_error {
 public:
  explicit BoardSetupError(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace skarvel::cards
