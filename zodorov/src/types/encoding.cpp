#include "zodorov/src/types/encoding.hpp"

namespace zodorov {
namespace {

// The entry's node, and its node in the hash index that the registry builds from the entries (links,
// the hash, and a list holding one identifier inline).
IoResult<void> charge_entry(MemoryBudget& budget) {
  return budget.charge(tree_node_charge<TypeMap::value_type>() +
                       heap_block(7 * sizeof(void*) + sizeof(std::uint64_t) + sizeof(Typeref)));
}

}  // namespace

// The variant forms are generic; instantiating them here keeps them out of every caller.
IoResult<void> encode(Writer& writer, const PrimaryType& type) { return encode_variant(writer, type); }
IoResult<PrimaryType> decode(Reader& reader, As<PrimaryType>) { return decode_variant<PrimaryType>(reader); }
IoResult<void> encode(Writer& writer, const AnyType& type) { return encode_variant(writer, type); }
IoResult<AnyType> decode(Reader& reader, As<AnyType>) { return decode_variant<AnyType>(reader); }

IoResult<void> encode(Writer& writer, const TypeRegistry& registry) {
  IoResult<void> result;
  bool counted = false;
  registry.for_each([&](const Typeref& ref, const AnyType& type) {
    // The count is taken under the same hold as the entries (the lock is re-entrant on this thread).
    if (!counted) {
      counted = true;
      result = encode(writer, std::uint64_t{registry.len()});
    }
    if (result) result = encode(writer, ref);
    if (result) result = encode(writer, type);
    if (result) result = charge_entry(writer.budget());
  });
  if (!counted) return encode(writer, std::uint64_t{0});
  return result;
}

IoResult<std::unique_ptr<TypeRegistry>> decode(Reader& reader, As<std::unique_ptr<TypeRegistry>>) {
  // Every entry takes at least 18 bytes, so a hostile count ends with the input, not with memory.
  ZV_TRY_ASSIGN(std::uint64_t count, decode<std::uint64_t>(reader));
  TypeMap entries;
  for (std::uint64_t i = 0; i < count; ++i) {
    ZV_TRY_ASSIGN(Typeref ref, decode<Typeref>(reader));
    ZV_TRY_ASSIGN(AnyType type, decode<AnyType>(reader));
    auto at = entries.lower_bound(ref);
    if (at != entries.end() && at->first == ref) {
      at->second = std::move(type);
      continue;
    }
    ZV_TRY(charge_entry(reader.budget()));
    entries.emplace_hint(at, ref, std::move(type));
  }
  return TypeRegistry::from_entries(std::move(entries));
}

}  // namespace zodorov
