#include "vozivo/src/compiler.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "zodorov/src/modules/function_encoding.hpp"
#include "zodorov/src/modules/instructions/walk.hpp"
#include "zodorov/src/modules/parser/parser.hpp"
#include "zodorov/src/types/checker.hpp"
#include "zodorov/src/types/encoding.hpp"
#include "zodorov/src/utils/borsh.hpp"
#include "zodorov/src/utils/debug.hpp"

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

/// Streams the body into a zstd frame appended to `out`.
class ZstdWriter final : public zodorov::StreamWriter {
 public:
  ZstdWriter(std::vector<std::uint8_t>& out, std::size_t max_body)
      : out_(out), context_(ZSTD_createCCtx()), max_body_(max_body) {
    if (context_ == nullptr) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, kCompressionLevel);
  }
  ~ZstdWriter() override { ZSTD_freeCCtx(context_); }

  /// Flushes what is buffered and ends the frame.
  [[nodiscard]] IoResult<void> finish() {
    ZV_TRY(flush());
    return drive({}, ZSTD_e_end);
  }

 private:
  [[nodiscard]] IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // Storage that no reader would accept is refused here rather than reported as compiled.
    if (bytes.size() > max_body_ - written_) return std::unexpected(body_too_large(max_body_));
    written_ += bytes.size();
    return drive(bytes, ZSTD_e_continue);
  }

  [[nodiscard]] IoResult<void> drive(std::span<const std::uint8_t> bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    for (;;) {
      std::size_t used = out_.size();
      // A quarter more at a time rather than double: the whole module is still held meanwhile.
      if (out_.capacity() - used < ZSTD_CStreamOutSize())
        out_.reserve(used + used / 4 + ZSTD_CStreamOutSize());
      out_.resize(used + ZSTD_CStreamOutSize());
      ZSTD_outBuffer output{out_.data() + used, ZSTD_CStreamOutSize(), 0};
      std::size_t remaining = ZSTD_compressStream2(context_, &output, &input, mode);
      out_.resize(used + output.pos);
      if (ZSTD_isError(remaining)) return std::unexpected(zstd_error(remaining));
      bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) return {};
    }
  }

  std::vector<std::uint8_t>& out_;
  ZSTD_CCtx* context_;
  std::size_t max_body_;
  std::size_t written_ = 0;
};

constexpr int kMaxWindowLog = 23;
/// What decompressing may hold at most, charged to a load's budget up front: the largest window a
/// frame may ask for, the context and the buffers.
constexpr std::size_t kDecompressorBytes = (std::size_t{1} << kMaxWindowLog) + (std::size_t{1} << 20);

/// Pulls the decompressed body out of the frame that starts at `input`; bytes after the frame are
/// never read, and no more than `max_body` bytes of body are ever produced.
class ZstdReader final : public zodorov::PullReader {
 public:
  ZstdReader(std::span<const std::uint8_t> input, std::size_t max_body)
      : PullReader(ZSTD_DStreamOutSize()),
        input_{input.data(), input.size(), 0},
        context_(ZSTD_createDCtx()),
        max_body_(max_body) {
    if (context_ == nullptr) throw std::bad_alloc();
    // Our writer's frames use windows of at most 2 MiB; a hostile frame may not make the
    // decompressor reserve more than 8 MiB.
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kMaxWindowLog);
  }
  ~ZstdReader() override { ZSTD_freeDCtx(context_); }

 private:
  [[nodiscard]] IoResult<std::size_t> pull(std::span<std::uint8_t> into) override {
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
                                                                 Storage& storage, std::size_t max_body) {
  instance.logf(LogLevelEXT::Trace, kModule, "Serializing compiled module storage (module has {} functions)",
                storage.module.functions.size());
  std::vector<std::uint8_t> out(CompiledModuleStorage::magic.begin(), CompiledModuleStorage::magic.end());
  std::string requirement = fmt::format("{}", VersionReq::exact(instance.core_version()));
  out.insert(out.end(), requirement.begin(), requirement.end());
  out.push_back(0);
  ZstdWriter writer(out, max_body);
  IoResult<void> written = write_body(writer, storage);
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

/// Every type identifier that the module names is a type of its registry or a wildcard: stored
/// bytes from elsewhere are checked before anything relies on it.
[[nodiscard]] std::expected<void, std::string> check_module_types(const zodorov::Module& module,
                                                                  const zodorov::TypeRegistry& registry) {
  std::optional<zodorov::Typeref> missing;
  auto check = [&](zodorov::Typeref ref) {
    if (!missing && !ref.is_wildcard() && !registry.get(ref)) missing = ref;
  };
  auto check_operand = [&](const zodorov::Operand& operand) {
    if (const auto* undef = std::get_if<zodorov::Undef>(&operand)) check(undef->ty);
  };
  for (const auto& [uuid, function] : module.functions) {
    for (const auto& param : function->params) check(param.second);
    if (function->return_type) check(*function->return_type);
    for (const auto& [label, block] : function->body) {
      for (const auto& inst : block.instructions) {
        // Only an `invoke` can name a result without its type; the checks after loading rely on
        // every result having one.
        if (zodorov::destination(inst) && !zodorov::destination_type(inst))
          return std::unexpected(fmt::format("an instruction of function {} defines {} without a type",
                                             function_display_name(*function), *zodorov::destination(inst)));
        zodorov::for_each_referenced_type(inst, check);
        zodorov::for_each_operand(inst, check_operand);
      }
      zodorov::for_each_operand(block.terminator, check_operand);
    }
    if (missing) return std::unexpected(fmt::format("type {} is not in the stored registry", *missing));
  }
  for (const auto& [uuid, external] : module.external_functions) {
    for (zodorov::Typeref param : external.params) check(param);
    if (external.return_type) check(*external.return_type);
    if (missing) return std::unexpected(fmt::format("type {} is not in the stored registry", *missing));
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ZvError> CompiledModuleStorage::encode(
    const InstanceContext& instance, std::size_t max_body) const {
  return encode_storage(instance, *this, max_body);
}

std::expected<std::vector<std::uint8_t>, ZvError> CompiledModuleStorage::encode_releasing(
    const InstanceContext& instance, std::size_t max_body) {
  return encode_storage(instance, *this, max_body);
}

std::expected<CompiledModuleStorage, ZvError> CompiledModuleStorage::decode(
    const InstanceContext& instance, std::span<const std::uint8_t> bytes, std::size_t max_body,
    std::size_t max_memory) {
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
    ZstdReader reader(rest.subspan(static_cast<std::size_t>(zero - rest.begin()) + 1), max_body);
    reader.set_memory_budget(max_memory);
    CompiledModuleStorage storage;
    auto body = [&]() -> IoResult<void> {
      ZV_TRY(reader.charge(kDecompressorBytes));
      ZV_TRY_ASSIGN(storage.sources, zodorov::decode<std::vector<std::string>>(reader));
      ZV_TRY_ASSIGN(storage.module, zodorov::Module::deserialize_reader(reader));
      ZV_TRY_ASSIGN(storage.type_registry, zodorov::decode<std::unique_ptr<zodorov::TypeRegistry>>(reader));
      return {};
    }();
    if (!body) return std::unexpected(zodorov::text_of(body.error()));
    if (auto types = check_module_types(storage.module, *storage.type_registry); !types)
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
      checking_threads());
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
