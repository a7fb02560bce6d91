// Every keyword enumeration of the IR: spellings in storage order, exact (case-sensitive) lookup.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "zodorov/src/modules/instructions/instruction.hpp"
#include "zodorov/src/modules/symbols.hpp"
#include "zodorov/src/modules/terminator.hpp"

namespace zodorov {
namespace {

// Joins the spellings in array order, one space between each and none at the ends, so
// `IntegerSignedness` yields "signed unsigned" and can be compared with one literal below.
template <class Enum>
std::string joined_spellings() {
  std::string text;
  for (auto spelling : keyword_spellings<Enum>) text += (text.empty() ? "" : " ") + std::string(spelling);
  return text;
}

template <class Enum>
class KeywordEnum : public ::testing::Test {};

// Pairs an enumeration with its expected spellings. `Spellings` is a pointer template argument, so
// each string below is a namespace-scope array with static storage rather than a literal.
template <class Enum, const char* Spellings>
struct Case {
  using type = Enum;
  static constexpr const char* spellings = Spellings;
};

// The spellings in value order: the position of each is its storage value, so this pins the format.
constexpr char policies[] = "wrap ssat usat strap utrap";
constexpr char signedness[] = "signed unsigned";
constexpr char icmp[] = "eq ne ugt uge ult ule sgt sge slt sle";
constexpr char shifts[] = "lsl lsr asr rol ror";
constexpr char fcmp[] = "oeq ogt oge olt ole one ueq ugt uge ult ule une ord";
constexpr char casts[] =
    "trunc zext sext fptrunc fpext fptoui fptosi uitofp sitofp ptrtoint inttoptr bitcast";
constexpr char orderings[] = "unordered monotonic acquire release acq_rel seq_cst";
constexpr char prob[] = "prb xpt var";
constexpr char stats[] = "icnt excnt term";
constexpr char termination[] = "blockexit funcexit reach";
constexpr char visibility[] = "default hidden protected";
constexpr char terminators[] = "branch jump ret trap";
// Adjacent literals are concatenated, so each piece that ends a line keeps its trailing space;
// without it "tailcc" and "swiftcc" would run together.
constexpr char cconvs[] =
    "cc fastcc coldcc ghccc hipecc anyregcc preservemostcc preserveallcc preservenonecc cxx_fast_tlscc "
    "tailcc "
    "swiftcc swifttailcc cfguard_checkcc";
constexpr char opcodes[] =
    "iadd isub imul idiv irem icmp isht ineg and or xor not implies equiv fadd fsub fmul fdiv frem fcmp fneg "
    "load "
    "store alloca getelementptr invoke phi select cast insertvalue extractvalue !assert !assume !isdef !prob "
    "!analysis !forall";

using Cases =
    ::testing::Types<Case<OverflowSignednessPolicy, policies>, Case<IntegerSignedness, signedness>,
                     Case<ICmpVariant, icmp>, Case<IShiftVariant, shifts>, Case<FCmpVariant, fcmp>,
                     Case<CastVariant, casts>, Case<MemoryOrdering, orderings>, Case<MetaProbVariant, prob>,
                     Case<AnalysisStatisticOp, stats>, Case<TerminationBehaviorOp, termination>,
                     Case<Visibility, visibility>, Case<ZvTerminatorOp, terminators>,
                     Case<CallingConventionKind, cconvs>, Case<ZoDorovOp, opcodes>>;
TYPED_TEST_SUITE(KeywordEnum, Cases);

// Each value is built from its index, which assumes the storage values run 0 to count-1 without
// gaps. Lookup must return that value for its exact spelling and reject any change of case or
// trailing space.
TYPED_TEST(KeywordEnum, SpellingsAreInStorageOrderAndRoundTrip) {
  using Enum = typename TypeParam::type;
  EXPECT_EQ(joined_spellings<Enum>(), TypeParam::spellings);
  for (std::size_t i = 0; i < keyword_count<Enum>; ++i) {
    const auto value = static_cast<Enum>(i);
    const std::string spelling(keyword(value));
    EXPECT_EQ(keyword_from_str<Enum>(spelling), value) << spelling;

    std::string upper = spelling, capitalised = spelling;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Skips a leading '!' so that a meta mnemonic changes a letter rather than the bang, e.g.
    // "!prob" becomes "!Prob".
    capitalised[spelling[0] == '!' ? 1 : 0] = upper[spelling[0] == '!' ? 1 : 0];
    EXPECT_EQ(keyword_from_str<Enum>(upper), std::nullopt) << upper;
    EXPECT_EQ(keyword_from_str<Enum>(capitalised), std::nullopt) << capitalised;
    EXPECT_EQ(keyword_from_str<Enum>(spelling + " "), std::nullopt);
  }
  // No enumeration accepts the empty string as a spelling.
  EXPECT_EQ(keyword_from_str<Enum>(""), std::nullopt);
}

// Mnemonics are not derived from record names: `IAnd` is spelled "and", meta mnemonics need their
// "!", and `Acq` needs the full "acquire".
TEST(KeywordEnum, LookupsThatLookAlike) {
  EXPECT_EQ(keyword_from_str<ZoDorovOp>("and"), ZoDorovOp::IAnd);
  EXPECT_EQ(keyword_from_str<ZoDorovOp>("iand"), std::nullopt);
  EXPECT_EQ(keyword_from_str<ZoDorovOp>("!forall"), ZoDorovOp::MetaForall);
  EXPECT_EQ(keyword_from_str<ZoDorovOp>("forall"), std::nullopt);
  EXPECT_EQ(keyword_from_str<MemoryOrdering>("acquire"), MemoryOrdering::Acq);
  EXPECT_EQ(keyword_from_str<MemoryOrdering>("acq"), std::nullopt);
  EXPECT_EQ(keyword_from_str<Visibility>("Hidden"), std::nullopt);
  EXPECT_EQ(keyword_from_str<Visibility>("hidden"), Visibility::Hidden);
  // "ugt" is a predicate of both comparisons, with different storage values.
  EXPECT_EQ(keyword_from_str<ICmpVariant>("ugt"), ICmpVariant::Ugt);
  EXPECT_EQ(keyword_from_str<FCmpVariant>("ugt"), FCmpVariant::Ugt);
  // The fcmp list puts ugt eighth (oeq 0 … ueq 6, ugt 7), while the icmp list puts it third (2).
  // The same text therefore maps to a different number in each enumeration.
  EXPECT_EQ(static_cast<int>(FCmpVariant::Ugt), 7);
}

// Each family is checked at its last opcode (13, 20, 24, 30). `is_meta` is checked on both sides
// of the boundary between Misc (30) and Meta (31).
TEST(KeywordEnum, OpcodeNamesAndFamilies) {
  EXPECT_EQ(opname(ZoDorovOp::MGetElementPtr), "getelementptr");
  EXPECT_EQ(record_name(ZoDorovOp::MGetElementPtr), "MGetElementPtr");
  EXPECT_EQ(family(ZoDorovOp::IEquiv), InstructionFamily::Int);
  EXPECT_EQ(family(ZoDorovOp::FNeg), InstructionFamily::Fp);
  EXPECT_EQ(family(ZoDorovOp::MGetElementPtr), InstructionFamily::Mem);
  EXPECT_EQ(family(ZoDorovOp::ExtractValue), InstructionFamily::Misc);
  EXPECT_TRUE(is_meta(ZoDorovOp::MetaAssert));
  EXPECT_FALSE(is_meta(ZoDorovOp::ExtractValue));
}

}  // namespace
}  // namespace zodorov
