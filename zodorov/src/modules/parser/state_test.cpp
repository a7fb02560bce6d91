#include "zodorov/src/modules/parser/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zodorov::parser {
namespace {

// Numbers follow first mention through the table's growth, across many blocks of kept names and
// names longer than a block, whatever becomes of the texts asked with; clearing starts afresh, and
// a table grown for a large function numbers a small one after it the same way.
TEST(Numbering, NumbersNamesInOrderOfFirstMention) {
  Numbering numbering;
  for (const std::size_t count : {3u, 5000u, 2u}) {
    EXPECT_TRUE(numbering.empty());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
      names.push_back(i % 7 == 3 ? std::string(5000 + i, 'a' + static_cast<char>(i % 26))
                                 : fmt::format("v{}", i));
    for (std::size_t i = 0; i < count; ++i) {
      std::string asked = names[i];
      EXPECT_EQ(numbering.number(asked), i);
      asked.assign(asked.size(), '?');  // the table keeps its own copy
    }
    EXPECT_FALSE(numbering.empty());
    for (std::size_t i = count; i-- > 0;) EXPECT_EQ(numbering.number(names[i]), i) << names[i].substr(0, 8);
    EXPECT_EQ(numbering.number(""), count);
    EXPECT_EQ(numbering.number(""), count);
    numbering.clear();
  }
}

}  // namespace
}  // namespace zodorov::parser
