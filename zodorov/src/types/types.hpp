// The type model of the IR. Every type is named by a `Typeref`, a 16-byte identifier issued by a
// `TypeRegistry` (registry.hpp), which stores each structurally distinct type once; aggregates name
// their members by identifier, so type equality everywhere else is identifier equality.
//
// Every variant list below is in storage order: `std::variant::index()` is the tag written by the
// binary encoding, so alternatives must never be reordered.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zodorov/src/utils/fields.hpp"
#include "zodorov/src/utils/keywords.hpp"
#include "zodorov/src/utils/text.hpp"
#include "zodorov/src/utils/unaligned.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov {

/// The identity of a type: a registry-issued version-6 UUID, or the encoded identifier of a wildcard.
struct Typeref {
  ZV_RECORD_FIELDS(Typeref,
                   (Uuid, id));

  friend constexpr bool operator==(const Typeref&, const Typeref&) = default;
  friend constexpr auto operator<=>(const Typeref&, const Typeref&) = default;

  /// The identifier of wildcard number `n`: ffffffff-ffff-8fff-bfff-ffffffff followed by n (LE).
  static constexpr Typeref wildcard(std::uint16_t n) {
    Typeref ref;
    for (int i = 0; i < 16; ++i) ref.id.bytes[i] = 0xFF;
    ref.id.bytes[6] = 0x8F;
    ref.id.bytes[8] = 0xBF;
    ref.id.bytes[14] = static_cast<std::uint8_t>(n & 0xFF);
    ref.id.bytes[15] = static_cast<std::uint8_t>(n >> 8);
    return ref;
  }
  /// The wildcard number when this identifier passes the wildcard test (bytes 8 and 13 unexamined).
  constexpr std::optional<std::uint16_t> wildcard_number() const {
    const auto& b = id.bytes;
    for (int i = 0; i < 6; ++i)
      if (b[i] != 0xFF) return std::nullopt;
    if ((b[6] >> 4) != 8 || b[7] != 0xFF) return std::nullopt;
    for (int i = 9; i <= 12; ++i)
      if (b[i] != 0xFF) return std::nullopt;
    return static_cast<std::uint16_t>(b[14] | b[15] << 8);
  }
  constexpr bool is_wildcard() const { return wildcard_number().has_value(); }
};

/// An integer type of `num_bits` bits. Byte-aligned, so an integer constant (its type and a 9-byte
/// value) packs into 13 bytes inside the operands of every instruction.
struct IType {
  ZV_RECORD_FIELDS(IType,
                   (Unaligned<std::uint32_t>, num_bits));
  friend constexpr bool operator==(const IType&, const IType&) = default;
};

// The seven floating-point kinds, one row each: enumerator, spelling (both the text form and the
// assembly keyword) and storage size in bytes. A row's position is the kind's stored value.
#define ZV_FTYPES(X)         \
  X(Fp16, "fp16", 2)         \
  X(Bf16, "bf16", 2)         \
  X(Fp32, "fp32", 4)         \
  X(Fp64, "fp64", 8)         \
  X(Fp128, "fp128", 16)      \
  X(X86Fp80, "x86_fp80", 10) \
  X(PPCFp128, "ppc_fp128", 16)

enum class FType : std::uint8_t { ZV_FTYPES(ZV_KEYWORD_ENUMERATOR_) };
template <>
inline constexpr std::array keyword_spellings<FType> = {ZV_FTYPES(ZV_KEYWORD_SPELLING_)};
static_assert(detail::distinct(keyword_spellings<FType>), "FType spellings repeat");

/// Storage size in bytes of a float kind.
constexpr std::uint32_t byte_size(FType kind) {
#define ZV_FTYPE_SIZE_(name, spelling, bytes) bytes,
  constexpr std::array<std::uint32_t, keyword_count<FType>> sizes = {ZV_FTYPES(ZV_FTYPE_SIZE_)};
#undef ZV_FTYPE_SIZE_
  return sizes[static_cast<std::size_t>(kind)];
}

/// An extension type: `id` names the extension type (it is not a Typeref and is never remapped).
struct ExtType {
  ZV_RECORD_FIELDS(ExtType,
                   (Uuid, id),
                   (std::vector<std::uint32_t>, params));
  friend bool operator==(const ExtType&, const ExtType&) = default;
};

/// The untyped pointer type.
struct PtrType {
  friend constexpr bool operator==(const PtrType&, const PtrType&) = default;
};
/// A wildcard (type variable of a meta-function); never registered.
struct WildcardType {
  ZV_RECORD_FIELDS(WildcardType,
                   (std::uint16_t, number));
  friend constexpr bool operator==(const WildcardType&, const WildcardType&) = default;
};
/// The type of block labels.
struct LabelType {
  friend constexpr bool operator==(const LabelType&, const LabelType&) = default;
};

/// The element of a vector: never an aggregate, a vector or a label.
using PrimaryBasicType = std::variant<IType, FType, ExtType, PtrType, WildcardType>;

/// A vector length: a fixed lane count, or a minimum lane count multiplied by a run-time scale.
struct VcSize {
  enum class Kind : std::uint8_t { Fixed, Scalable };
  ZV_RECORD_FIELDS(VcSize,
                   (Kind, kind),
                   (std::uint16_t, count));
  friend constexpr bool operator==(const VcSize&, const VcSize&) = default;
};

struct VectorType {
  ZV_RECORD_FIELDS(VectorType,
                   (PrimaryBasicType, element),
                   (VcSize, size));
  friend bool operator==(const VectorType&, const VectorType&) = default;
};

using PrimaryType = std::variant<IType, FType, ExtType, PtrType, WildcardType, VectorType, LabelType>;

struct ArrayType {
  ZV_RECORD_FIELDS(ArrayType,
                   (Typeref, element),
                   (std::uint16_t, count));
  friend constexpr bool operator==(const ArrayType&, const ArrayType&) = default;
};

struct StructType {
  ZV_RECORD_FIELDS(StructType,
                   (std::vector<Typeref>, elements),
                   (bool, packed));
  friend bool operator==(const StructType&, const StructType&) = default;
};

/// A registered type.
using AnyType = std::variant<PrimaryType, ArrayType, StructType>;

/// Text of a primary type that needs no registry: the wildcard letter or number; the others through
/// their `write_text`.
fmt::appender write_wildcard_name(fmt::appender out, std::uint16_t n);  // "A".."Z", then "_26", ...

}  // namespace zodorov

template <>
struct std::hash<zodorov::Typeref> {
  std::size_t operator()(const zodorov::Typeref& ref) const noexcept {
    return std::hash<zodorov::Uuid>{}(ref.id);
  }
};

// Text forms that need no registry (aggregates print through the registry, registry.hpp):
ZV_DECLARE_TEXT(Typeref);           // the UUID text
ZV_DECLARE_TEXT(IType);             // i32
ZV_DECLARE_TEXT(FType);             // its keyword
ZV_DECLARE_TEXT(ExtType);           // ext<uuid> or ext<uuid>(1, 2)
ZV_DECLARE_TEXT(VcSize);            // 4 or vscale 4
ZV_DECLARE_TEXT(PrimaryBasicType);  // the element forms, wildcards as A..Z / _26
ZV_DECLARE_TEXT(PrimaryType);       // ptr, label, <4 x i32>, <vscale 2 x fp32>, ...
