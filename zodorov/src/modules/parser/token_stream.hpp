// The grammar's input: the tokens of a source, lexed a chunk at a time as the grammar reads them
// (`TokenStream`), read by index (`TokenInput`), and the rules that read one token.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zodorov/src/modules/parser/combinator.hpp"
#include "zodorov/src/modules/parser/token.hpp"

namespace zodorov::parser {

/// The tokens of a source, lexed a chunk at a time as the grammar reads them and released chunk by
/// chunk behind it, so the whole token list (several times the size of the text) never exists at
/// once. Reading stops where lexing stops; `finish` lexes the rest and tells whether the text lexed
/// without errors. The tokens refer to the source, which must outlive them.
///
/// With `ahead`, a text longer than the first chunk is lexed on a thread of its own a few chunks
/// ahead of the reader, which waits only when it catches up; what the stream yields is the same
/// either way.
class TokenStream {
 public:
  /// Tokens per chunk: 192 KiB of them (24 bytes a token), so that the streams of a text read in
  /// parts on eight threads hold a few megabytes between them.
  static constexpr std::size_t chunk_size = std::size_t{1} << 13;
  static_assert(chunk_size * sizeof(SpannedToken) == std::size_t{192} << 10, "a chunk's size as stated");

  /// A stream over `source`, or the error of a text too large to lex.
  [[nodiscard]] static std::expected<TokenStream, Diagnostic> open(std::string_view source,
                                                                   bool ahead = true);

  TokenStream(TokenStream&&) noexcept;
  TokenStream& operator=(TokenStream&&) noexcept;
  ~TokenStream();

  /// Whether there is a token at `pos`, lexing up to it.
  bool has(std::size_t pos) { return pos < lexed_ || read_to(pos); }
  /// The token at `pos`, which `has` confirmed; a released token is never read again.
  const Token& at(std::size_t pos) {
    const std::size_t chunk = pos / chunk_size;
    if (chunk < released_ || pos >= lexed_) throw std::logic_error("token read outside the stream's window");
    return chunks_[chunk][pos % chunk_size].token;
  }
  /// The tokens from `pos` to the end of its chunk, lexing up to it; empty when there is no token at
  /// `pos`. They stay where they are until the chunk is released.
  std::span<const SpannedToken> window(std::size_t pos) {
    if (!has(pos)) return {};
    if (pos / chunk_size < released_) throw std::logic_error("token read outside the stream's window");
    const std::vector<SpannedToken>& chunk = chunks_[pos / chunk_size];
    return std::span(chunk).subspan(pos % chunk_size);
  }
  /// Declares the tokens before `pos` unread from now on; their chunks are reused.
  void release_before(std::size_t pos);
  /// Lexes what is left, keeping no tokens; every error the lexer recorded, as `lex` reports them.
  std::vector<Diagnostic> finish();

 private:
  struct Lexer;

  TokenStream();
  bool read_to(std::size_t pos);
  std::vector<SpannedToken> next_chunk();
  void recycle(std::vector<SpannedToken> chunk);

  std::unique_ptr<Lexer> lexer_;
  std::size_t lexed_ = 0;                          // tokens lexed so far
  bool stopped_ = false;                           // the lexer has read all it can
  std::vector<std::vector<SpannedToken>> chunks_;  // chunk i holds tokens from i * chunk_size
  std::size_t released_ = 0;                       // chunks below this one are released
  std::vector<std::vector<SpannedToken>> spare_;   // released chunks, kept for reuse
};

/// The grammar's tokens read by index: the lexer's whole list (the spans stay beside their tokens,
/// so the list is never copied), or a stream that lexes them as they are read. Expected items are
/// tokens that must outlive the parse (keywords and punctuation written as constants in the
/// grammar).
struct TokenInput {
  using Item = const Token*;

  std::span<const SpannedToken> tokens;
  TokenStream* stream = nullptr;  // read instead of `tokens` when set

  const Token& at(std::size_t pos) const { return stream != nullptr ? stream->at(pos) : tokens[pos].token; }
  bool has(std::size_t pos) const { return stream != nullptr ? stream->has(pos) : pos < tokens.size(); }
  /// The tokens from `pos` on that lie one after the other in memory: at least the one at `pos`
  /// when there is one.
  std::span<const SpannedToken> window(std::size_t pos) const {
    if (stream != nullptr) return stream->window(pos);
    return pos < tokens.size() ? tokens.subspan(pos) : std::span<const SpannedToken>{};
  }
  std::size_t item_end(std::size_t pos) const { return pos + 1; }
  void write_found(fmt::memory_buffer& out, std::size_t pos) const;
  static void write_item(fmt::memory_buffer& out, const Item& item);
  static bool same_item(const Item& a, const Item& b) { return a == b || *a == *b; }
};

/// A grammar rule that reads one token of `kind` and yields it (a pointer into the token list, so
/// payloads are not copied), labelled "token {kind}".
inline auto just_match(TokenDiscriminants kind) {
  return labelled(kind_label(kind), [kind](auto& c) -> std::optional<const Token*> {
    using Ctx = std::remove_reference_t<decltype(c)>;
    if (c.at_end()) {
      c.fail_here(Ctx::Expect::end_of_input());
      return std::nullopt;
    }
    const Token& token = c.input.at(c.pos);
    if (!token.is(kind)) {
      c.fail_here();
      return std::nullopt;
    }
    ++c.pos;
    return &token;
  });
}

/// A grammar rule that reads one token equal to `*expected` (a keyword or punctuation token that
/// outlives the parse), expected by its display form.
inline auto just_token(const Token* expected) {
  return [expected](auto& c) -> std::optional<const Token*> {
    using Ctx = std::remove_reference_t<decltype(c)>;
    if (!c.at_end()) {
      // Kinds first: most misses differ in kind, and bare kinds have nothing else to compare.
      const Token& token = c.input.at(c.pos);
      if (token.kind() == expected->kind() &&
          (!detail::token_kind_info[static_cast<std::size_t>(token.kind())].text.empty() ||
           token == *expected)) {
        ++c.pos;
        return &token;
      }
    }
    c.fail_here(Ctx::Expect::of(expected));
    return std::nullopt;
  };
}

}  // namespace zodorov::parser
