// The binary forms of instructions and of what they hold: every instruction is its opcode as the tag
// byte and then its record's fields in declaration order, written and read from the records' field
// lists, so no record has a hand-written form. The forms here that are not plain field lists are the
// calling convention (a tag with a number only for `Numbered`), the instruction-flag set (read back
// with unknown bits dropped) and the inline sequences of indices and labels.
//
// Tags and enumeration bytes are positions in the tables of the record headers; the assertions below
// pin them to the stored format so that reordering C++ code cannot change stored bytes.
#pragma once

#include <boost/container/small_vector.hpp>

#include "zodorov/src/modules/encoding.hpp"
#include "zodorov/src/modules/instructions/instruction.hpp"
#include "zodorov/src/utils/borsh.hpp"

namespace zodorov {

// Inline sequences (index and label lists) have the list form of every other sequence.
template <class T, std::size_t N, class A, class O>
[[nodiscard]] IoResult<void> encode(Writer& writer, const boost::container::small_vector<T, N, A, O>& items) {
  return encode_sequence(writer, items);
}
template <class T, std::size_t N, class A, class O>
[[nodiscard]] IoResult<boost::container::small_vector<T, N, A, O>> decode(
    Reader& reader, As<boost::container::small_vector<T, N, A, O>>) {
  return decode_sequence<boost::container::small_vector<T, N, A, O>>(reader);
}
template <class T>
[[nodiscard]] IoResult<void> encode(Writer& writer, const CompactList<T>& items) {
  return encode_sequence(writer, items);
}
template <class T>
[[nodiscard]] IoResult<CompactList<T>> decode(Reader& reader, As<CompactList<T>>) {
  return decode_sequence<CompactList<T>>(reader);
}

/// One tag byte 0-14 in the order of `CallingConventionKind`; `Numbered` is followed by its u32.
[[nodiscard]] IoResult<void> encode(Writer& writer, const CallingConvention& cconv);
[[nodiscard]] IoResult<CallingConvention> decode(Reader& reader, As<CallingConvention>);

/// The bit set as a u32, written as held; reading keeps only the named bits.
[[nodiscard]] IoResult<void> encode(Writer& writer, InstructionFlags flags);
[[nodiscard]] IoResult<InstructionFlags> decode(Reader& reader, As<InstructionFlags>);

/// The opcode byte, then the record's fields.
[[nodiscard]] IoResult<void> encode(Writer& writer, const ZoDorov& inst);
[[nodiscard]] IoResult<ZoDorov> decode(Reader& reader, As<ZoDorov>);

// The stored ranges of the keyword enumerations: each byte is the value's position in its table.
static_assert(keyword_count<OverflowSignednessPolicy> == 5 && keyword_count<IntegerSignedness> == 2 &&
              keyword_count<ICmpVariant> == 10 && keyword_count<IShiftVariant> == 5 &&
              keyword_count<FCmpVariant> == 13 && keyword_count<CastVariant> == 12 &&
              keyword_count<MemoryOrdering> == 6 && keyword_count<MetaProbVariant> == 3);
static_assert(static_cast<int>(FCmpVariant::Ord) == 12 && static_cast<int>(CastVariant::Bitcast) == 11 &&
              static_cast<int>(MemoryOrdering::SeqCst) == 5 && static_cast<int>(IShiftVariant::Ror) == 4);
static_assert(static_cast<int>(MetaProbVariant::Probability) == 0 &&
              static_cast<int>(MetaProbVariant::ExpectedValue) == 1 &&
              static_cast<int>(MetaProbVariant::Variance) == 2);
static_assert(variant_tag<AnalysisStatistic, InstructionFlags>() == 0 &&
              variant_tag<AnalysisStatistic, ExecutionCount>() == 1 &&
              variant_tag<AnalysisStatistic, TerminationBehavior>() == 2);
static_assert(variant_tag<TerminationBehavior, BlockExit>() == 0 &&
              variant_tag<TerminationBehavior, FunctionExit>() == 1 &&
              variant_tag<TerminationBehavior, ReachAny>() == 2);
static_assert(static_cast<int>(CallingConventionKind::C) == 0 &&
              static_cast<int>(CallingConventionKind::CfguardCheckC) == 13 &&
              static_cast<int>(CallingConventionKind::Numbered) == 14);

}  // namespace zodorov
