// Helpers for the tests of whole source texts: the diagnostics of a rejected text, and the lines
// the parser writes to the logging facade.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zodorov/src/modules/parser/parse_ir.hpp"
#include "zodorov/src/utils/log.hpp"

namespace zodorov {

inline void PrintTo(const ParserError& e, std::ostream* os) { *os << text_of(e); }

/// The diagnostics `text` is rejected with (none when it is rejected for another reason).
inline std::vector<ParserError> parser_errors(std::string_view text) {
  const Error error = parse_ir_error(text);
  const auto* errors = error.get_if<Error::ParserErrors>();
  EXPECT_NE(errors, nullptr) << error.message();
  return errors != nullptr ? errors->errors : std::vector<ParserError>{};
}

/// One diagnostic at bytes [start, end).
inline ParserError at(std::uint64_t start, std::uint64_t end, std::string message) {
  return ParserError{std::nullopt, start, end, std::move(message)};
}

/// Collects the parser's log lines while it lives.
class ParserLog {
 public:
  struct Line {
    log::Level level;
    std::string message;
    friend bool operator==(const Line&, const Line&) = default;
    friend void PrintTo(const Line& l, std::ostream* os) {
      *os << static_cast<int>(l.level) << " " << l.message;
    }
  };

  ParserLog() {
    previous_ = log::install(
        [this](log::Level level, std::string_view, std::string_view message) {
          lines.push_back({level, std::string(message)});
        },
        log::Level::Trace, "zodorov::modules::parser");
  }
  ~ParserLog() { log::install(std::move(previous_)); }
  ParserLog(const ParserLog&) = delete;
  ParserLog& operator=(const ParserLog&) = delete;

  std::vector<Line> lines;

 private:
  log::Sink previous_;
};

}  // namespace zodorov
