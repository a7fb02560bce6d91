// The direct reading of definitions must be invisible: every text, well-formed or broken, parses to
// the same module, the same registry in the same order, the same log records and the same error as
// the rules alone give.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/parser/parse_ir.hpp"
#include "zodorov/src/modules/terminator.hpp"
#include "zodorov/src/types/registry_testing.hpp"
#include "zodorov/src/utils/log.hpp"

namespace zodorov {
namespace {

// Every form the direct reading knows, and some it leaves to the rules.
constexpr std::string_view seed = R"(define i64 f0(%a: i64, %b: i64, %p: ptr, %x: fp64) {
entry:
  %c0: i1 = icmp.slt %a, %b
  %n32: i32 = cast.trunc %b
  jump loop
loop:
  %i: i64 = phi [i64 0, entry], [%inext, loop]
  %acc: i64 = phi [%a, entry], [%accnext, loop]
  %facc: fp64 = phi [%x, entry], [%faccnext, loop]
  %j: i64 = and %i, i64 7
  %v1: i64 = iadd.wrap %a, %i
  %v2: i1 = fcmp.olt %x, %facc
  %v6: i64 = load %p, align 8
  %v7: fp64 = fdiv %x, fp64 25.125
  %v8: i64 = idiv.signed %v6, i64 -98
  %v16: fp64 = cast.sitofp %v8
  %v21: ptr = getelementptr {i64, fp64, [8 x i64]}, %p, i64 0, i32 2, %j
  %v18: ptr = getelementptr [8 x i64], %p, i64 0, %j
  store %v21, %v8, align 8
  %v25: i64 = select %c0, %v8, %acc
  %v26: i64 = invoke ptr f1, %v25, %acc, %p, %v7
  %accnext: i64 = iadd.wrap %acc, %v26
  %faccnext: fp64 = fadd %facc, %v16
  %inext: i64 = iadd.wrap %i, i64 1
  %done: i1 = icmp.sge %inext, %b
  branch %done, exit, loop
exit:
  %whole: i64 = cast.fptosi %faccnext
  %r: i64 = select %c0, %accnext, %whole
  ret %r
}

define i64 hidden fastcc f1(%a: i64, %b: i64, %p: ptr, %x: fp64) { entry: %v: i64 = iadd.wrap %a, %b
ret %v }
define <4 x i32> f2(%v: <4 x i32>, %s: packed {i8, [2 x i16]}) {
entry:
  %u: <4 x i32> = select i1 1, %v, <4 x i32> undef
  %w: {i8, ptr} = insertvalue {i8, ptr} undef, i8 3, i32 0
  %q: ptr = getelementptr <vscale 2 x i64>, ptr undef, i64 1
  store ptr undef, ptr f0, align 4, volatile
  ret %u
}
define void f3() {
entry: trap
next:
  ret void
}
define i64 !f4(%a: i64) {
entry:
  ret i64 5
}
)";

// Tokens the mutations put in: wrong types, bad numerals and counts, stray punctuation.
constexpr std::string_view stray[] = {"i0",
                                      "i65",
                                      "fp32",
                                      "0x",
                                      "99999999999999999999",
                                      "1.5",
                                      "-0",
                                      "[70000 x i8]",
                                      "<0 x i32>",
                                      "%a",
                                      "%zz",
                                      "entry",
                                      "loop",
                                      "ptr",
                                      "external",
                                      "undef",
                                      "align",
                                      "volatile",
                                      "void",
                                      "hidden",
                                      "fastcc",
                                      ",",
                                      ":",
                                      "=",
                                      "[",
                                      "]",
                                      "{",
                                      "}",
                                      "(",
                                      ")",
                                      "<",
                                      ">",
                                      "\n",
                                      "ret",
                                      "jump",
                                      "branch",
                                      "trap",
                                      "iadd.wrap",
                                      "phi",
                                      "define",
                                      "packed",
                                      "x",
                                      "vscale",
                                      "align 0",
                                      "f9",
                                      "ptr f9",
                                      "ptr external f1",
                                      "!assert",
                                      "ptr f0"};

// The seed's tokens, with line breaks kept as their own.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> tokens;
  static const std::regex token(R"([%!]?[A-Za-z0-9_.+\-]+|"[^"]*"|\n|[^\s])");
  const std::string owned(text);
  for (auto it = std::sregex_iterator(owned.begin(), owned.end(), token); it != std::sregex_iterator(); ++it)
    tokens.push_back(it->str());
  return tokens;
}

std::string join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& t : tokens) text += t == "\n" ? t : t + " ";
  return text;
}

// A text of the seed's tokens with a few mutations: a token dropped, doubled, swapped with the
// next, replaced by a stray one, or the text cut short.
std::string mutated(const std::vector<std::string>& tokens, std::mt19937& rng) {
  std::vector<std::string> out = tokens;
  const int mutations = static_cast<int>(rng() % 3);
  for (int m = 0; m < mutations && !out.empty(); ++m) {
    const std::size_t i = rng() % out.size();
    switch (rng() % 6) {
      case 0:
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case 1:
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), out[i]);
        break;
      case 2:
        if (i + 1 < out.size()) std::swap(out[i], out[i + 1]);
        break;
      case 3:
        out[i] = std::string(stray[rng() % std::size(stray)]);
        break;
      case 4: {
        // A type for a type or a numeral for a numeral, where the rules look closest.
        static const std::regex type(R"(i[0-9]+|fp[0-9]+|ptr)"), numeral(R"(-?[0-9][0-9.]*)");
        constexpr std::string_view types[] = {"i1", "i8", "i16", "i32", "i64", "i65", "fp32", "fp64", "ptr"};
        constexpr std::string_view numerals[] = {"0", "1", "-1", "1.5", "65536", "4294967296", "0x10"};
        std::vector<std::size_t> typed, numbered;
        for (std::size_t k = 0; k < out.size(); ++k) {
          if (std::regex_match(out[k], type)) typed.push_back(k);
          if (std::regex_match(out[k], numeral)) numbered.push_back(k);
        }
        if (rng() % 2 == 0 && !typed.empty())
          out[typed[rng() % typed.size()]] = types[rng() % std::size(types)];
        else if (!numbered.empty())
          out[numbered[rng() % numbered.size()]] = numerals[rng() % std::size(numerals)];
        break;
      }
      default:
        out.resize(i);
    }
  }
  return join(out);
}

// Everything a parse leaves behind, with the identifiers of types and functions, which differ from
// parse to parse, named by what they stand for.
struct Outcome {
  std::string error;
  std::vector<std::string> types;
  std::vector<std::string> functions;
  std::vector<std::string> log;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "error: " << o.error << "\ntypes:";
  for (const auto& t : o.types) *os << " " << t;
  for (const auto& f : o.functions) *os << "\n" << f;
  for (const auto& l : o.log) *os << "\nlog: " << l;
}

std::string function_text(const Function& f, const TypeRegistry& registry) {
  fmt::memory_buffer out;
  fmt::format_to(fmt::appender(out), "{} meta={} vis={} returns={} cc=", *f.name, f.is_meta,
                 f.visibility ? static_cast<int>(*f.visibility) : -1,
                 f.return_type ? fmt::format("{}", registry.fmt(*f.return_type)) : "void");
  if (f.cconv) write_debug(fmt::appender(out), *f.cconv);
  for (const auto& [name, type] : f.params)
    fmt::format_to(fmt::appender(out), " %{}:{}", name.value, registry.fmt(type));
  for (const auto& [label, block] : f.body) {
    fmt::format_to(fmt::appender(out), "\n{}:", label.value);
    for (const ZoDorov& inst : block.instructions) {
      out.push_back(' ');
      write_debug(fmt::appender(out), inst);
    }
    fmt::format_to(fmt::appender(out), " | {}", zodorov::fmt(block.terminator, nullptr));
  }
  return fmt::to_string(out);
}

// A way to read a text into a module.
using Road = std::function<std::expected<void, Error>(Module&, TypeRegistry&, std::string_view)>;
const Road direct = parser::extend_module_from_string;
const Road by_rules = parser::detail::extend_module_from_string_by_rules;
Road in_parts(std::size_t parts) {
  return [parts](Module& module, TypeRegistry& registry, std::string_view text) {
    return parser::detail::extend_module_from_string_in_parts(module, registry, text, parts);
  };
}

Outcome outcome_of(std::string_view text, const Road& road) {
  Outcome o;
  ParsedIr ir;
  {
    auto previous = log::install([&](log::Level level, std::string_view target, std::string_view message) {
      o.log.push_back(fmt::format("{} {} {}", static_cast<int>(level), target, message));
    });
    const auto result = road(ir.module, *ir.registry, text);
    log::install(std::move(previous));
    if (!result) o.error = result.error().message();
  }
  std::map<std::string, std::string> names;
  std::size_t n = 0;
  // Types in identifier order, each with its clock sequence, which is stored and so must not depend
  // on how the text was read.
  ir.registry->for_each([&](const Typeref& ref, const AnyType&) {
    names[fmt::format("{}", ref)] = fmt::format("T{}", n++);
    o.types.push_back(fmt::format("{} #{}", ir.registry->fmt(ref), testing::clock_sequence(ref)));
  });
  for (const auto& [uuid, function] : ir.module.functions) {
    names[fmt::format("{}", uuid)] = "F:" + function->name.value_or("?");
    o.functions.push_back(function_text(*function, *ir.registry));
  }
  std::sort(o.functions.begin(), o.functions.end());
  // Identifiers as text, in whichever spelling the texts use.
  static const std::regex uuid(
      R"([0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{12})");
  std::map<std::string, std::string> plain;
  for (const auto& [key, value] : names) plain[std::regex_replace(key, std::regex("-"), "")] = value;
  const auto rename = [&](std::string& s) {
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), uuid); it != std::sregex_iterator(); ++it) {
      out.append(s, last, static_cast<std::size_t>(it->position()) - last);
      const std::string key = std::regex_replace(it->str(), std::regex("-"), "");
      const auto found = plain.find(std::string(key.begin(), key.end()));
      out += found != plain.end() ? found->second : "U";
      last = static_cast<std::size_t>(it->position() + it->length());
    }
    s = out + s.substr(last);
  };
  rename(o.error);
  for (auto& f : o.functions) rename(f);
  for (auto& l : o.log) rename(l);
  return o;
}

TEST(Grammar, DirectReadingAgreesWithTheRules) {
  const std::vector<std::string> tokens = split(seed);
  std::mt19937 rng(19);
  std::vector<std::string> texts{std::string(seed)};
  // Half the texts name every type of the seed first, so that the direct reading meets no new
  // type where the seed is intact.
  const std::string types =
      "define void types(%a: i64, %b: i1, %c: i32, %d: fp64, %e: ptr, %f: {i64, fp64, [8 x i64]}, "
      "%g: [8 x i64], %h: <4 x i32>, %i: packed {i8, [2 x i16]}, %j: {i8, ptr}, %k: <vscale 2 x i64>, "
      "%l: i8) { entry: ret void }\n";
  for (int i = 0; i < 8000; ++i) texts.push_back((i % 2 == 0 ? types : "") + mutated(tokens, rng));
  // Long texts are lexed a chunk at a time, their types staged until the whole text has lexed.
  std::string many;
  for (int f = 0; f < 3000; ++f)
    many += fmt::format(
        "define i32 g{}(%a: i32) {{\nentry:\n  %b: i32 = iadd.wrap %a, i32 {}\n  ret %b\n}}\n", f, f);
  for (int i = 0; i < 6; ++i) texts.push_back(many + mutated(tokens, rng) + (i % 2 == 0 ? "$" : ""));

  EXPECT_EQ(outcome_of(seed, direct).error, "");
  std::size_t failed = 0;
  for (const std::string& text : texts) {
    const Outcome read = outcome_of(text, direct);
    ASSERT_EQ(read, outcome_of(text, by_rules)) << text;
    failed += !read.error.empty();
  }
  // Both kinds of text are well represented.
  EXPECT_GT(failed, texts.size() / 4);
  EXPECT_LT(failed, texts.size() * 3 / 4);
}

// A text of at least `size` bytes whose functions name aggregates of aggregates, new ones all along.
std::string aggregates_text(std::size_t size) {
  std::string text;
  for (int f = 0; text.size() < size; ++f) {
    const std::string type =
        fmt::format("{{i{}, [{} x {{i{}, ptr}}]}}", f % 64 + 1, f / 64 % 8 + 1, f % 64 + 1);
    text += fmt::format("define {} h{}() {{\nentry:\n  ret {} undef\n}}\n", type, f, type);
  }
  return text;
}

// Reading a text in parts on threads must be invisible too. The texts here are cut at every
// definition, and some at places that only look like the start of one: inside a string literal, at a
// label named "define".
TEST(Grammar, ReadingInPartsAgreesWithReadingWhole) {
  const std::vector<std::string> tokens = split(seed);
  std::mt19937 rng(23);
  // Splices that put a line starting with "define" where no definition starts, and definitions that
  // name functions of other parts, one pending in several parts.
  constexpr std::string_view misleading[] = {
      "import \"a\ndefine b\"\n", "\"\ndefine ", "define:\n",
      "\ndefine void f7() { entry: store ptr undef, ptr f9, align 1\nret void }\n"};
  constexpr std::string_view definitions[] = {
      "\ndefine\tvoid f5() { entry: ret void }\n",
      "\ndefine void f6() { entry: %u: i64 = invoke ptr f1, i64 1, i64 2, ptr undef, fp64 0.5\nret void }\n",
      "\ndefine i32 f8(%a: {i16, [3 x i16]}) { entry: store ptr undef, ptr f1, align 1\nret i32 0 }\n",
  };
  // Before a definition, or at the end.
  const auto splice = [&](std::string& text, std::string_view piece) {
    const std::size_t at = text.find("\ndefine", rng() % (text.size() + 1));
    text.insert(at == std::string::npos ? text.size() : at + 1, piece);
  };
  std::vector<std::string> texts{std::string(seed)};
  for (int i = 0; i < 3000; ++i) {
    std::string text = mutated(tokens, rng);
    for (int s = static_cast<int>(rng() % 3); s > 0; --s)
      splice(text, definitions[rng() % std::size(definitions)]);
    if (i % 4 == 0) splice(text, misleading[rng() % std::size(misleading)]);
    texts.push_back(std::move(text));
  }
  std::size_t failed = 0;
  for (const std::string& text : texts) {
    const Outcome whole = outcome_of(text, in_parts(1));
    ASSERT_EQ(outcome_of(text, in_parts(64)), whole) << text;
    ASSERT_EQ(outcome_of(text, in_parts(2)), whole) << text;
    failed += !whole.error.empty();
  }
  EXPECT_GT(failed, texts.size() / 4);
  EXPECT_LT(failed, texts.size() * 3 / 4);

  // Long parts are lexed a chunk at a time; every function calls the first, which each part names
  // with a placeholder of its own.
  std::string many;
  for (int f = 0; f < 3000; ++f)
    many += fmt::format(
        "define i32 g{}(%a: i32) {{\nentry:\n  %b: i32 = iadd.wrap %a, i32 {}\n  %c: i32 = invoke ptr g0, "
        "%b\n"
        "  %d: [{} x i8] = insertvalue [{} x i8] undef, i8 1, i32 0\n  ret %c\n}}\n",
        f, f, f % 7 + 1, f % 7 + 1);
  for (int i = 0; i < 4; ++i) {
    const std::string text = many + (i % 2 == 0 ? mutated(tokens, rng) : std::string(seed));
    const Outcome whole = outcome_of(text, in_parts(1));
    EXPECT_EQ(outcome_of(text, in_parts(5)), whole) << i;
    EXPECT_EQ(outcome_of(text, direct), whole) << i;
  }

  // Just below and just over the length from which the public road reads a text in parts, each
  // with a cut where it must fall back to reading whole: the same types under the same clock
  // sequences, from 0.
  constexpr std::size_t threshold = std::size_t{512} << 10;
  for (const std::size_t size : {threshold - 1, threshold}) {
    for (const std::string_view tail : {std::string_view(), std::string_view("define:\n")}) {
      std::string text = aggregates_text(size - 400);
      text.append(size - text.size() - tail.size() - 1, ' ');
      text += '\n';
      text += tail;
      ASSERT_EQ(text.size(), size);
      const Outcome whole = outcome_of(text, in_parts(1));
      ASSERT_FALSE(whole.types.empty());
      EXPECT_EQ(whole.types.front(), "i1 #0");
      EXPECT_EQ(outcome_of(text, direct), whole) << size << tail;
      EXPECT_EQ(outcome_of(text, in_parts(8)), whole) << size << tail;
    }
  }
}

// A label written on two blocks fails the text alike on every road: the direct reading leaves it to
// the rules, and a part that records it sends the text back to be read whole.
TEST(Grammar, ALabelWrittenOnTwoBlocksFailsAlikeOnEveryRoad) {
  std::string text;
  for (int f = 0; f < 40; ++f) text += fmt::format("define void f{}() {{\nentry:\n  ret void\n}}\n", f);
  text +=
      "define i32 g(%c: i1) {\nentry:\n  branch %c, L, M\nL:\n  ret i32 1\nM:\n  ret i32 2\nL:\n  ret i32 "
      "3\n}\n";
  for (int f = 40; f < 80; ++f) text += fmt::format("define void f{}() {{\nentry:\n  ret void\n}}\n", f);
  const std::size_t second = text.rfind("L:");
  const Outcome whole = outcome_of(text, in_parts(1));
  EXPECT_EQ(whole.error,
            fmt::format("Parser errors occurred: [ParserError {{ file: None, start: {}, end: {}, "
                        "message: \"A basic block with label `L` already exists in the "
                        "function.\" }}]",
                        second, second + 1));
  for (const Road& road : {direct, by_rules, in_parts(4), in_parts(64)})
    EXPECT_EQ(outcome_of(text, road), whole);
}

// Identifiers carry the wall-clock time, which may step back; the registry takes the types of a
// text in the order the text names them whatever the clock does, members first.
TEST(Grammar, TypesAreRegisteredMembersFirstWhateverTheClockDoes) {
  const std::string text = aggregates_text(std::size_t{600} << 10);
  const auto types_of = [&](const Road& road) {
    ParsedIr ir;
    // Every line is formatted, the registry's "New type encountered" lines among them.
    auto previous = log::install([](log::Level, std::string_view, std::string_view) {});
    EXPECT_TRUE(road(ir.module, *ir.registry, text));
    log::install(std::move(previous));
    EXPECT_TRUE(testing::members_registered(*ir.registry));
    std::vector<std::string> types;
    ir.registry->for_each([&](const Typeref& ref, const AnyType&) {
      types.push_back(fmt::format("{} #{}", ir.registry->fmt(ref), testing::clock_sequence(ref)));
    });
    std::sort(types.begin(), types.end());
    return types;
  };
  const std::vector<std::string> expected = types_of(in_parts(1));
  testing::ClockSteppingBack clock;
  for (const Road& road : {in_parts(1), in_parts(5), direct, by_rules}) EXPECT_EQ(types_of(road), expected);
}

}  // namespace
}  // namespace zodorov
