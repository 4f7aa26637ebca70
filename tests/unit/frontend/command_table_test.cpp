#include "frontend/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "frontend/command_sets.h"
#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

TEST(CommandTable, NamesAreUniqueAndRowsComplete) {
  std::set<std::string> names;
  for (const CommandRow& row : CommandTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate command " << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    EXPECT_TRUE(row.word_count == kAnyWordCount || row.word_count >= 1) << row.name;
  }
}

TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  ASSERT_NE(FindCommand("is_ready"), nullptr);
  EXPECT_EQ(FindCommand("is_ready")->word_count, 1);
  EXPECT_EQ(FindCommand("IS_READY"), nullptr);
  EXPECT_EQ(FindCommand("is_read"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
}

using HelpTest = FrontEndTest;

TEST_F(HelpTest, ListsSortedNamesWithoutAliases) {
  std::string output = Run({"help"});
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "END");
  lines.pop_back();
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  size_t visible = 0;
  for (const CommandRow& row : CommandTable()) {
    if (std::string(row.name).rfind("qk7_", 0) != 0) ++visible;
  }
  EXPECT_EQ(lines.size(), visible);
  for (const std::string& line : lines) EXPECT_NE(line.rfind("qk7_", 0), 0u) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "get_instruction_set"), lines.end());

  SetEndString("EOS");
  EXPECT_EQ(Run({"help"}).substr(output.size() - 4), "EOS\n");  // no END with an end string
}

TEST(CommandSets, FixedNameSets) {
  EXPECT_TRUE(IsNotForwardedCommand("load_script"));
  EXPECT_TRUE(IsNotForwardedCommand("show_range"));
  EXPECT_FALSE(IsNotForwardedCommand("set_range"));
  EXPECT_TRUE(IsQuietCommand("ping"));
  EXPECT_TRUE(IsQuietCommand("traverse_subgames"));
  EXPECT_FALSE(IsQuietCommand("go"));
}

}  // namespace
}  // namespace skarvel::frontend
