/*
 * Pins down the engine error contract. For each kind it checks the number, the name and the full
 * message, through both message() and fmt formatting. It also checks that an IR error is wrapped
 * as the Ir kind and keeps its own message.
 */
#include "vozivo/src/utils/error.hpp"

#include <gtest/gtest.h>

namespace vozivo {
namespace {

TEST(ZvError, EachKindHasItsNumberAndMessage) {
  struct Case {
    ZvError error;
    int number;
    std::string_view name;
    std::string message;
  };
  // Ir, number 5, is absent from this table and is checked by the next test.
  const Case cases[] = {
      {ZvError::Io{std::make_error_code(std::errc::no_such_file_or_directory)}, 0, "Io",
       "I/O error: No such file or directory"},
      {ZvError::ManifestParse{"zavora.toml", "expected `=`"}, 1, "ManifestParse",
       "Failed to parse manifest file 'zavora.toml': expected `=`"},
      {ZvError::Unknown{"Failed to read compiled module storage header: "
                        "Invalid magic bytes in compiled module storage"},
       2, "Unknown",
       "An unknown error occurred: Failed to read compiled module storage header: "
       "Invalid magic bytes in compiled module storage"},
      {ZvError::PluginNotFound{"__ext_Zavora_Logger"}, 3, "PluginNotFound",
       "Plugin with name '__ext_Zavora_Logger' not found"},
      {ZvError::Utf8{"invalid utf-8 sequence of 1 bytes from index 2"}, 4, "Utf8",
       "UTF-8 conversion error: invalid utf-8 sequence of 1 bytes from index 2"},
      {ZvError::NotFound{"module", "ModuleKey(3v1)"}, 6, "NotFound",
       "Failed to find module with key 'ModuleKey(3v1)'"},
      {ZvError::Duplicated{"extension", "abc"}, 7, "Duplicated", "Duplicated extension with key 'abc'"},
  };
  for (const auto& c : cases) {
    // The number is the kind's position in ZV_ENGINE_ERROR_KINDS, so reordering the table breaks
    // these expectations.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.number) << c.message;
    EXPECT_EQ(c.error.kind_name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    // fmt::format and message() must give identical text, since both are expected to match the
    // same string.
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
  }
}

TEST(ZvError, CarriesAnIrErrorUnchangedWithNoPrefix) {
  zodorov::Error ir = zodorov::Error::DuplicateFunctionName{"main"};
  // The implicit conversion from zodorov::Error wraps the error in the Ir alternative.
  ZvError error = ir;
  EXPECT_EQ(error.kind(), ZvError::Kind::Ir);
  ASSERT_NE(error.get_if<ZvError::Ir>(), nullptr);
  EXPECT_EQ(error.get_if<ZvError::Ir>()->error.kind(), zodorov::Error::Kind::DuplicateFunctionName);
  // The Ir template is a bare "{}", so the text is exactly the IR error's own message, with no
  // prefix.
  EXPECT_EQ(error.message(), ir.message());
  EXPECT_EQ(error.message(), "A function with the name `main` already exists in the module.");
}

}  // namespace
}  // namespace vozivo
