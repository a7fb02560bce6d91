#include "zodorov/src/modules/parser/token.hpp"

#include <iterator>
#include <limits>
#include <stdexcept>

#include "zodorov/src/consts/decimal_text.hpp"
#include "zodorov/src/utils/debug.hpp"

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

fmt::appender put(fmt::appender out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

fmt::appender put_calling_convention(fmt::appender out, const CallingConvention& cc) {
  return write_debug(out, cc);
}

}  // namespace

std::uint32_t Token::length_of(std::string_view text) {
  if (text.size() > max_slice) throw std::length_error("token text longer than 4 GiB");
  return static_cast<std::uint32_t>(text.size());
}

Token Token::word(K kind, const Word& word) {
  const std::string_view suffixes = word.suffixes.raw();
  // Slices of the lexer's source have their suffixes right after the word; other words, and
  // suffixes too long to count in 16 bits, are held as one copied text.
  if ((suffixes.empty() || suffixes.data() == word.word.data() + word.word.size()) &&
      suffixes.size() < 0x10000)
    return slice(kind, word.word, static_cast<std::uint16_t>(suffixes.size()));
  Token t(kind);
  t.data_.box = new std::string(std::string(word.word) + std::string(suffixes));
  t.a_ = length_of(word.word);
  t.boxed_ = true;
  return t;
}

Token Token::number(const BigInt& value) {
  if (value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max())
    return small_number(static_cast<std::int64_t>(value));
  Token t(K::Number);
  t.data_.box = new BigInt(value);
  t.boxed_ = true;
  return t;
}

Token Token::decimal(const BigDecimal& value) {
  if (value.digits >= std::numeric_limits<std::int64_t>::min() &&
      value.digits <= std::numeric_limits<std::int64_t>::max())
    if (auto small = small_decimal(static_cast<std::int64_t>(value.digits), value.scale))
      return std::move(*small);
  Token t(K::Decimal);
  t.data_.box = new BigDecimal(value);
  t.boxed_ = true;
  return t;
}

Token Token::uuid(const Uuid& value) {
  Token t(K::Uuid);
  t.data_.box = new Uuid(value);
  t.boxed_ = true;
  return t;
}

Token Token::string(std::string_view text) {
  Token t(K::StringLiteral);
  t.data_.box = new std::string(text);
  t.boxed_ = true;
  return t;
}

void* Token::clone_box() const {
  switch (kind_) {
    case K::Number:
      return new BigInt(*static_cast<const BigInt*>(data_.box));
    case K::Decimal:
      return new BigDecimal(*static_cast<const BigDecimal*>(data_.box));
    case K::Uuid:
      return new Uuid(*static_cast<const Uuid*>(data_.box));
    case K::StringLiteral:
    case K::Identifier:
    case K::MetaIdentifier:
      return new std::string(*static_cast<const std::string*>(data_.box));
    default:
      throw std::logic_error("token kind holds no heap value");
  }
}

void Token::release_box() {
  switch (kind_) {
    case K::Number:
      delete static_cast<BigInt*>(data_.box);
      break;
    case K::Decimal:
      delete static_cast<BigDecimal*>(data_.box);
      break;
    case K::Uuid:
      delete static_cast<Uuid*>(data_.box);
      break;
    case K::StringLiteral:
    case K::Identifier:
    case K::MetaIdentifier:
      delete static_cast<std::string*>(data_.box);
      break;
    default:
      break;
  }
}

bool operator==(const Token& a, const Token& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
#define ZV_TOKEN(name, type) \
  case K::name:              \
    return a.payload<K::name>() == b.payload<K::name>();
#define ZV_TOKEN_BARE(name, text) \
  case K::name:                   \
    return true;
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE
  }
  return false;
}

std::size_t Suffixes::size() const {
  std::size_t n = 0;
  for (char ch : raw_) n += ch == '.';
  return n;
}

std::string debug_text(const Token& token) {
  fmt::memory_buffer buffer;
  fmt::appender out(buffer);
  out = put(out, kind_name(token.kind()));
  switch (token.kind()) {
    case K::IType:
      fmt::format_to(out, "({})", token.get<K::IType>()->num_bits);
      break;
    case K::FType:
      fmt::format_to(out, "({})", keyword(*token.get<K::FType>()));
      break;
    case K::Ordering:
      fmt::format_to(out, "({})", keyword_name(*token.get<K::Ordering>()));
      break;
    case K::Visibility:
      fmt::format_to(out, "({})", keyword_name(*token.get<K::Visibility>()));
      break;
    case K::CallingConvention:
      *out++ = '(';
      out = put_calling_convention(out, *token.get<K::CallingConvention>());
      *out++ = ')';
      break;
    case K::TerminatorOp:
      fmt::format_to(out, "({})", keyword_name(*token.get<K::TerminatorOp>()));
      break;
    case K::InstrOp: {
      const OpWords op = *token.get<K::InstrOp>();
      out = fmt::format_to(out, "({}, ", keyword_name(op.op));
      out = write_debug_list(out, op.words);
      *out++ = ')';
      break;
    }
    case K::Identifier:
    case K::MetaIdentifier: {
      const Word word =
          token.kind() == K::Identifier ? *token.get<K::Identifier>() : *token.get<K::MetaIdentifier>();
      *out++ = '(';
      out = write_debug(out, word.word);
      out = put(out, ", ");
      out = write_debug_list(out, word.suffixes);
      *out++ = ')';
      break;
    }
    case K::Uuid:
      fmt::format_to(out, "({})", token.get<K::Uuid>()->to_string());
      break;
    case K::Register:
      *out++ = '(';
      out = write_debug(out, *token.get<K::Register>());
      *out++ = ')';
      break;
    case K::Number:
      fmt::format_to(out, "({})", decimal_text(*token.get<K::Number>()));
      break;
    case K::Decimal:
      *out++ = '(';
      out = write_text(out, *token.get<K::Decimal>());
      *out++ = ')';
      break;
    case K::StringLiteral:
      *out++ = '(';
      out = write_debug(out, *token.get<K::StringLiteral>());
      *out++ = ')';
      break;
    default:
      break;  // no payload
  }
  return fmt::to_string(buffer);
}

fmt::appender write_text(fmt::appender out, const TokenDiscriminants& kind) {
  return put(out, kind_name(kind));
}

fmt::appender write_text(fmt::appender out, const Token& token) {
  switch (token.kind()) {
    case K::IType:
      return fmt::format_to(out, "i{}", token.get<K::IType>()->num_bits);
    case K::FType:
      return put(out, keyword(*token.get<K::FType>()));
    case K::Ordering:
      return put(out, keyword_name(*token.get<K::Ordering>()));
    case K::Visibility:
      return put(out, keyword_name(*token.get<K::Visibility>()));
    case K::CallingConvention:
      return put_calling_convention(out, *token.get<K::CallingConvention>());
    case K::TerminatorOp:
      return put(out, keyword_name(*token.get<K::TerminatorOp>()));
    case K::InstrOp: {
      const OpWords op = *token.get<K::InstrOp>();
      out = put(out, keyword_name(op.op));
      if (op.words.empty()) return out;
      *out++ = '<';
      out = write_debug_list(out, op.words);
      *out++ = '>';
      return out;
    }
    case K::Identifier: {
      const Word word = *token.get<K::Identifier>();
      return put(put(out, word.word), word.suffixes.raw());
    }
    case K::MetaIdentifier: {
      const Word word = *token.get<K::MetaIdentifier>();
      *out++ = '!';
      return put(put(out, word.word), word.suffixes.raw());
    }
    case K::Uuid:
      return put(out, token.get<K::Uuid>()->to_string());
    case K::Register:
      *out++ = '%';
      return put(out, *token.get<K::Register>());
    case K::Number:
      return put(out, decimal_text(*token.get<K::Number>()));
    case K::Decimal:
      return write_text(out, *token.get<K::Decimal>());
    case K::StringLiteral:
      return write_debug(out, *token.get<K::StringLiteral>());
    default:
      return put(out, detail::token_kind_info[static_cast<std::size_t>(token.kind())].text);
  }
}

}  // namespace zodorov::parser
