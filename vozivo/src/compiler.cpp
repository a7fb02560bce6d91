#include "vozivo/src/compiler.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "zodorov/src/modules/function_encoding.hpp"
#include "zodorov/src/modules/instructions/walk.hpp"
#include "zodorov/src/modules/parser/parser.hpp"
#include "zodorov/src/types/checker.hpp"
#include "zodorov/src/types/encoding.hpp"
#include "zodorov/src/utils/borsh.hpp"
#include "zodorov/src/utils/debug.hpp"
#include "zodorov/src/utils/hand_over.hpp"
#include "zodorov/src/utils/in_order.hpp"
#include "zodorov/src/utils/threads.hpp"

namespace vozivo {
namespace {

constexpr std::string_view kModule = "vozivo::compiler";
constexpr int kCompressionLevel = 3;

using zodorov::IoError;
using zodorov::IoResult;

IoError zstd_error(std::size_t code) { return IoError{IoError::Kind::Other, ZSTD_getErrorName(code)}; }

/// The one text for a body over the limit, whether writing or reading it.
IoError body_too_large(std::size_t max_body) {
  return IoError::invalid_data(fmt::format("Module storage body exceeds {} bytes", max_body));
}

/// Streams the body into a zstd frame appended to `out`. With `aside`, the compressor runs on a
/// second thread while the records are still being written: it takes the same chunks in the same
/// order as it would on this thread, so the frame is the same byte for byte. A body that fits one
/// chunk is compressed here all the same (a thread would cost more than it saves).
class ZstdWriter final : public zodorov::StreamWriter {
 public:
  ZstdWriter(std::vector<std::uint8_t>& out, std::size_t max_body, bool aside)
      // Records are handed on in the compressor's own block size, the piece it takes at once; to
      // the compressing thread two at a time, which halves the hand-overs and holds little.
      : StreamWriter(aside ? 2 * ZSTD_CStreamInSize() : ZSTD_CStreamInSize()),
        out_(out),
        context_(ZSTD_createCCtx()),
        max_body_(max_body),
        aside_(aside) {
    if (context_ == nullptr) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, kCompressionLevel);
  }
  ~ZstdWriter() override {
    compressor_.stop();
    ZSTD_freeCCtx(context_);
  }

  /// Flushes what is buffered and ends the frame.
  [[nodiscard]] IoResult<void> finish() {
    if (!compressor_.started()) aside_ = false;  // the whole body is in the buffer
    ZV_TRY(flush());
    if (!compressor_.started()) return drive({}, ZSTD_e_end);
    compressor_.items().end();
    return compressed();
  }

 private:
  /// Chunks handed over and not yet compressed, at most: bounds what the pipeline holds.
  static constexpr std::size_t kQueueDepth = 4;

  [[nodiscard]] IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // Storage that no reader would accept is refused here rather than reported as compiled.
    if (bytes.size() > max_body_ - written_) return std::unexpected(body_too_large(max_body_));
    written_ += bytes.size();
    if (!aside_) return drive(bytes, ZSTD_e_continue);
    if (!compressor_.started() && !compressor_.start([this] { compress_handed_over(); })) {
      // No thread to be had, and nothing handed over yet: compress here, to the same frame.
      aside_ = false;
      return drive(bytes, ZSTD_e_continue);
    }
    if (!compressor_.items().put(
            [&](std::vector<std::uint8_t>& chunk) { chunk.assign(bytes.begin(), bytes.end()); }))
      return compressed();  // the compressor failed and left
    return {};
  }

  /// The second thread: compresses the chunks in the order they were handed over, then ends the
  /// frame. At a failure it cancels the hand-over, so that the writer stops handing over and
  /// learns of it.
  void compress_handed_over() {
    zodorov::HandOver<std::vector<std::uint8_t>>& chunks = compressor_.items();
    try {
      while (std::optional<std::vector<std::uint8_t>> chunk = chunks.take()) {
        compressed_ = drive(*chunk, ZSTD_e_continue);
        chunks.give_back(std::move(*chunk));
        if (!compressed_) break;
      }
      if (compressed_ && !chunks.cancelled()) compressed_ = drive({}, ZSTD_e_end);
    } catch (...) {
      thrown_ = std::current_exception();
    }
    chunks.cancel();
  }

  /// What the compressing thread made of the body, once it has ended.
  [[nodiscard]] IoResult<void> compressed() {
    compressor_.join();
    if (thrown_) std::rethrow_exception(thrown_);
    return compressed_;
  }

  [[nodiscard]] IoResult<void> drive(std::span<const std::uint8_t> bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    for (;;) {
      // Compressed into a scratch buffer and appended: growing `out_` by a whole output buffer each
      // time would zero it first, for the few kilobytes that a chunk compresses to.
      ZSTD_outBuffer output{scratch_.get(), ZSTD_CStreamOutSize(), 0};
      std::size_t remaining = ZSTD_compressStream2(context_, &output, &input, mode);
      // A quarter more at a time rather than double: the whole module is still held meanwhile.
      if (const std::size_t used = out_.size(); out_.capacity() - used < output.pos)
        out_.reserve(used + used / 4 + ZSTD_CStreamOutSize());
      out_.insert(out_.end(), scratch_.get(), scratch_.get() + output.pos);
      if (ZSTD_isError(remaining)) return std::unexpected(zstd_error(remaining));
      bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) return {};
    }
  }

  // While the compressing thread runs, it alone touches the frame: `out_`, `scratch_`, `context_`
  // and what it made of them, `compressed_` and `thrown_`, which the writer reads once it has joined.
  std::vector<std::uint8_t>& out_;
  std::unique_ptr<std::uint8_t[]> scratch_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(ZSTD_CStreamOutSize());
  ZSTD_CCtx* context_;
  std::size_t max_body_;
  std::size_t written_ = 0;
  bool aside_;
  IoResult<void> compressed_;  // the compressor's first failure
  std::exception_ptr thrown_;
  zodorov::HandOverThread<std::vector<std::uint8_t>> compressor_{kQueueDepth};  // the chunks handed over
};

constexpr int kMaxWindowLog = 23;
/// What decompressing may hold at most, charged to a load's budget up front: the largest window a
/// frame may ask for, the context and the buffers.
constexpr std::size_t kDecompressorBytes = (std::size_t{1} << kMaxWindowLog) + (std::size_t{1} << 20);

/// Pulls the decompressed body out of the frame that starts at `input`; bytes after the frame are
/// never read, and no more than `max_body` bytes of body are ever produced. With `ahead`, once a
/// body has proved large a second thread decompresses a few pieces ahead of the records being
/// read: it makes the very calls that this thread would make, in the same order and with buffers
/// of the same size, and the reader takes their results in order, failures included.
class ZstdReader final : public zodorov::PullReader {
 public:
  ZstdReader(std::span<const std::uint8_t> input, std::size_t max_body, bool ahead)
      : PullReader(ZSTD_DStreamOutSize()),
        input_{input.data(), input.size(), 0},
        context_(ZSTD_createDCtx()),
        max_body_(max_body),
        ahead_(ahead) {
    if (context_ == nullptr) throw std::bad_alloc();
    // Our writer's frames use windows of at most 2 MiB; a hostile frame may not make the
    // decompressor reserve more than 8 MiB.
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kMaxWindowLog);
  }
  ~ZstdReader() override {
    decompressor_.stop();
    ZSTD_freeDCtx(context_);
  }

 private:
  /// Pieces pulled here before decompressing ahead starts, and pieces decompressed ahead at most
  /// (their buffers are within what `kDecompressorBytes` allows beside the window).
  static constexpr std::size_t kPullsBeforeAhead = 8, kPiecesAhead = 2;

  struct Piece {
    std::vector<std::uint8_t> bytes;
    IoResult<std::size_t> got;
  };

  [[nodiscard]] IoResult<std::size_t> pull(std::span<std::uint8_t> into) override {
    if (!ahead_ || pulls_ < kPullsBeforeAhead) {
      ++pulls_;
      return pull_here(into);
    }
    if (!decompressor_.started()) {
      piece_size_ = into.size();
      if (!decompressor_.start([this] { pull_ahead(); })) {
        // No thread to be had: pull here, as a short body does.
        ahead_ = false;
        return pull_here(into);
      }
    }
    std::optional<Piece> piece = decompressor_.items().take();
    if (!piece) {
      // The decompressing thread stopped at the end or at a failure and everything it pulled has
      // been taken: from here on this thread pulls, exactly as it would have all along.
      decompressor_.join();
      ahead_ = false;
      return pull_here(into);
    }
    if (piece->got && *piece->got != 0) std::memcpy(into.data(), piece->bytes.data(), *piece->got);
    IoResult<std::size_t> got = std::move(piece->got);
    decompressor_.items().give_back(std::move(*piece));
    return got;
  }

  /// The second thread: pulls piece after piece until the body ends or fails.
  void pull_ahead() {
    decompressor_.items().produce([&](Piece& piece) {
      piece.bytes.resize(piece_size_);
      piece.got = pull_here(piece.bytes);
      return piece.got && *piece.got != 0;
    });
  }

  [[nodiscard]] IoResult<std::size_t> pull_here(std::span<std::uint8_t> into) {
    std::size_t room = std::min(into.size(), max_body_ - produced_);
    if (room == 0) {
      // The records want more than the limit allows. Only a body that really goes on is too large;
      // one that ends here is merely short, as any other truncated body.
      std::uint8_t probe;
      ZV_TRY_ASSIGN(std::size_t more, decompress({&probe, 1}));
      if (more != 0) return std::unexpected(body_too_large(max_body_));
      return std::size_t{0};
    }
    ZV_TRY_ASSIGN(std::size_t got, decompress(into.first(room)));
    produced_ += got;
    return got;
  }

  [[nodiscard]] IoResult<std::size_t> decompress(std::span<std::uint8_t> into) {
    while (!frame_done_) {
      ZSTD_outBuffer output{into.data(), into.size(), 0};
      std::size_t before = input_.pos;
      std::size_t hint = ZSTD_decompressStream(context_, &output, &input_);
      if (ZSTD_isError(hint)) return std::unexpected(zstd_error(hint));
      if (hint == 0) frame_done_ = true;
      if (output.pos > 0) return output.pos;
      // No progress and no input left: the frame is cut short.
      if (input_.pos == input_.size && input_.pos == before) return std::size_t{0};
    }
    return std::size_t{0};
  }

  ZSTD_inBuffer input_;
  ZSTD_DCtx* context_;
  std::size_t max_body_;
  std::size_t produced_ = 0;
  bool frame_done_ = false;
  bool ahead_;
  std::size_t pulls_ = 0;

  // While the decompressing thread runs, it alone pulls (`input_` to `frame_done_` are its own); the
  // reader pulls again once it has taken the last piece and joined.
  std::size_t piece_size_ = 0;
  zodorov::HandOverThread<Piece> decompressor_{kPiecesAhead};  // the pieces decompressed ahead
};

std::string version_text(const Version& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre.empty()) text += "-" + version.pre;
  return text;
}

/// The body; a storage that may be changed lets go of its functions' bodies as they are written.
template <class Storage>
[[nodiscard]] IoResult<void> write_body(zodorov::Writer& writer, Storage& storage) {
  ZV_TRY(zodorov::encode(writer, storage.sources));
  if constexpr (std::is_const_v<Storage>) {
    ZV_TRY(storage.module.serialize(writer));
  } else {
    ZV_TRY(storage.module.serialize_releasing(writer));
  }
  return zodorov::encode(writer, *storage.type_registry);
}

template <class Storage>
std::expected<std::vector<std::uint8_t>, ZvError> encode_storage(const InstanceContext& instance,
                                                                 Storage& storage, std::size_t max_body,
                                                                 std::size_t max_memory,
                                                                 bool compress_aside) {
  instance.logf(LogLevelEXT::Trace, kModule, "Serializing compiled module storage (module has {} functions)",
                storage.module.functions.size());
  std::vector<std::uint8_t> out(CompiledModuleStorage::magic.begin(), CompiledModuleStorage::magic.end());
  std::string requirement = fmt::format("{}", VersionReq::exact(instance.core_version()));
  out.insert(out.end(), requirement.begin(), requirement.end());
  out.push_back(0);
  ZstdWriter writer(out, max_body, compress_aside && std::thread::hardware_concurrency() > 1);
  // Storage that no load could hold is refused here rather than reported as compiled: the records
  // charge what reading them will, the decompressor first.
  writer.budget().set_limit(max_memory);
  IoResult<void> written = writer.budget().charge(kDecompressorBytes);
  if (written) written = write_body(writer, storage);
  if (written) written = writer.finish();
  if (!written) {
    std::string message = zodorov::text_of(written.error());
    instance.logf(LogLevelEXT::Error, kModule, "Failed to serialize compiled module storage header: {}",
                  message);
    return std::unexpected(
        ZvError::Unknown{"Failed to serialize compiled module storage header: " + message});
  }
  return out;
}

}  // namespace

namespace detail {

bool KnownTypes::contains(zodorov::Typeref ref) {
  if (!remember_) return registry_.get(ref).has_value();
  zodorov::Typeref& slot = slots_[std::hash<zodorov::Uuid>{}(ref.id) % slots_.size()];
  if (slot == ref) return true;
  if (!registry_.get(ref)) return false;
  slot = ref;
  return true;
}

namespace {

[[nodiscard]] std::string not_in_registry(zodorov::Typeref ref) {
  return fmt::format("type {} is not in the stored registry", ref);
}

/// Whether `ref` is neither a wildcard nor a type of the stored registry.
bool unknown(KnownTypes& known, zodorov::Typeref ref) { return !ref.is_wildcard() && !known.contains(ref); }

/// The checks of one function, stopping at its first offence.
[[nodiscard]] std::expected<void, std::string> check_function_types(const zodorov::Function& function,
                                                                    KnownTypes& known) {
  std::optional<zodorov::Typeref> missing;
  auto check = [&](zodorov::Typeref ref) {
    if (!missing && unknown(known, ref)) missing = ref;
  };
  auto check_operand = [&](const zodorov::Operand& operand) {
    if (const auto* undef = std::get_if<zodorov::Undef>(&operand)) check(undef->ty);
  };
  for (const auto& param : function.params) check(param.second);
  if (function.return_type) check(*function.return_type);
  for (const auto& [label, block] : function.body) {
    for (const auto& inst : block.instructions) {
      // One visit per instruction: the checks below run on the record itself.
      std::optional<zodorov::Name> untyped;
      std::visit(
          [&](const auto& record) {
            // Only an `invoke` can name a result without its type; the checks after loading rely
            // on every result having one.
            if (zodorov::destination(record) && !zodorov::destination_type(record)) {
              untyped = zodorov::destination(record);
              return;
            }
            zodorov::for_each_referenced_type(record, check);
            zodorov::for_each_operand(record, check_operand);
          },
          inst);
      if (untyped)
        return std::unexpected(fmt::format("an instruction of function {} defines {} without a type",
                                           function_display_name(function), *untyped));
    }
    zodorov::for_each_operand(block.terminator, check_operand);
  }
  if (missing) return std::unexpected(not_in_registry(*missing));
  return {};
}

}  // namespace

std::expected<void, std::string> check_module_types(const zodorov::Module& module,
                                                    const zodorov::TypeRegistry& registry, bool remember,
                                                    unsigned threads) {
  std::vector<const zodorov::Function*> functions;
  functions.reserve(module.functions.size());
  for (const auto& [uuid, function] : module.functions) functions.push_back(function.get());
  // The walk waits on memory more than it computes, so a large module is checked in runs of
  // contiguous functions on several threads; the offence reported is the first in module order
  // all the same.
  constexpr std::size_t kFunctionsPerRun = 256;
  threads = static_cast<unsigned>(
      std::clamp<std::size_t>(functions.size() / kFunctionsPerRun, 1, std::max(threads, 1u)));
  const std::size_t first = zodorov::first_stop_in_order(
      functions.size(), threads, kFunctionsPerRun, [&] { return KnownTypes(registry, remember); },
      [&](KnownTypes& known, std::size_t i) {
        return check_function_types(*functions[i], known).has_value();
      });
  KnownTypes known(registry, remember);
  // Its offence again, to report it: a function's check comes out the same on any thread.
  if (first < functions.size()) return check_function_types(*functions[first], known);
  for (const auto& [uuid, external] : module.external_functions) {
    for (zodorov::Typeref param : external.params)
      if (unknown(known, param)) return std::unexpected(not_in_registry(param));
    if (external.return_type && unknown(known, *external.return_type))
      return std::unexpected(not_in_registry(*external.return_type));
  }
  return {};
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, ZvError> CompiledModuleStorage::encode(
    const InstanceContext& instance, std::size_t max_body, std::size_t max_memory,
    bool compress_aside) const {
  return encode_storage(instance, *this, max_body, max_memory, compress_aside);
}

std::expected<std::vector<std::uint8_t>, ZvError> CompiledModuleStorage::encode_releasing(
    const InstanceContext& instance, std::size_t max_body, std::size_t max_memory) {
  return encode_storage(instance, *this, max_body, max_memory, true);
}

std::expected<CompiledModuleStorage, ZvError> CompiledModuleStorage::decode(
    const InstanceContext& instance, std::span<const std::uint8_t> bytes, std::size_t max_body,
    std::size_t max_memory, bool decompress_ahead) {
  instance.logf(LogLevelEXT::Trace, kModule, "Deserializing compiled module storage ({} bytes)",
                bytes.size());
  auto read = [&]() -> std::expected<CompiledModuleStorage, std::string> {
    if (bytes.size() < magic.size()) return std::unexpected("failed to fill whole buffer");
    if (!std::equal(magic.begin(), magic.end(), bytes.begin()))
      return std::unexpected("Invalid magic bytes in compiled module storage");
    auto rest = bytes.subspan(magic.size());
    auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (zero == rest.end()) return std::unexpected("failed to fill whole buffer");
    std::string_view text(reinterpret_cast<const char*>(rest.data()),
                          static_cast<std::size_t>(zero - rest.begin()));
    if (auto utf8 = zodorov::validate_utf8(text); !utf8)
      return std::unexpected("Invalid UTF-8 in version requirement: " + zodorov::text_of(utf8.error()));
    auto requirement = VersionReq::parse(text);
    if (!requirement) return std::unexpected("Invalid version requirement format: " + requirement.error());
    if (!requirement->matches(instance.core_version()))
      return std::unexpected(
          fmt::format("Incompatible compiled module storage version: required {}, found {}", *requirement,
                      version_text(instance.core_version())));
    ZstdReader reader(rest.subspan(static_cast<std::size_t>(zero - rest.begin()) + 1), max_body,
                      decompress_ahead && std::thread::hardware_concurrency() > 1);
    reader.budget().set_limit(max_memory);
    CompiledModuleStorage storage;
    auto body = [&]() -> IoResult<void> {
      ZV_TRY(reader.budget().charge(kDecompressorBytes));
      ZV_TRY_ASSIGN(storage.sources, zodorov::decode<std::vector<std::string>>(reader));
      ZV_TRY_ASSIGN(storage.module, zodorov::Module::deserialize_reader(reader));
      ZV_TRY_ASSIGN(storage.type_registry, zodorov::decode<std::unique_ptr<zodorov::TypeRegistry>>(reader));
      return {};
    }();
    if (!body) return std::unexpected(zodorov::text_of(body.error()));
    if (auto types =
            detail::check_module_types(storage.module, *storage.type_registry, true, zodorov::pass_threads());
        !types)
      return std::unexpected(types.error());
    return storage;
  }();
  if (!read) {
    instance.logf(LogLevelEXT::Error, kModule, "Failed to read compiled module storage header: {}",
                  read.error());
    return std::unexpected(
        ZvError::Unknown{"Failed to read compiled module storage header: " + read.error()});
  }
  return std::move(*read);
}

std::expected<std::vector<std::uint8_t>, ZvError> compile_sources(const InstanceContext& instance,
                                                                  ModuleCompileInfo info) {
  CompiledModuleStorage storage;
  storage.type_registry = std::make_unique<zodorov::TypeRegistry>();
  for (ModuleSourceInfo& source : info.sources) {
    std::string label = source.filename.value_or("<unnamed>");
    instance.logf(LogLevelEXT::Trace, kModule, "Compiling source \"{}\"", label);
    auto parsed =
        zodorov::parser::extend_module_from_string(storage.module, *storage.type_registry, source.text());
    if (!parsed) {
      instance.logf(LogLevelEXT::Error, kModule, "Failed to compile assembly source \"{}\": {}", label,
                    parsed.error());
      return std::unexpected(ZvError(std::move(parsed.error())));
    }
    if (source.filename) storage.sources.push_back(std::move(*source.filename));
    std::string().swap(source.data);
    source.lent_data.reset();
    source.lender.reset();
  }
  // Each source's parse ends by verifying the whole module as it then stands, so after the last
  // one the module is verified (and an empty one has nothing to verify): a second walk could not fail.
  instance.logf(LogLevelEXT::Trace, kModule, "Verifying compiled module");
  instance.logf(LogLevelEXT::Trace, kModule, "Type checking compiled module");
  const auto functions = function_list(storage.module);
  auto checked = zodorov::type_check_in_order(
      *storage.type_registry, functions,
      [&](std::size_t i) {
        instance.logf(LogLevelEXT::Trace, kModule, "Type checking function '{}'",
                      function_display_name(*functions[i]));
      },
      zodorov::pass_threads());
  if (!checked) {
    instance.logf(LogLevelEXT::Error, kModule, "Type check failed for function '{}': {}",
                  function_display_name(*functions[checked.error().index]), checked.error().error);
    return std::unexpected(ZvError(std::move(checked.error().error)));
  }
  auto bytes = storage.encode_releasing(instance);
  if (!bytes) return bytes;
  instance.logf(LogLevelEXT::Info, kModule, "Compiled successful, module has {} functions: {}",
                storage.module.functions.size(), zodorov::debug_list(function_display_names(storage.module)));
  instance.logf(LogLevelEXT::Info, kModule, "Produced {} bytes of compiled module storage", bytes->size());
  return bytes;
}

std::expected<ModuleKey, ZvError> load_module(const std::shared_ptr<InstanceContext>& instance,
                                              std::span<const std::uint8_t> bytes) {
  auto storage = CompiledModuleStorage::decode(*instance, bytes);
  if (!storage) return std::unexpected(std::move(storage.error()));
  instance->logf(LogLevelEXT::Trace, kModule, "Loaded compiled module with {} functions from {} bytes",
                 storage->module.functions.size(), bytes.size());
  instance->logf(LogLevelEXT::Trace, kModule, "Module originally compiled from: {}",
                 fmt::join(storage->sources, ", "));
  instance->logf(LogLevelEXT::Trace, kModule,
                 "Merging type registry ({} types) into instance's registry ({} types)",
                 storage->type_registry->len(), instance->type_registry().len());
  auto map = instance->type_registry().merge_with(*storage->type_registry);
  if (!map) {
    // Stored types whose members are missing or form a cycle can never be interned.
    std::string message = fmt::format(
        "Failed to read compiled module storage header: {} stored types refer to types "
        "that are not in the stored registry",
        map.error().entries.size());
    instance->logf(LogLevelEXT::Error, kModule, "{}", message);
    return std::unexpected(ZvError::Unknown{message});
  }
  storage->module.remap_types(*map);
  return InstanceContext::add_module(instance, std::move(storage->module));
}

}  // namespace vozivo
