// Every command that reads a word as a whole number refuses one with a fraction that
// is not zero ("7.9" would be read as 7, another spot than the one typed) and
// changes nothing; "100.0" still reads 100.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/line_tree.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

class IntegerWordsTest : public TreeCommandsTest {};

size_t NodeCount(const LineNode& node) {
  size_t count = 1;
  for (const auto& [amount, child] : node.children) count += NodeCount(*child);
  return count;
}

TEST_F(IntegerWordsTest, AFractionIsAnInvalidValue) {
  ASSERT_EQ(Run({"add_line", "0", "0"}), "add_line ok!\n");
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  const size_t nodes = NodeCount(SchematicTree());
  const char* const lines[] = {
      "set_pot 0 0 7.9",
      "set_pot 0.5 0 100",
      "add_line 0 2.5 2.5",
      "force_line 0 2.5",
      "remove_line 0.5",
      "go 2.5 steps block",
      "set_threads 1.5",
      "repeat 2.5 x",
      "sleep 0.5",
      "take_a_break 0.5",
      "set_low_card 3.5",
      "set_must_use_hole_cards 1.5",
      "set_compression 2.5",
      "set_scheduler 0.5",
      "traverse_subgames 0.5 0",
      "connect_to_workers 127.0.0.1:5251.5 1",
  };
  for (const char* line : lines) EXPECT_EQ(Run(TokenizeLine(line)), "ERROR: Invalid value\n") << line;
  EXPECT_EQ(pot_values[2], 100);
  EXPECT_EQ(NodeCount(SchematicTree()), nodes);
}

TEST_F(IntegerWordsTest, AZeroFractionAndOtherTrailingTextAreReadPast) {
  EXPECT_EQ(Run({"set_pot", "0", "0", "80.0"}), "set_pot ok!\n");
  EXPECT_EQ(pot_values[2], 80);
  EXPECT_EQ(Run({"set_pot", "0", "0", "90chips"}), "set_pot ok!\n");
  EXPECT_EQ(pot_values[2], 90);
  EXPECT_EQ(Run({"add_line", "0", "50.0", "50.00"}), "add_line ok!\n");
  EXPECT_EQ(Run({"add_line", "0", "50", "150"}), "add_line ok!\n");  // under the bet of 50
  EXPECT_EQ(Run({"sleep", "0.0"}), "");
}

}  // namespace
}  // namespace skarvel::frontend
