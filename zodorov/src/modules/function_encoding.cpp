/*
 * Connects the module-level records to the generic encoders: terminators use the variant form, and
 * functions, external functions and modules use their field lists. Each record's serialize and
 * deserialize_reader members forward to these overloads. A module's function holder does extra
 * work: both directions charge the memory budget for one heap block before touching the function.
 * serialize_releasing writes the module's two fields by hand so that each function body can be
 * freed as soon as its bytes are out.
 */
#include "zodorov/src/modules/function_encoding.hpp"

#include <stdexcept>

namespace zodorov {
namespace {

// The function shares one block with the holder's counts (and their padding).
IoResult<void> charge_function(MemoryBudget& budget) {
  // Writing and reading charge the same size, so the budget sees one block per function in either
  // direction.
  return budget.charge(heap_block(sizeof(Function) + 4 * sizeof(void*)));
}

}  // namespace

// The generic forms, instantiated once here rather than in every caller.
IoResult<void> encode(Writer& writer, const ZvTerminator& terminator) {
  return encode_variant(writer, terminator);
}
IoResult<ZvTerminator> decode(Reader& reader, As<ZvTerminator>) {
  return decode_variant<ZvTerminator>(reader);
}

IoResult<void> encode(Writer& writer, const Function& function) { return encode_fields(writer, function); }
IoResult<Function> decode(Reader& reader, As<Function>) { return decode_fields<Function>(reader); }

IoResult<void> encode(Writer& writer, const std::shared_ptr<Function>& function) {
  // The throw comes before the budget is charged or any byte is written.
  if (!function) throw std::logic_error("a module holds an empty function");
  ZV_TRY(charge_function(writer.budget()));
  return encode(writer, *function);
}
IoResult<std::shared_ptr<Function>> decode(Reader& reader, As<std::shared_ptr<Function>>) {
  // Charged before allocating, so an exhausted budget fails without creating a holder.
  ZV_TRY(charge_function(reader.budget()));
  auto function = std::make_shared<Function>();
  // Decoding in place keeps the new holder the only reference to the function; on failure the
  // holder is dropped with its partial contents.
  ZV_TRY(decode_fields_into(reader, *function));
  return function;
}

IoResult<void> encode(Writer& writer, const ExternalFunction& function) {
  return encode_fields(writer, function);
}
IoResult<ExternalFunction> decode(Reader& reader, As<ExternalFunction>) {
  return decode_fields<ExternalFunction>(reader);
}

IoResult<void> encode(Writer& writer, const Module& module) { return encode_fields(writer, module); }
IoResult<Module> decode(Reader& reader, As<Module>) { return decode_fields<Module>(reader); }

IoResult<void> Function::serialize(Writer& writer) const { return encode(writer, *this); }
IoResult<Function> Function::deserialize_reader(Reader& reader) { return decode<Function>(reader); }
IoResult<void> ExternalFunction::serialize(Writer& writer) const { return encode(writer, *this); }
IoResult<ExternalFunction> ExternalFunction::deserialize_reader(Reader& reader) {
  return decode<ExternalFunction>(reader);
}
IoResult<void> Module::serialize(Writer& writer) const { return encode(writer, *this); }
IoResult<void> Module::serialize_releasing(Writer& writer) {
  // Adding a field to Module breaks the build here, because the hand-written order below must
  // change with it.
  static_assert(std::tuple_size_v<decltype(Module::fields())> == 2,
                "the functions, then the external functions");
  // The function map's form: its count, then each key and function in key order.
  ZV_TRY(encode_length(writer, functions.size()));
  auto next = functions.begin();
  ZV_TRY((charge_written_ordered<Rebuilt::Nodes, std::pair<Uuid, std::shared_ptr<Function>>,
                                 FunctionMap::value_type>(writer, functions, [&]() -> IoResult<void> {
    auto& [uuid, function] = *next++;
    // Entries before this one have already been written and emptied by the time this throws.
    if (function.use_count() != 1)
      throw std::logic_error("Module::serialize_releasing: function " + uuid.to_string() + " is shared");
    ZV_TRY(encode(writer, uuid));
    ZV_TRY(encode(writer, function));
    // Swapping with an empty body frees the storage at once; the function keeps its other fields
    // and stays in the map.
    FunctionBody().swap(function->body);
    return {};
  })));
  return encode(writer, external_functions);
}
IoResult<Module> Module::deserialize_reader(Reader& reader) { return decode<Module>(reader); }

}  // namespace zodorov
