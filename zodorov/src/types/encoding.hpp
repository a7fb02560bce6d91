// The binary forms of types: every form starts with its variant tag, the registry's entries being
// `AnyType`s and vector elements `PrimaryBasicType`s. The tags are the alternatives' positions in
// types.hpp, pinned below so that reordering the C++ code cannot change stored bytes.
//
// A registry is a u64 entry count (the one count of the format wider than u32), then each entry in
// ascending identifier order: the 16 identifier bytes and the `AnyType`.
#pragma once

#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/types/types.hpp"
#include "zodorov/src/utils/borsh.hpp"

namespace zodorov {

template <>
inline constexpr std::size_t enum_size<VcSize::Kind> = 2;
static_assert(static_cast<int>(VcSize::Kind::Fixed) == 0 && static_cast<int>(VcSize::Kind::Scalable) == 1);

static_assert(variant_tag<PrimaryType, IType>() == 0 && variant_tag<PrimaryType, FType>() == 1 &&
              variant_tag<PrimaryType, ExtType>() == 2 && variant_tag<PrimaryType, PtrType>() == 3 &&
              variant_tag<PrimaryType, WildcardType>() == 4 && variant_tag<PrimaryType, VectorType>() == 5 &&
              variant_tag<PrimaryType, LabelType>() == 6 && std::variant_size_v<PrimaryType> == 7);
static_assert(variant_tag<PrimaryBasicType, IType>() == 0 && variant_tag<PrimaryBasicType, FType>() == 1 &&
              variant_tag<PrimaryBasicType, ExtType>() == 2 &&
              variant_tag<PrimaryBasicType, PtrType>() == 3 &&
              variant_tag<PrimaryBasicType, WildcardType>() == 4 &&
              std::variant_size_v<PrimaryBasicType> == 5);
static_assert(variant_tag<AnyType, PrimaryType>() == 0 && variant_tag<AnyType, ArrayType>() == 1 &&
              variant_tag<AnyType, StructType>() == 2 && std::variant_size_v<AnyType> == 3);
static_assert(keyword_count<FType> == 7);

[[nodiscard]] IoResult<void> encode(Writer& writer, const PrimaryType& type);
[[nodiscard]] IoResult<PrimaryType> decode(Reader& reader, As<PrimaryType>);
[[nodiscard]] IoResult<void> encode(Writer& writer, const AnyType& type);
[[nodiscard]] IoResult<AnyType> decode(Reader& reader, As<AnyType>);

/// Writes the registry's entries, holding its shared lock until the last byte is written so that
/// the count and the entries agree while other threads intern.
[[nodiscard]] IoResult<void> encode(Writer& writer, const TypeRegistry& registry);
/// Reads a registry: of an identifier stored twice, the type read last is kept. Nothing checks that
/// members name entries; merging does.
[[nodiscard]] IoResult<std::unique_ptr<TypeRegistry>> decode(Reader& reader,
                                                             As<std::unique_ptr<TypeRegistry>>);

}  // namespace zodorov
