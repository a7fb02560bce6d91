// Tokens of the assembly text: what the lexer yields and the grammar reads. The kinds come from one
// table (token_kinds.def); the kind enumeration, the payload variant, the kind names, the labels
// "token {kind}" and the punctuation set are all derived from it.
//
// Words, suffixes and register names are slices of the source text, so a token list is only valid
// while its source is; string literals and big numbers own their values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zodorov/src/consts/bigdecimal.hpp"
#include "zodorov/src/modules/instructions/mem.hpp"
#include "zodorov/src/modules/instructions/opcodes.hpp"
#include "zodorov/src/modules/parser/combinator.hpp"
#include "zodorov/src/modules/symbols.hpp"
#include "zodorov/src/modules/terminator.hpp"
#include "zodorov/src/types/types.hpp"
#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov::parser {

/// The dotted suffixes of a word, kept as the slice that holds them: "" for none, ".b.c" for b and
/// c, "." for one empty suffix. Equal slices are equal lists.
class Suffixes {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    std::string_view operator*() const { return rest_.substr(1, rest_.find('.', 1) - 1); }
    iterator& operator++() {
      const std::size_t next = rest_.find('.', 1);
      rest_ = rest_.substr(next == std::string_view::npos ? rest_.size() : next);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.rest_.data() == b.rest_.data(); }

   private:
    friend class Suffixes;
    explicit iterator(std::string_view rest) : rest_(rest) {}
    std::string_view rest_;
  };

  constexpr Suffixes() = default;
  /// `raw` is empty or starts with '.'.
  constexpr explicit Suffixes(std::string_view raw) : raw_(raw) {}

  std::string_view raw() const { return raw_; }
  bool empty() const { return raw_.empty(); }
  std::size_t size() const;
  iterator begin() const { return iterator(raw_); }
  iterator end() const { return iterator(raw_.substr(raw_.size())); }
  std::vector<std::string_view> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const Suffixes& a, const Suffixes& b) { return a.raw_ == b.raw_; }

 private:
  std::string_view raw_;
};

/// An identifier or meta identifier: the word (without "!") and its dotted suffixes.
struct Word {
  std::string_view word;
  Suffixes suffixes;
  friend bool operator==(const Word&, const Word&) = default;
};

/// An instruction mnemonic and its dotted variant words.
struct OpWords {
  ZoDorovOp op;
  Suffixes words;
  friend bool operator==(const OpWords&, const OpWords&) = default;
};

enum class TokenDiscriminants : std::uint8_t {
#define ZV_TOKEN(kind, payload) kind,
#define ZV_TOKEN_BARE(kind, text) kind,
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
};

namespace detail {
struct TokenKindInfo {
  std::string_view name;
  std::string_view label;  // "token {name}"
  std::string_view text;   // display form of a kind without payload, else empty
};
inline constexpr TokenKindInfo token_kind_info[] = {
#define ZV_TOKEN(kind, payload) {#kind, "token " #kind, {}},
#define ZV_TOKEN_BARE(kind, text) {#kind, "token " #kind, text},
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
};
}  // namespace detail

inline constexpr std::size_t token_kind_count = std::size(detail::token_kind_info);
static_assert(token_kind_count == 28);

/// The kind's name, as in Register.
constexpr std::string_view kind_name(TokenDiscriminants kind) {
  return detail::token_kind_info[static_cast<std::size_t>(kind)].name;
}
/// The label that names a kind in messages, as in token Register.
constexpr std::string_view kind_label(TokenDiscriminants kind) {
  return detail::token_kind_info[static_cast<std::size_t>(kind)].label;
}

namespace detail {
template <TokenDiscriminants K>
struct TokenPayload {
  using type = std::monostate;
};
#define ZV_TOKEN(kind, payload)                   \
  template <>                                     \
  struct TokenPayload<TokenDiscriminants::kind> { \
    using type = payload;                         \
  };
#define ZV_TOKEN_BARE(kind, text)
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
}  // namespace detail

/// One token in 16 bytes, copied like a value. Slices of the source (words, suffixes, register
/// names) are a pointer and 32-bit lengths, which is why a source text is limited to 4 GiB;
/// integers and decimals whose digits fit 64 bits are held inline. Only big numbers, string
/// literals, UUIDs and words with suffixes of 64 KiB or more own a heap copy. `get` yields the
/// payload by value: texts as views, numbers as arbitrary-precision values.
class Token {
 public:
  template <TokenDiscriminants K>
  using Payload = typename detail::TokenPayload<K>::type;

  /// The longest slice a token can hold.
  static constexpr std::size_t max_slice = UINT32_MAX;

  Token() = default;
  Token(const Token& other)
      : data_(other.data_), a_(other.a_), b_(other.b_), kind_(other.kind_), boxed_(other.boxed_) {
    if (boxed_) data_.box = other.clone_box();
  }
  Token(Token&& other) noexcept
      : data_(other.data_), a_(other.a_), b_(other.b_), kind_(other.kind_), boxed_(other.boxed_) {
    other.boxed_ = false;
  }
  Token& operator=(Token other) noexcept {
    std::swap(data_, other.data_);
    std::swap(a_, other.a_);
    std::swap(b_, other.b_);
    std::swap(kind_, other.kind_);
    std::swap(boxed_, other.boxed_);
    return *this;
  }
  ~Token() {
    if (boxed_) release_box();
  }

  /// A token of kind `K` with its payload (none for bare kinds).
  template <TokenDiscriminants K, class... Args>
  static Token make(Args&&... args);
  /// An integer token whose value fits 64 bits.
  static Token small_number(std::int64_t value) {
    Token t(TokenDiscriminants::Number);
    t.data_.small = value;
    return t;
  }
  /// A decimal token digits × 10^-scale whose digits fit 64 bits, or nothing when the scale does
  /// not fit 32 bits.
  static std::optional<Token> small_decimal(std::int64_t digits, std::int64_t scale) {
    if (scale < INT32_MIN || scale > INT32_MAX) return std::nullopt;
    Token t(TokenDiscriminants::Decimal);
    t.data_.small = digits;
    t.a_ = static_cast<std::uint32_t>(static_cast<std::int32_t>(scale));
    return t;
  }

  TokenDiscriminants kind() const { return kind_; }
  bool is(TokenDiscriminants k) const { return kind_ == k; }
  /// The payload of kind `K`, or nothing for a token of another kind.
  template <TokenDiscriminants K>
  std::optional<Payload<K>> get() const {
    if (kind_ != K) return std::nullopt;
    return payload<K>();
  }

  /// Same kind and equal payloads (decimals compare by value: 1.5 equals 1.50).
  friend bool operator==(const Token& a, const Token& b);

 private:
  using K = TokenDiscriminants;
  union Data {
    const char* text = nullptr;  // slices
    std::int64_t small;          // numbers; the digits of decimals
    void* box;                   // BigInt, BigDecimal, Uuid, or std::string (literal; word and suffixes)
  };

  explicit Token(K kind) : kind_(kind) {}
  static std::uint32_t length_of(std::string_view text);
  static Token slice(K kind, std::string_view text, std::uint16_t b = 0) {
    Token t(kind);
    t.data_.text = text.data();
    t.a_ = length_of(text);
    t.b_ = b;
    return t;
  }
  static Token keyword(K kind, std::uint32_t a, std::uint16_t b = 0) {
    Token t(kind);
    t.a_ = a;
    t.b_ = b;
    return t;
  }
  static Token word(K kind, const Word& word);
  static Token number(const BigInt& value);
  static Token decimal(const BigDecimal& value);
  static Token uuid(const Uuid& value);
  static Token string(std::string_view text);

  template <TokenDiscriminants Kind>
  Payload<Kind> payload() const;

  void* clone_box() const;
  void release_box();

  Data data_;
  // Slices: the length (of the word, for words). Keywords: the enumerator; the number of a
  // calling convention. Decimals: the scale.
  std::uint32_t a_ = 0;
  // Words: the length of the suffixes. Mnemonics: the opcode. Calling conventions: the kind.
  std::uint16_t b_ = 0;
  K kind_ = K::IType;
  bool boxed_ = false;
};
static_assert(sizeof(Token) == 16);

template <TokenDiscriminants Kind>
Token::Payload<Kind> Token::payload() const {
  if constexpr (Kind == K::IType) {
    return IType{a_};
  } else if constexpr (Kind == K::CallingConvention) {
    const auto kind = static_cast<CallingConvention::Kind>(b_);
    return kind == CallingConvention::Kind::Numbered ? CallingConvention::numbered(a_)
                                                     : CallingConvention(kind);
  } else if constexpr (Kind == K::FType || Kind == K::Ordering || Kind == K::Visibility ||
                       Kind == K::TerminatorOp) {
    return static_cast<Payload<Kind>>(a_);
  } else if constexpr (Kind == K::InstrOp) {
    return OpWords{static_cast<ZoDorovOp>(b_), Suffixes({data_.text, a_})};
  } else if constexpr (Kind == K::Identifier || Kind == K::MetaIdentifier) {
    const std::string_view text = boxed_ ? std::string_view(*static_cast<const std::string*>(data_.box))
                                         : std::string_view(data_.text, a_ + b_);
    return Word{text.substr(0, a_), Suffixes(text.substr(a_))};
  } else if constexpr (Kind == K::Uuid) {
    return *static_cast<const Uuid*>(data_.box);
  } else if constexpr (Kind == K::Register) {
    return std::string_view(data_.text, a_);
  } else if constexpr (Kind == K::Number) {
    return boxed_ ? *static_cast<const BigInt*>(data_.box) : BigInt(data_.small);
  } else if constexpr (Kind == K::Decimal) {
    return boxed_ ? *static_cast<const BigDecimal*>(data_.box)
                  : BigDecimal{BigInt(data_.small), static_cast<std::int32_t>(a_)};
  } else if constexpr (Kind == K::StringLiteral) {
    return *static_cast<const std::string*>(data_.box);
  } else {
    return std::monostate{};
  }
}

template <TokenDiscriminants Kind, class... Args>
Token Token::make(Args&&... args) {
  if constexpr (std::is_same_v<Payload<Kind>, std::monostate>) {
    static_assert(sizeof...(Args) == 0, "a bare token kind takes no payload");
    return Token(Kind);
  } else {
    const Payload<Kind> value(std::forward<Args>(args)...);
    if constexpr (Kind == K::IType) {
      return keyword(Kind, value.num_bits);
    } else if constexpr (Kind == K::CallingConvention) {
      return keyword(Kind, value.number(), static_cast<std::uint16_t>(value.kind()));
    } else if constexpr (Kind == K::FType || Kind == K::Ordering || Kind == K::Visibility ||
                         Kind == K::TerminatorOp) {
      return keyword(Kind, static_cast<std::uint32_t>(value));
    } else if constexpr (Kind == K::InstrOp) {
      return slice(Kind, value.words.raw(), static_cast<std::uint16_t>(value.op));
    } else if constexpr (Kind == K::Identifier || Kind == K::MetaIdentifier) {
      return word(Kind, value);
    } else if constexpr (Kind == K::Uuid) {
      return uuid(value);
    } else if constexpr (Kind == K::Register) {
      return slice(Kind, value);
    } else if constexpr (Kind == K::Number) {
      return number(value);
    } else if constexpr (Kind == K::Decimal) {
      return decimal(value);
    } else {
      static_assert(Kind == K::StringLiteral);
      return string(value);
    }
  }
}

/// A byte range [start, end) of the source text (which is shorter than 4 GiB).
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend constexpr bool operator==(const Span&, const Span&) = default;
};

/// A token and the span that it and the blanks and comments around it cover.
struct SpannedToken {
  Token token;
  Span span;
};

/// The punctuation characters, in kind order, with their kinds (derived from the kind table).
struct Punctuation {
  char character;
  TokenDiscriminants kind;
};
inline constexpr auto punctuation = [] {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const auto& info : detail::token_kind_info) n += info.text.size() == 1;
    return n;
  }();
  std::array<Punctuation, count> table{};
  std::size_t n = 0;
  for (std::size_t k = 0; k < token_kind_count; ++k)
    if (detail::token_kind_info[k].text.size() == 1)
      table[n++] = {detail::token_kind_info[k].text[0], static_cast<TokenDiscriminants>(k)};
  return table;
}();
static_assert(punctuation.size() == 11);

/// The debug text of a token: its kind name and, for kinds with a payload, the payload values in
/// parentheses (texts quoted, lists in brackets), as in Identifier("define", []).
std::string debug_text(const Token& token);

// ---------------------------------------------------------------------------------------------
// The grammar's input.

/// The tokens of a source, lexed a chunk at a time as the grammar reads them and released chunk by
/// chunk behind it, so the whole token list (several times the size of the text) never exists at
/// once. Reading stops where lexing stops; `finish` lexes the rest and tells whether the text lexed
/// without errors. The tokens refer to the source, which must outlive them.
class TokenStream {
 public:
  /// A stream over `source`, or the error of a text too large to lex.
  [[nodiscard]] static std::expected<TokenStream, Diagnostic> open(std::string_view source);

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
  /// Declares the tokens before `pos` unread from now on; their chunks are reused.
  void release_before(std::size_t pos);
  /// Lexes what is left, keeping no tokens; every error the lexer recorded, as `lex` reports them.
  std::vector<Diagnostic> finish();

 private:
  struct Lexer;
  static constexpr std::size_t chunk_size = std::size_t{1} << 16;

  TokenStream();
  bool read_to(std::size_t pos);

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

// Text forms (declared in the tokens' own namespace, where the formatter's lookup finds them).
namespace zodorov::parser {
fmt::appender write_text(fmt::appender out, const Token& token);  // the display form, as in IAdd<["wrap"]>
fmt::appender write_text(fmt::appender out, const TokenDiscriminants& kind);  // the kind name
}  // namespace zodorov::parser
template <>
struct fmt::formatter<zodorov::parser::Token> : zodorov::TextFormatter<zodorov::parser::Token> {};
template <>
struct fmt::formatter<zodorov::parser::TokenDiscriminants>
    : zodorov::TextFormatter<zodorov::parser::TokenDiscriminants> {};
