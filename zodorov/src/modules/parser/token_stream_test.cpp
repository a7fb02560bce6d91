#include "zodorov/src/modules/parser/token_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/parser/lexer.hpp"
#include "zodorov/src/modules/parser/test_printers.hpp"

namespace zodorov::parser {
namespace {

constexpr std::size_t chunk = TokenStream::chunk_size;

// How a reader goes through a stream: token by token or a window at a time, releasing behind it,
// asking first whether the text lexed whole, giving up after `stop_after` tokens (the stream is
// then dropped unfinished), or finishing without reading.
struct Pattern {
  bool windows = false;
  std::size_t release_every = 1000;
  std::size_t stop_after = SIZE_MAX;
};

// The lexer's answers read through `plain` and `ahead` in step, which must agree at every step.
void expect_same_reading(std::string_view text, const Pattern& p, const std::string& what) {
  auto plain = TokenStream::open(text, false);
  auto ahead = TokenStream::open(text, true);
  ASSERT_TRUE(plain.has_value() && ahead.has_value());
  std::size_t pos = 0;
  while (pos < p.stop_after) {
    if (p.windows) {
      const auto a = plain->window(pos);
      const auto b = ahead->window(pos);
      ASSERT_EQ(a.size(), b.size()) << what << " at " << pos;
      if (a.empty()) break;
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].token, b[i].token) << what << " at " << pos + i;
        ASSERT_EQ(a[i].span, b[i].span) << what << " at " << pos + i;
      }
      pos += a.size();
    } else {
      const bool has = plain->has(pos);
      ASSERT_EQ(has, ahead->has(pos)) << what << " at " << pos;
      if (!has) break;
      ASSERT_EQ(plain->at(pos), ahead->at(pos)) << what << " at " << pos;
      ++pos;
    }
    if (pos % p.release_every == 0 || p.windows) {
      plain->release_before(pos);
      ahead->release_before(pos);
    }
  }
  if (p.stop_after != SIZE_MAX) return;
  EXPECT_EQ(plain->finish(), ahead->finish()) << what;
}

// Lexing ahead on a thread yields what lexing on the reader's thread yields: the same tokens at the
// same positions, the same stop, the same errors and answers, however the stream is read, with
// lexing errors early, on and around chunk boundaries and late, in texts short and long.
TEST(TokenStream, LexingAheadAgreesWithLexingOnTheReader) {
  std::string valid;
  for (int i = 0; valid.size() < 2'300'000; ++i)
    valid += fmt::format("  %v{} = {} i32 %a, -{} ; note\n", i, i % 5 == 0 ? "iadd.wrap" : "fmul", i % 97);
  const LexResult whole = lex(valid);
  ASSERT_TRUE(whole.errors.empty());
  ASSERT_GT(whole.items.size(), 3 * chunk);

  std::vector<std::pair<std::string, std::string>> texts = {
      {"empty", ""}, {"one token", "a"}, {"short", valid.substr(0, 400)}, {"valid", valid}};
  // A text ending on each side of the first chunk's end, without and with an error.
  for (const std::size_t end : {chunk - 1, chunk, chunk + 1}) {
    const std::string cut = valid.substr(0, whole.items[end].span.start);
    texts.emplace_back(fmt::format("{} tokens", end), cut);
    texts.emplace_back(fmt::format("{} tokens then an error", end), cut + " $");
  }
  const std::size_t last = whole.items.size() - 1;
  for (const std::size_t at :
       {std::size_t{3}, chunk - 2, chunk - 1, chunk, chunk + 1, 2 * chunk, 3 * chunk - 1, last - 3, last}) {
    for (const auto& [bad, label] :
         {std::pair{"$", "dollar"}, {"\xff", "bad byte"}, {"\"open", "open string"}}) {
      std::string text = valid;
      text.insert(whole.items[at].span.start, bad);
      texts.emplace_back(fmt::format("{} before token {}", label, at), std::move(text));
    }
  }

  const Pattern patterns[] = {
      {},
      {.release_every = 1},
      {.windows = true},
      {.stop_after = 0},
      {.stop_after = 10},
      {.release_every = 7, .stop_after = chunk + 5},
      {.release_every = SIZE_MAX, .stop_after = 2 * chunk},
  };
  for (const auto& [name, text] : texts) {
    for (std::size_t i = 0; i < std::size(patterns); ++i) {
      expect_same_reading(text, patterns[i], fmt::format("{}, pattern {}", name, i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Finishing at once drops every token and still reports what the lexer found, threaded or not.
TEST(TokenStream, FinishesWithoutReading) {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "%a = iadd %b, %c\n";
  text += "%d $";
  const LexResult whole = lex(text);
  ASSERT_FALSE(whole.errors.empty());
  for (const bool ahead : {false, true}) {
    auto stream = TokenStream::open(text, ahead);
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->finish(), whole.errors) << ahead;
  }
}

}  // namespace
}  // namespace zodorov::parser
