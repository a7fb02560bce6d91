// Tokens of the assembly text: what the lexer yields and the grammar reads. The kinds come from one
// table (token_kinds.def); the kind enumeration, each kind's payload and storage (and so copies and
// ownership), the kind names, the labels "token {kind}" and the punctuation set are all derived
// from it.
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
#include <type_traits>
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
#define ZV_TOKEN(kind, ...) kind,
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
#define ZV_TOKEN(kind, ...) {#kind, "token " #kind, {}},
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

/// A token's 16 bytes. What `data`, `a` and `b` hold is up to the kind's storage; `boxed` says that
/// `data.box` owns a heap value of the storage's `Box` type.
struct TokenRep {
  TokenRep() = default;
  // Field by field, as the fields were written: the lexer builds a token in narrow stores just
  // before moving it, and one wide load of those bytes would wait for them.
  TokenRep(const TokenRep& r) : data(r.data), a(r.a), b(r.b), kind(r.kind), boxed(r.boxed) {}
  TokenRep& operator=(const TokenRep&) = default;

  union Data {
    const char* text = nullptr;  // slices
    std::int64_t small;          // inline numbers; the digits of inline decimals
    void* box;
  } data;
  std::uint32_t a = 0;
  std::uint16_t b = 0;
  TokenDiscriminants kind = TokenDiscriminants::IType;
  bool boxed = false;
};

/// The length of a slice; throws std::length_error for one longer than a token can hold.
std::uint32_t slice_length(std::string_view text);
void store_word(TokenRep& t, const Word& word);
void store_int(TokenRep& t, const BigInt& value);
void store_decimal(TokenRep& t, const BigDecimal& value);

// The storages of the kind table, each instantiated on its kind's payload `P`: `store` fills a
// fresh `TokenRep` (setting `boxed` last, once nothing can throw), `load` yields the payload, and
// `Box` is what `data.box` owns when `boxed` (void for storages that never box). Copies and
// destruction follow `Box`, so a boxing storage cannot leak or be copied shallowly.
struct Unboxed {
  using Box = void;
};

/// Kinds without payload.
struct Bare : Unboxed {};

template <class P>
struct Enumerator : Unboxed {
  static void store(TokenRep& t, P value) { t.a = static_cast<std::uint32_t>(value); }
  static P load(const TokenRep& t) { return static_cast<P>(t.a); }
};

template <class P>
struct Width : Unboxed {
  static void store(TokenRep& t, const P& type) { t.a = type.num_bits; }
  static P load(const TokenRep& t) { return P{t.a}; }
};

// The number in `a`, the kind in `b`.
template <class P>
struct Convention : Unboxed {
  static void store(TokenRep& t, const P& cc) {
    t.a = cc.number();
    t.b = static_cast<std::uint16_t>(cc.kind());
  }
  static P load(const TokenRep& t) {
    const auto kind = static_cast<typename P::Kind>(t.b);
    return kind == P::Kind::Numbered ? P::numbered(t.a) : P(kind);
  }
};

template <class P>
struct Slice : Unboxed {
  static void store(TokenRep& t, std::string_view text) {
    t.a = slice_length(text);
    t.data.text = text.data();
  }
  static P load(const TokenRep& t) { return P(t.data.text, t.a); }
};

// The variant words as a slice, the opcode in `b`.
template <class P>
struct Mnemonic : Unboxed {
  static void store(TokenRep& t, const P& op) {
    Slice<std::string_view>::store(t, op.words.raw());
    t.b = static_cast<std::uint16_t>(op.op);
  }
  static P load(const TokenRep& t) {
    return P{static_cast<ZoDorovOp>(t.b), Suffixes(Slice<std::string_view>::load(t))};
  }
};

// The word's length in `a`; the suffixes' length in `b` when they follow the word in the source and
// are shorter than 64 KiB, else the word and suffixes boxed as one text.
template <class P>
struct WordSlice {
  using Box = std::string;
  static void store(TokenRep& t, const P& word) { store_word(t, word); }
  static P load(const TokenRep& t) {
    const std::string_view text = t.boxed ? std::string_view(*static_cast<const Box*>(t.data.box))
                                          : std::string_view(t.data.text, t.a + t.b);
    return P{text.substr(0, t.a), Suffixes(text.substr(t.a))};
  }
};

template <class P>
struct Boxed {
  using Box = std::conditional_t<std::is_same_v<P, std::string_view>, std::string, P>;
  static void store(TokenRep& t, const P& value) {
    t.data.box = new Box(value);
    t.boxed = true;
  }
  static P load(const TokenRep& t) { return P(*static_cast<const Box*>(t.data.box)); }
};

template <class P>
struct SmallInt {
  using Box = P;
  static void store_small(TokenRep& t, std::int64_t value) { t.data.small = value; }
  static void store(TokenRep& t, const P& value) { store_int(t, value); }
  static P load(const TokenRep& t) { return t.boxed ? *static_cast<const P*>(t.data.box) : P(t.data.small); }
};

// Inline: the digits in `small`, the scale in `a`.
template <class P>
struct SmallDecimal {
  using Box = P;
  /// False when the scale does not fit 32 bits.
  static bool store_small(TokenRep& t, std::int64_t digits, std::int64_t scale) {
    if (scale < INT32_MIN || scale > INT32_MAX) return false;
    t.data.small = digits;
    t.a = static_cast<std::uint32_t>(static_cast<std::int32_t>(scale));
    return true;
  }
  static void store(TokenRep& t, const P& value) { store_decimal(t, value); }
  static P load(const TokenRep& t) {
    return t.boxed ? *static_cast<const P*>(t.data.box)
                   : P{BigInt(t.data.small), static_cast<std::int32_t>(t.a)};
  }
};

/// A kind's payload type and storage, from its row of the kind table.
template <TokenDiscriminants K>
struct TokenTraits {
  using Payload = std::monostate;
  using Storage = Bare;
};
#define ZV_TOKEN(kind, payload, storage, ...)    \
  template <>                                    \
  struct TokenTraits<TokenDiscriminants::kind> { \
    using Payload = payload;                     \
    using Storage = storage<payload>;            \
  };
#define ZV_TOKEN_BARE(kind, text)
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE

template <TokenDiscriminants K>
inline constexpr bool has_payload = !std::is_same_v<typename TokenTraits<K>::Payload, std::monostate>;

/// Calls `f.template operator()<K>()` for `kind` as `K`: the one switch over the kinds, derived from
/// the kind table, through which every operation that depends on the kind dispatches.
template <class F>
decltype(auto) visit_kind(TokenDiscriminants kind, F&& f) {
  switch (kind) {
#define ZV_TOKEN(kind_, ...)      \
  case TokenDiscriminants::kind_: \
    return f.template operator()<TokenDiscriminants::kind_>();
#define ZV_TOKEN_BARE(kind_, text) ZV_TOKEN(kind_)
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
  }
  std::unreachable();  // a token's kind is always one of the enumerators
}

}  // namespace detail

/// One token in 16 bytes, copied like a value. Slices of the source (words, suffixes, register
/// names) are a pointer and 32-bit lengths, which is why a source text is limited to 4 GiB;
/// integers and decimals whose digits fit 64 bits are held inline. Only big numbers, string
/// literals, UUIDs and words with suffixes of 64 KiB or more own a heap copy. `get` yields the
/// payload by value: texts as views, numbers as arbitrary-precision values.
class Token {
 public:
  template <TokenDiscriminants K>
  using Payload = typename detail::TokenTraits<K>::Payload;

  /// The longest slice a token can hold.
  static constexpr std::size_t max_slice = UINT32_MAX;

  Token() = default;
  Token(const Token& other) : rep_(other.rep_) {
    if (rep_.boxed) rep_.data.box = other.clone_box();
  }
  Token(Token&& other) noexcept : rep_(other.rep_) { other.rep_.boxed = false; }
  Token& operator=(Token other) noexcept {
    std::swap(rep_.data, other.rep_.data);
    std::swap(rep_.a, other.rep_.a);
    std::swap(rep_.b, other.rep_.b);
    std::swap(rep_.kind, other.rep_.kind);
    std::swap(rep_.boxed, other.rep_.boxed);
    return *this;
  }
  ~Token() {
    if (rep_.boxed) release_box();
  }

  /// A token of kind `K` with its payload (none for bare kinds).
  template <TokenDiscriminants K, class... Args>
  static Token make(Args&&... args);
  /// An integer token whose value fits 64 bits.
  static Token small_number(std::int64_t value) {
    Token t(TokenDiscriminants::Number);
    Storage<TokenDiscriminants::Number>::store_small(t.rep_, value);
    return t;
  }
  /// A decimal token digits × 10^-scale whose digits fit 64 bits, or nothing when the scale does
  /// not fit 32 bits.
  static std::optional<Token> small_decimal(std::int64_t digits, std::int64_t scale) {
    Token t(TokenDiscriminants::Decimal);
    if (!Storage<TokenDiscriminants::Decimal>::store_small(t.rep_, digits, scale)) return std::nullopt;
    return t;
  }

  TokenDiscriminants kind() const { return rep_.kind; }
  bool is(TokenDiscriminants k) const { return rep_.kind == k; }
  /// The payload of kind `K`, or nothing for a token of another kind.
  template <TokenDiscriminants K>
  std::optional<Payload<K>> get() const {
    if (rep_.kind != K) return std::nullopt;
    return Storage<K>::load(rep_);
  }

  /// Same kind and equal payloads (decimals compare by value: 1.5 equals 1.50).
  friend bool operator==(const Token& a, const Token& b);

 private:
  template <TokenDiscriminants K>
  using Storage = typename detail::TokenTraits<K>::Storage;

  explicit Token(TokenDiscriminants kind) { rep_.kind = kind; }

  void* clone_box() const;
  void release_box();

  detail::TokenRep rep_;
};
static_assert(sizeof(Token) == 16);

template <TokenDiscriminants K, class... Args>
Token Token::make(Args&&... args) {
  Token t(K);
  if constexpr (detail::has_payload<K>) {
    const Payload<K> value(std::forward<Args>(args)...);
    Storage<K>::store(t.rep_, value);
  } else {
    static_assert(sizeof...(Args) == 0, "a bare token kind takes no payload");
  }
  return t;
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
