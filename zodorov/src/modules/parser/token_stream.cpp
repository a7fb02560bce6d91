#include "zodorov/src/modules/parser/token_stream.hpp"

#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "zodorov/src/modules/parser/lexer_steps.hpp"
#include "zodorov/src/utils/hand_over.hpp"

namespace zodorov::parser {

namespace {

using Chunk = std::vector<SpannedToken>;

// Takes a released chunk from `spare` for reuse, or gives a new one.
Chunk reused(std::vector<Chunk>& spare) {
  if (spare.empty()) return {};
  Chunk chunk = std::move(spare.back());
  spare.pop_back();
  return chunk;
}

}  // namespace

// The lexer's stage over one source, read a chunk at a time.
struct TokenStream::Lexer {
  Lexer(std::string_view source, bool ahead)
      : c(CharInput{source}, no_state), reader(c, rules, &detail::direct_step), ahead(ahead) {}

  // Appends the next chunk's tokens to `chunk`; true when lexing has stopped with them.
  bool lex_chunk(Chunk& chunk) {
    chunk.reserve(chunk_size);
    return !reader.read(chunk, chunk_size) || chunk.size() < chunk_size;
  }

  // A chunk, and whether lexing stopped with it.
  struct Lexed {
    Chunk tokens;
    bool last = false;
  };
  // Lexes the chunks after the first on a thread of its own, at most `ahead_bound` of them waiting
  // to be read, reusing the chunks the reader releases. The lexer is the thread's until it hands
  // over the last chunk (or its failure): taking that hand-over is what makes the lexer's errors and
  // state readable by the reader afterwards.
  using Worker = HandOverThread<Lexed>;
  static constexpr std::size_t ahead_bound = 2;

  // Starts `worker` lexing the chunks after the first; false when no thread was to be had.
  bool lex_ahead(Worker& worker) {
    return worker.start([this, &chunks = worker.items()] {
      chunks.produce([&](Lexed& lexed) {
        lexed.last = lex_chunk(lexed.tokens);
        return !lexed.last;
      });
    });
  }

  using Step = decltype(&detail::rules_step);
  Unit no_state;
  LexContext c;
  Step rules = &detail::rules_step;
  StageReader<LexContext, Step, decltype(&detail::direct_step)> reader;
  bool ahead;
  std::unique_ptr<Worker> worker;  // last: stopped and joined before the lexer goes
};

std::expected<TokenStream, Diagnostic> TokenStream::open(std::string_view source, bool ahead) {
  if (auto error = detail::too_large(source)) return std::unexpected(std::move(*error));
  TokenStream stream;
  stream.lexer_ = std::make_unique<Lexer>(source, ahead);
  return stream;
}

TokenStream::TokenStream() = default;
TokenStream::TokenStream(TokenStream&&) noexcept = default;
TokenStream& TokenStream::operator=(TokenStream&&) noexcept = default;
TokenStream::~TokenStream() = default;

// The first chunk is lexed here: a text that fits in it (most do) never starts a thread.
std::vector<SpannedToken> TokenStream::next_chunk() {
  Lexer& lexer = *lexer_;
  if (lexer.worker) {
    // A failure of the lexer is thrown here, where the reader would have met it, after the chunks
    // before it; the stream never reads past the last chunk, so the worker has one to give.
    std::optional<Lexer::Lexed> lexed = lexer.worker->items().take();
    if (!lexed) throw std::logic_error("token stream read past the end of lexing");
    stopped_ = lexed->last;
    return std::move(lexed->tokens);
  }
  Chunk chunk = reused(spare_);
  stopped_ = lexer.lex_chunk(chunk);
  if (!stopped_ && lexer.ahead) {
    auto worker = std::make_unique<Lexer::Worker>(Lexer::ahead_bound);
    if (lexer.lex_ahead(*worker)) {
      for (Chunk& spare : std::exchange(spare_, {})) worker->items().give_back({std::move(spare)});
      lexer.worker = std::move(worker);
    } else {
      lexer.ahead = false;  // no thread to be had: the reader lexes as it reads
    }
  }
  return chunk;
}

void TokenStream::recycle(std::vector<SpannedToken> chunk) {
  chunk.clear();
  if (lexer_->worker) {
    lexer_->worker->items().give_back({std::move(chunk)});
  } else {
    spare_.push_back(std::move(chunk));
  }
}

bool TokenStream::read_to(std::size_t pos) {
  while (pos >= lexed_ && !stopped_) {
    chunks_.push_back(next_chunk());
    lexed_ += chunks_.back().size();
  }
  return pos < lexed_;
}

void TokenStream::release_before(std::size_t pos) {
  for (std::size_t i = released_; i < chunks_.size() && (i + 1) * chunk_size <= pos; ++i) {
    recycle(std::move(chunks_[i]));
    released_ = i + 1;
  }
}

std::vector<Diagnostic> TokenStream::finish() {
  while (!stopped_) recycle(next_chunk());
  lexer_->worker.reset();
  return lexer_->reader.finish();
}

void TokenInput::write_found(fmt::memory_buffer& out, std::size_t pos) const { write_item(out, &at(pos)); }

void TokenInput::write_item(fmt::memory_buffer& out, const Item& item) {
  out.push_back('\'');
  write_text(fmt::appender(out), *item);
  out.push_back('\'');
}

}  // namespace zodorov::parser
