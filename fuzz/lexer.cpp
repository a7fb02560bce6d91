// Lexer harness: any bytes are a source text. Whatever the lexer returns, its spans run from the
// start of the text without gaps, each covering at least its token; when it reports no error they
// cover the whole text, and each span, lexed on its own, is that one token again (no token depends
// on what follows its span). Every diagnostic lies inside the text, and every token has its texts.
#include "zodorov/src/modules/parser/lexer.hpp"

#include <string_view>

#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zodorov::parser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LexResult result = lex(text);

  std::size_t at = 0;
  fmt::memory_buffer out;
  for (const auto& [token, span] : result.items) {
    ZV_FUZZ_CHECK(span.start == at && span.end > span.start && span.end <= size,
                  "span [{}, {}) after offset {} in {} bytes", span.start, span.end, at, size);
    at = span.end;
    fmt::format_to(fmt::appender(out), "{} {}", token, token.kind());
    out.clear();
    ZV_FUZZ_CHECK(!debug_text(token).empty(), "a token without debug text");
  }
  if (result.errors.empty()) {
    ZV_FUZZ_CHECK(at == size, "no error, but the tokens end at {} of {} bytes", at, size);
    for (const auto& [token, span] : result.items) {
      const LexResult alone = lex(text.substr(span.start, span.end - span.start));
      ZV_FUZZ_CHECK(alone.errors.empty() && alone.items.size() == 1 && alone.items[0].token == token,
                    "the span [{}, {}) of {} lexes to {} tokens and {} errors on its own", span.start,
                    span.end, token, alone.items.size(), alone.errors.size());
    }
  }
  for (const Diagnostic& error : result.errors)
    ZV_FUZZ_CHECK(error.start <= error.end && error.end <= size && !error.message.empty(),
                  "diagnostic [{}, {}) of {} bytes: {}", error.start, error.end, size, error.message);
  return 0;
}
