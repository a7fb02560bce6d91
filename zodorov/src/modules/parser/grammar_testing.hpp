// Runs single grammar rules over a lexed text, for the rule tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zodorov/src/modules/parser/grammar.hpp"
#include "zodorov/src/modules/parser/lexer.hpp"
#include "zodorov/src/modules/parser/test_printers.hpp"

namespace zodorov::parser {

/// What one rule made of a whole text.
template <class T>
struct RuleRun {
  std::optional<T> value;
  std::size_t read = 0;            // tokens read
  std::size_t tokens = 0;          // tokens in the text
  std::vector<Diagnostic> errors;  // recorded errors, token ranges
  std::string failure;             // the furthest failure's message, when the rule failed
  bool complete() const { return value.has_value() && read == tokens; }
};

/// A module, a registry and a parse state, as one call of the driver would have them.
class GrammarFixture : public ::testing::Test {
 protected:
  Module module;
  TypeRegistry registry;
  PendingNames pending_internal, pending_external;
  State state{std::make_shared<FunctionResolver>(module, pending_internal, pending_external),
              [] { return Uuid::new_v4(); }, registry};

  /// Lexes `text` (which must lex cleanly) and reads `rule` once from its start.
  template <class T>
  RuleRun<T> run(const Rule<T>& rule, std::string_view text) {
    source_ = std::string(text);
    LexResult lexed = lex(source_);
    EXPECT_TRUE(lexed.errors.empty()) << text;
    tokens_ = std::move(lexed.items);
    GrammarContext c(TokenInput{tokens_}, state);
    RuleRun<T> out;
    out.value = rule(c);
    out.read = c.pos;
    out.tokens = tokens_.size();
    if (c.has_failure()) out.failure = c.failure_message();
    out.errors = c.errors();
    return out;
  }

  /// A text the rule rejects, and the failure it reports.
  struct Rejected {
    std::string_view text, failure;
  };
  template <class T>
  void expect_rejected(const Rule<T>& rule, std::span<const Rejected> cases) {
    for (const Rejected& k : cases) {
      const auto read = run(rule, k.text);
      EXPECT_FALSE(read.value) << k.text;
      EXPECT_EQ(read.failure, k.failure) << k.text;
    }
  }

 private:
  std::string source_;
  std::vector<SpannedToken> tokens_;
};

}  // namespace zodorov::parser
