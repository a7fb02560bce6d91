#include "zodorov/src/modules/parser/token_stream.hpp"

#include <utility>

#include "zodorov/src/modules/parser/lexer_steps.hpp"

namespace zodorov::parser {

// The lexer's stage over one source, read a chunk at a time.
struct TokenStream::Lexer {
  explicit Lexer(std::string_view source)
      : c(CharInput{source}, no_state), reader(c, rules, &detail::direct_step) {}

  using Step = decltype(&detail::rules_step);
  Unit no_state;
  LexContext c;
  Step rules = &detail::rules_step;
  StageReader<LexContext, Step, decltype(&detail::direct_step)> reader;
};

std::expected<TokenStream, Diagnostic> TokenStream::open(std::string_view source) {
  if (auto error = detail::too_large(source)) return std::unexpected(std::move(*error));
  TokenStream stream;
  stream.lexer_ = std::make_unique<Lexer>(source);
  return stream;
}

TokenStream::TokenStream() = default;
TokenStream::TokenStream(TokenStream&&) noexcept = default;
TokenStream& TokenStream::operator=(TokenStream&&) noexcept = default;
TokenStream::~TokenStream() = default;

bool TokenStream::read_to(std::size_t pos) {
  while (pos >= lexed_ && !stopped_) {
    std::vector<SpannedToken> chunk;
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    chunk.reserve(chunk_size);
    stopped_ = !lexer_->reader.read(chunk, chunk_size) || chunk.size() < chunk_size;
    lexed_ += chunk.size();
    chunks_.push_back(std::move(chunk));
  }
  return pos < lexed_;
}

bool TokenStream::lexed_whole_text() {
  has(0);
  return stopped_ && lexer_->reader.stopped_cleanly();
}

void TokenStream::release_before(std::size_t pos) {
  for (std::size_t i = released_; i < chunks_.size() && (i + 1) * chunk_size <= pos; ++i) {
    chunks_[i].clear();
    spare_.push_back(std::move(chunks_[i]));
    released_ = i + 1;
  }
}

std::vector<Diagnostic> TokenStream::finish() {
  std::vector<SpannedToken> rest;
  while (!stopped_) {
    rest.clear();
    stopped_ = !lexer_->reader.read(rest, chunk_size) || rest.size() < chunk_size;
  }
  return lexer_->reader.finish();
}

void TokenInput::write_found(fmt::memory_buffer& out, std::size_t pos) const { write_item(out, &at(pos)); }

void TokenInput::write_item(fmt::memory_buffer& out, const Item& item) {
  out.push_back('\'');
  write_text(fmt::appender(out), *item);
  out.push_back('\'');
}

}  // namespace zodorov::parser
