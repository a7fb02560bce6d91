// The IR error: what verification, SSA renumbering, the type checker and the assembly parser return
// when they reject their input. The engine carries it unchanged, and its text reaches the Python
// caller as the exception message, so the kinds, their order (kinds are numbered from 0) and their
// messages are a contract.
//
// Each kind is a plain record nested in `Error` (`Error::UndefinedName{name}`); an `Error` holds one
// of them behind a single pointer, so results that can fail stay small and moving an error is a
// pointer move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zodorov/src/utils/fields.hpp"
#include "zodorov/src/utils/name.hpp"
#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/uuid.hpp"
#include "zodorov/src/utils/variant.hpp"

namespace zodorov {

/// One diagnostic of the assembly parser: byte offsets into the source, end exclusive.
struct ParserError {
  ZV_RECORD_FIELDS(ParserError,
                   (std::optional<std::string>, file),  // the parser itself never names a file
                   (std::uint64_t, start),
                   (std::uint64_t, end),
                   (std::string, message));
  friend bool operator==(const ParserError&, const ParserError&) = default;
};

// The kinds, in their numbering order, with their messages: the single table from which the kind
// enumeration, the kind names, the stored alternatives and the message lookup are derived. The
// placeholders are filled with the kind's fields in order (see `message_args` for the exceptions).
#define ZV_ERROR_KINDS(X)                                                                                    \
  X(DuplicateDefinition,                                                                                     \
    "Multiple operations with shared destination target violate SSA requirements. The name `{}` is defined " \
    "more than once within the same function.")                                                              \
  X(MissingEntryBlock,                                                                                       \
    "By convention, the entrypoint basic block of a function must have label `label_0`. No such basic "      \
    "block was found.")                                                                                      \
  X(UndefinedName,                                                                                           \
    "A operand refers to an undefined name: `{}`. This name was never defined in the module.")               \
  X(UndefinedInternalFunction,                                                                               \
    "An instruction of function `{}` refers to an internal function referenced by `{}` that is not defined " \
    "within the module.")                                                                                    \
  X(UndefinedExternalFunction,                                                                               \
    "An instruction of function `{}` refers to an external function referenced by `{}` that is not defined " \
    "within the module.")                                                                                    \
  X(UnsoundWildcardTypes,                                                                                    \
    "Unsound wildcard type usage in function `{}`: expected wildcard types `{}`, but found `{}`.")           \
  X(MetaOperand,                                                                                             \
    "Meta operands are only available internally for properties and attributes constructions. They SHOULD "  \
    "NOT appear in regular instructions.")                                                                   \
  X(MisplacedPhi,                                                                                            \
    "Phi instructions must be the first instructions in a basic block or follow other phi instructions. "    \
    "The "                                                                                                   \
    "basic block `{}` contains a phi instruction that is not the first instruction.")                        \
  X(UndefinedBlock, "The basic block `{}` referenced in function `{}` is not defined within the function.")  \
  X(MetaInstructionInRegularFunction,                                                                        \
    "Meta instructions are only available internally for properties and attributes constructions. They "     \
    "SHOULD NOT appear in regular instructions. Function `{}` contains a meta-instruction `{}`.")            \
  X(TooManyBlocks, "Function `{}` contains {} basic blocks, exceeding the maximum allowed of {}.")           \
  X(TooManyBlockInstructions,                                                                                \
    "Basic block `{}` in function `{}` contains {} instructions, exceeding the maximum allowed of {}.")      \
  X(TooManyInstructions, "Function `{}` contains {} instructions, exceeding the maximum allowed of {}.")     \
  X(TooManyParameters, "Function `{}` contains {} parameters, exceeding the maximum allowed of {}.")         \
  X(TooManyWildcardTypes, "Function `{}` contains {} wildcard types, exceeding the maximum allowed of {}.")  \
  X(DuplicateBlockLabel, "A basic block with label `{}` already exists in the function.")                    \
  X(FileNotAccessible, "The provided file `{}` does not exist or is not accessible: {}")                     \
  X(ParserErrors, "Parser errors occurred: {}")                                                              \
  X(DuplicateFunctionName, "A function with the name `{}` already exists in the module.")                    \
  X(UndefinedInternalFunctions,                                                                              \
    "The following internal functions were referenced but not defined within the module: {}")                \
  X(FunctionNameTaken, "A function with the name `{}` already exists in the module.")                        \
  X(UnresolvedFunction,                                                                                      \
    "The {} function `{}` was referenced but not defined within the module as either an internal or "        \
    "external function.")                                                                                    \
  X(TypeMismatch, "Type mismatch in instruction `{}`: expected type `{}`, but found type `{}`.")             \
  X(IndexOutOfBounds,                                                                                        \
    "The provided index `{}` is out of bounds for type `{}` with maximum index `{}` in instruction `{}`.")

/// The IR error. "Function" fields hold the function's label: its name, or its UUID text.
class Error {
 public:
  struct DuplicateDefinition {
    ZV_RECORD_FIELDS(DuplicateDefinition,
                     (Name, name));
  };
  struct MissingEntryBlock {};
  struct UndefinedName {
    ZV_RECORD_FIELDS(UndefinedName,
                     (Name, name));
  };
  struct UndefinedInternalFunction {
    ZV_RECORD_FIELDS(UndefinedInternalFunction,
                     (std::string, function),
                     (Uuid, target));
  };
  struct UndefinedExternalFunction {
    ZV_RECORD_FIELDS(UndefinedExternalFunction,
                     (std::string, function),
                     (Uuid, target));
  };
  struct UnsoundWildcardTypes {
    ZV_RECORD_FIELDS(UnsoundWildcardTypes,
                     (std::string, function),
                     (std::vector<std::string>, declared),
                     (std::vector<std::string>, used));
  };
  struct MetaOperand {};
  struct MisplacedPhi {
    ZV_RECORD_FIELDS(MisplacedPhi,
                     (Label, block));
  };
  struct UndefinedBlock {
    ZV_RECORD_FIELDS(UndefinedBlock,
                     (Label, block),
                     (std::string, function));
  };
  struct MetaInstructionInRegularFunction {
    ZV_RECORD_FIELDS(MetaInstructionInRegularFunction,
                     (std::string, function),
                     (std::string, instruction));  // the instruction's debug text
  };
  struct TooManyBlocks {
    ZV_RECORD_FIELDS(TooManyBlocks,
                     (std::string, function),
                     (std::uint64_t, count),
                     (std::uint64_t, maximum));
  };
  struct TooManyBlockInstructions {
    ZV_RECORD_FIELDS(TooManyBlockInstructions,
                     (Label, block),
                     (std::string, function),
                     (std::uint64_t, count),
                     (std::uint64_t, maximum));
  };
  struct TooManyInstructions {
    ZV_RECORD_FIELDS(TooManyInstructions,
                     (std::string, function),
                     (std::uint64_t, count),
                     (std::uint64_t, maximum));
  };
  struct TooManyParameters {
    ZV_RECORD_FIELDS(TooManyParameters,
                     (std::string, function),
                     (std::uint64_t, count),
                     (std::uint64_t, maximum));
  };
  struct TooManyWildcardTypes {
    ZV_RECORD_FIELDS(TooManyWildcardTypes,
                     (std::string, function),
                     (std::uint64_t, count),
                     (std::uint64_t, maximum));
  };
  struct DuplicateBlockLabel {
    ZV_RECORD_FIELDS(DuplicateBlockLabel,
                     (Label, label));
  };
  struct FileNotAccessible {
    ZV_RECORD_FIELDS(FileNotAccessible,
                     (std::string, path),
                     (std::string, io_error));  // the I/O error's own text
  };
  struct ParserErrors {
    ZV_RECORD_FIELDS(ParserErrors,
                     (std::vector<ParserError>, errors),
                     (std::vector<std::string>, tokens));  // the texts of all tokens of the source; not in the message
  };
  struct DuplicateFunctionName {
    ZV_RECORD_FIELDS(DuplicateFunctionName,
                     (std::string, name));
  };
  struct UndefinedInternalFunctions {
    ZV_RECORD_FIELDS(UndefinedInternalFunctions,
                     (std::vector<std::string>, names));
  };
  struct FunctionNameTaken {
    ZV_RECORD_FIELDS(FunctionNameTaken,
                     (std::string, name));
  };
  struct UnresolvedFunction {
    ZV_RECORD_FIELDS(UnresolvedFunction,
                     (bool, external),  // false: an internal reference
                     (std::string, name));  // external references may join several names with ", "
  };
  struct TypeMismatch {
    ZV_RECORD_FIELDS(TypeMismatch,
                     (std::string, instruction),
                     (std::string, expected),
                     (std::string, found));
  };
  struct IndexOutOfBounds {
    ZV_RECORD_FIELDS(IndexOutOfBounds,
                     (std::uint64_t, index),
                     (std::string, type),
                     (std::uint64_t, maximum),
                     (std::string, instruction));
  };

#define ZV_ERROR_ALTERNATIVE_(kind, message) , kind
  /// One alternative per kind, in kind order: the index is the kind's number.
  using Data = detail::VariantOfTail<void ZV_ERROR_KINDS(ZV_ERROR_ALTERNATIVE_)>;
#undef ZV_ERROR_ALTERNATIVE_

#define ZV_ERROR_ENUMERATOR_(kind, message) kind,
  enum class Kind : std::uint8_t { ZV_ERROR_KINDS(ZV_ERROR_ENUMERATOR_) };
#undef ZV_ERROR_ENUMERATOR_

  /// Any of the kinds above.
  template <class K>
  requires(!std::same_as<std::remove_cvref_t<K>, Error> && std::is_constructible_v<Data, K&&>) Error(K&& kind)
      : data_(std::make_unique<Data>(std::forward<K>(kind))) {}
  Error(const Error& other) : data_(std::make_unique<Data>(*other.data_)) {}
  Error(Error&&) noexcept = default;
  Error& operator=(const Error& other) { return *this = Error(other); }
  Error& operator=(Error&&) noexcept = default;
  ~Error() = default;

  /// The kind's number. Not to be called on a moved-from error.
  Kind kind() const { return static_cast<Kind>(data_->index()); }
  /// The kind's name, as in "TypeMismatch".
  std::string_view kind_name() const;
  /// The kind's record, or null when the error is of another kind.
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(data_.get());
  }
  const Data& data() const { return *data_; }
  /// The message (the text form).
  std::string message() const { return text_of(*this); }

 private:
  std::unique_ptr<Data> data_;
};

inline constexpr std::size_t kErrorKindCount = std::variant_size_v<Error::Data>;
static_assert(kErrorKindCount == 24);
static_assert(static_cast<int>(Error::Kind::IndexOutOfBounds) == 23);

/// The message of `kind` with its placeholders unfilled, for a diagnostic that tells of the kind's
/// fault in the words of the source ("A basic block with label `{}` ..." naming the label as written).
std::string_view message_template(Error::Kind kind);

/// The debug form of a diagnostic, as it appears inside "Parser errors occurred: [...]":
/// ParserError { file: None, start: 4, end: 9, message: "..." }
fmt::appender write_debug(fmt::appender out, const ParserError& error);

}  // namespace zodorov

ZV_DECLARE_TEXT(Error);        // the kind's message
ZV_DECLARE_TEXT(ParserError);  // its debug form
