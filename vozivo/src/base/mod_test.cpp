/*
 * Tests for engine instances and their modules. Four test extensions are registered under names
 * that `create_instance` looks up, and each extension writes every call it receives into the
 * global `journal`. The recorder extension installs `recording_sink` while it initialises, so
 * every record after that point lands in `journal.records`. Each fixture test starts from an empty
 * journal through `SetUp`. Tests then compare the events and records against the order that
 * `create`, `add_module` and the teardown promise. `InstanceTesting` reads private fields while
 * the teardown runs, and `source_line` reads the engine's source to check where records were
 * written.
 */
#include "vozivo/src/base/mod.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "vozivo/src/utils/build_info.hpp"
#include "zodorov/src/modules/ir_testing.hpp"

namespace vozivo {
namespace {

// What the test extensions below saw, in order, and the records their sink received.
struct Journal {
  // Entries such as "attach recorder", appended in call order by every `TestPlugin` method,
  // including its destructor.
  std::vector<std::string> events;
  // Only records delivered after the recorder's `initialize` installed `recording_sink` land here.
  // The default sink drops everything before that, and drops everything in any request without the
  // recorder.
  std::vector<LogMessageEXT> records;
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(record.message);
    return texts;
  }
};
// Global because a `LogSink` is a plain function pointer and cannot capture anything. Sinks and
// extensions can reach test state only through globals.
Journal journal;

// Keeps every record it receives, in delivery order.
void recording_sink(const InstanceContext&, LogMessageEXT record) {
  journal.records.push_back(std::move(record));
}

/// A configuration record for the test extensions.
class TestConfig final : public OpaqueObject {
 public:
  // `value` shows up in the configured extension's tag, e.g. "configured(first)", so tests can see
  // which record a factory call took.
  explicit TestConfig(std::string value) : value(std::move(value)) {}
  fmt::appender write_debug(fmt::appender out) const override { return fmt::format_to(out, "TestConfig"); }
  std::string value;
};

// A UUID that differs from the default only in its last byte. The ids 1, 5, 7 and 9 therefore
// order the instance's extension map as the tests expect.
zodorov::Uuid test_uuid(std::uint8_t last) {
  zodorov::Uuid uuid;
  uuid.bytes[15] = last;
  return uuid;
}

// Recorder installs the sink during `initialize`. FailsToInitialize returns an error from
// `initialize`. Plain does neither.
enum class Role { Recorder, Plain, FailsToInitialize };

/// A test extension that notes every call. The recorder installs `recording_sink`.
class TestPlugin final : public DynPluginEXT {
 public:
  // `tag_` names the extension in every journal event. `id_` becomes its UUID.
  TestPlugin(std::string tag, std::uint8_t id, Role role) : tag_(std::move(tag)), id_(id), role_(role) {}
  // A "destroy" entry lets tests see when the object is freed. It comes right after "teardown", or
  // alone for a duplicate that was replaced before it was ever attached.
  ~TestPlugin() override { journal.events.push_back("destroy " + tag_); }
  void attach_to(WeakInstance instance) override {
    instance_ = std::move(instance);
    // The instance is not live while extensions attach: the upgrade must find nothing.
    journal.events.push_back("attach " + tag_ + (instance_.upgrade() ? " (upgraded!)" : ""));
  }
  // Runs only after `create` has set the instance live, so the recorder's upgrade below finds the
  // instance.
  std::expected<void, ZvError> initialize() override {
    journal.events.push_back("initialize " + tag_);
    // The recorder has the lowest UUID (1), so it initialises first. Its sink therefore receives
    // the five announcements and any later teardown record.
    if (role_ == Role::Recorder) instance_.upgrade()->set_log_sink(recording_sink);
    if (role_ == Role::FailsToInitialize) return std::unexpected(ZvError::NotFound{"widget", tag_});
    return {};
  }
  // The instance's destructor calls this on every extension in its map, whether or not the
  // extension was initialised.
  void teardown() noexcept override { journal.events.push_back("teardown " + tag_); }
  // Must match the UUID given in the registration below, because `create` keys its map by this
  // value.
  zodorov::Uuid uuid() const override { return test_uuid(id_); }
  std::string_view name() const override { return "test"; }
  std::string_view description() const override { return "test extension"; }

 private:
  // Kept so that `initialize` can upgrade it once the instance is live.
  WeakInstance instance_;
  std::string tag_;
  std::uint8_t id_;
  Role role_;
};

using FactoryResult = std::expected<std::unique_ptr<DynPluginEXT>, ZvError>;

// UUIDs, not registration or request order, decide the order of initialisation and teardown:
// recorder 1 < configured 5 < failing 9.
const PluginRegistry::Registration recorder_record{PluginRecord{
    "test.recorder", "records",
    [](OpaqueList&) -> FactoryResult { return std::make_unique<TestPlugin>("recorder", 1, Role::Recorder); },
    test_uuid(1)}};
// Each factory call takes the next `TestConfig` left in the request's records. When none is left,
// the tag reads "configured(none)".
const PluginRegistry::Registration configured_record{
    PluginRecord{"test.configured", "takes a TestConfig",
                 [](OpaqueList& ext) -> FactoryResult {
                   auto config = ext.take_ext<TestConfig>();
                   return std::make_unique<TestPlugin>(
                       "configured(" + (config ? config->value : "none") + ")", 5, Role::Plain);
                 },
                 test_uuid(5)}};
// Its factory succeeds. The failure comes only from `initialize`, after every extension has been
// attached.
const PluginRegistry::Registration failing_record{PluginRecord{"test.failing", "fails to initialise",
                                                               [](OpaqueList&) -> FactoryResult {
                                                                 return std::make_unique<TestPlugin>(
                                                                     "failing", 9, Role::FailsToInitialize);
                                                               },
                                                               test_uuid(9)}};
// Its factory fails. `create` returns that error unchanged, and the message "Duplicated widget
// with key 'w'" is checked below.
const PluginRegistry::Registration refusing_record{
    PluginRecord{"test.refusing", "its factory fails",
                 [](OpaqueList&) -> FactoryResult {
                   return std::unexpected(ZvError::Duplicated{"widget", "w"});
                 },
                 test_uuid(7)}};

// The node id is the largest `uint32_t`, so the module UUIDs' node bytes are ff ff ff ff 00 00.
// 65535 is the largest `uint16_t` version part.
InstanceCreateInfo request(std::vector<std::string> extensions) {
  InstanceCreateInfo info;
  // The quotes in the engine name show that the Info record prints names as given, without
  // escaping.
  info.application_info = {{1, 2, 3}, "App", {65535, 0, 7}, "Engine \"X\""};
  info.enabled_extensions = std::move(extensions);
  info.node_id = 4294967295u;
  return info;
}

class Instance : public ::testing::Test {
 protected:
  // Clears the global journal left behind by the previous test.
  void SetUp() override { journal = {}; }
};

// The text of line `line` of an engine source file.
std::string source_line(const std::string& file, std::uint32_t line) {
  // Reads the engine source from `ZV_SOURCE_DIR`. A missing file yields no line, and the caller's
  // search then fails.
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/" + file);
  std::string text;
  // The loop has an empty body: its condition reads lines one after another, so after `line` reads
  // `text` holds line number `line`, counting from 1.
  for (std::uint32_t i = 0; i < line && std::getline(in, text); ++i) {
  }
  return text;
}

// The recorder is requested twice. Both entries map to one UUID, so one extension remains, but the
// announcement lists the request as given.
TEST_F(Instance, AnnouncesItselfInFiveRecords) {
  auto instance = create_instance(request({"test.recorder", "test.recorder"}));
  ASSERT_TRUE(instance) << instance.error().message();
  const BuildInfo& build = retrieve_build_info();
  const auto& vcs = build.version_control;
  // The address is checked to be hex with a 0x prefix, so that the first expected message can be
  // built from it.
  std::string address = fmt::format("{}", fmt::ptr(instance->get()));
  ASSERT_TRUE(std::regex_match(address, std::regex("0x[0-9a-f]+")));
  const std::pair<LogLevelEXT, std::string> expected[] = {
      {LogLevelEXT::Trace, "Instance created successfully at " + address},
      {LogLevelEXT::Info,
       "Application 'App' v1.2.3 using engine 'Engine \"X\"' v65535.0.7 (node ID: 4294967295)"},
      // one extension under its UUID, but the request's list as given
      {LogLevelEXT::Info, R"(Loaded 1 extensions: ["test.recorder", "test.recorder"])"},
      {LogLevelEXT::Info,
       fmt::format(R"(vozivo version: v0.1.2 (features: ["default", "ext_all", "ext_zvlog", )"
                   R"("pyo3"]) -- {} {})",
                   build.target.triple, build.profile)},
      {LogLevelEXT::Info,
       fmt::format("built from commit {}..{} on branch '{}'", vcs ? vcs->commit_short_id : "00000000",
                   vcs && vcs->dirty ? " (dirty)" : "", vcs && vcs->branch ? *vcs->branch : "<unnamed>")},
  };
  // Exactly five records: the recorder's sink sees nothing earlier, and nothing else is logged
  // before `create` returns.
  ASSERT_EQ(journal.records.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const LogMessageEXT& record = journal.records[i];
    EXPECT_EQ(record.level, expected[i].first);
    EXPECT_EQ(record.message, expected[i].second);
    EXPECT_EQ(record.module, "vozivo::base");
    EXPECT_EQ(record.file, "vozivo/src/base/mod.cpp");
    ASSERT_TRUE(record.line);
    // The line is that of the writing statement: its format string is there.
    std::string template_start = expected[i].second.substr(0, 6);
    EXPECT_NE(source_line(*record.file, *record.line).find(template_start), std::string::npos)
        << "line " << *record.line << " does not write \"" << template_start << "\"";
    EXPECT_FALSE(record.thread_name);
  }
  // Pins the version that the expected "vozivo version: v0.1.2" text relies on.
  EXPECT_EQ(build.package.version, (Version{0, 1, 2, {}, {}}));
  EXPECT_FALSE(build.target.triple.empty());
  EXPECT_EQ(build.package.available_features.size(), 5u);
}

// The request lists the configured extension first, but the recorder's lower UUID makes it the
// first to be attached and initialised.
TEST_F(Instance, ExtensionsAreAttachedInitialisedAndTornDownByUuid) {
  {
    auto instance = create_instance(request({"test.configured", "test.recorder"}));
    ASSERT_TRUE(instance);
    EXPECT_EQ((*instance)->plugins().size(), 2u);
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"attach recorder", "attach configured(none)", "initialize recorder",
                                        "initialize configured(none)"}));
    // Cleared so that, once the scope ends, the journal holds only what the teardown produced.
    journal.events.clear();
    journal.records.clear();
  }
  // The teardown record is the last one the sink sees, naming the instance's address.
  ASSERT_EQ(journal.records.size(), 1u);
  EXPECT_EQ(journal.records[0].level, LogLevelEXT::Trace);
  EXPECT_TRUE(std::regex_match(journal.records[0].message,
                               std::regex("Tearing down InstanceContext at 0x[0-9a-f]+")));
  // The teardown goes from the highest UUID down, configured (5) before recorder (1). Each
  // extension is destroyed at the end of its own loop step, before the next teardown.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"teardown configured(none)", "destroy configured(none)",
                                                      "teardown recorder", "destroy recorder"}));
}

// A reference taken after `create` finds the instance, and finds nothing once the last strong
// reference is gone.
TEST_F(Instance, ExtensionReferencesFindTheInstanceOnlyWhileItIsLive) {
  WeakInstance reference;
  {
    auto instance = create_instance(request({"test.recorder"}));
    ASSERT_TRUE(instance);
    // Attaching found nothing (the journal shows no upgrade); once created the instance is live.
    EXPECT_EQ(journal.events[0], "attach recorder");
    reference = WeakInstance(*instance);
    EXPECT_EQ(reference.upgrade(), *instance);
  }
  EXPECT_EQ(reference.upgrade(), nullptr);
}

}  // namespace

// Reaches into an instance to watch its teardown release the fields.
struct InstanceTesting {
  // Friend accessors that read private fields while the destructor is still running.
  static const std::string& application_name(const InstanceContext& instance) {
    return instance.application_name_;
  }
  static std::size_t extension_count(const InstanceContext& instance) { return instance.plugins_.size(); }
  static std::shared_ptr<ModuleContext> module(const InstanceContext& instance, ModuleKey key) {
    // Null when the key names no entry in the module table.
    const auto* found = instance.modules_.table.get(key);
    return found ? *found : nullptr;
  }
};

namespace {

// Declared here so the teardown test can use it before its definition further down.
zodorov::Module module_with(std::vector<std::optional<std::string>> names);

TEST_F(Instance, TeardownReleasesNamesThenModulesThenExtensionsThenTheRegistry) {
  struct AtRelease {
    std::string application_name;
    std::size_t extensions = 0;
    std::size_t types = 0;
  };
  // Static, and reset here, so that it outlives the block whose teardown fills it.
  static std::optional<AtRelease> seen;
  seen.reset();
  {
    auto created = create_instance(request({"test.recorder"}));
    ASSERT_TRUE(created);
    std::shared_ptr<InstanceContext> instance = std::move(*created);
    auto key = InstanceContext::add_module(instance, module_with({"main"}));
    ASSERT_TRUE(key);
    auto module = InstanceTesting::module(*instance, *key);
    ASSERT_TRUE(module);
    // Gives the registry at least one type, so a nonzero count at release shows that the registry
    // had not yet been cleared.
    instance->type_registry().search_or_insert(zodorov::PrimaryType{zodorov::IType{32}});
    // An attached function held only by the module table notes what is left of the instance
    // when the table releases it.
    const InstanceContext* raw = instance.get();
    // Reaches the first function's context through the module's sharded map.
    ASSERT_TRUE(
        module->functions.visit(module->module.functions.begin()->first, [&](const FunctionContext& context) {
          EXPECT_TRUE(context.attached.snapshot().empty());
          // `visit` hands out a const reference. The const_cast lets the test attach a record
          // whose deleter runs when the table drops the module.
          const_cast<FunctionContext&>(context).attached.push(zodorov::AttachedFunctions::Record(
              new zodorov::GuardedAttachedFunction{}, [raw](zodorov::GuardedAttachedFunction* record) {
                seen = AtRelease{InstanceTesting::application_name(*raw),
                                 InstanceTesting::extension_count(*raw), raw->type_registry().len()};
                delete record;
              }));
        }));
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->application_name, "");  // the names went first
  EXPECT_EQ(seen->extensions, 0u);        // the extensions were torn down before the fields
  EXPECT_GT(seen->types, 0u);             // the registry goes after the modules
}

// Three configs for two factory calls. The first configured extension takes "first", the recorder
// takes none, the second takes "second", and "unused" stays in the request.
TEST_F(Instance, TheSameNameTwiceKeepsTheLaterExtension) {
  InstanceCreateInfo info = request({"test.configured", "test.recorder", "test.configured"});
  info.ext.records.push_back(std::make_unique<TestConfig>("first"));
  info.ext.records.push_back(std::make_unique<TestConfig>("second"));
  info.ext.records.push_back(std::make_unique<TestConfig>("unused"));
  auto instance = create_instance(std::move(info));
  ASSERT_TRUE(instance);
  // Each factory call took the next record; the earlier extension was dropped unattached.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"destroy configured(first)", "attach recorder",
                                                      "attach configured(second)", "initialize recorder",
                                                      "initialize configured(second)"}));
  // Record 2 is the extension announcement: the count comes from the map (2), the list from the
  // request (3 names).
  EXPECT_EQ(journal.records[2].message,
            R"(Loaded 2 extensions: ["test.configured", "test.recorder", "test.configured"])");
}

// The configured extension is created before the unknown name is reached. The failing one never
// is.
TEST_F(Instance, AnUnknownNameTearsDownWhatWasCreated) {
  // The lookup is exact and case-sensitive.
  for (const char* unknown : {"test.Recorder", "test.recorder ", "", "__EXT_ZAVORA_LOGGER"}) {
    journal = {};
    auto instance = create_instance(request({"test.configured", unknown, "test.failing"}));
    ASSERT_FALSE(instance);
    EXPECT_EQ(instance.error().kind(), ZvError::Kind::PluginNotFound);
    EXPECT_EQ(instance.error().message(), fmt::format("Plugin with name '{}' not found", unknown));
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"teardown configured(none)", "destroy configured(none)"}));
    // The recorder was never enabled, so the default sink dropped even the teardown record.
    EXPECT_TRUE(journal.records.empty());
  }
}

// The configured extension exists when the refusing factory fails, and the destructor tears it
// down without attaching it.
TEST_F(Instance, AFailingFactoryOrInitialisationFailsTheCreationUnchanged) {
  auto refused = create_instance(request({"test.configured", "test.refusing"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Duplicated widget with key 'w'");
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"teardown configured(none)", "destroy configured(none)"}));

  journal = {};
  // Both extensions are attached and initialised, recorder first. The failing one's error ends the
  // creation, and the teardown runs in reverse UUID order.
  auto failed = create_instance(request({"test.failing", "test.recorder"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to find widget with key 'failing'");
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"attach recorder", "attach failing", "initialize recorder",
                                      "initialize failing", "teardown failing", "destroy failing",
                                      "teardown recorder", "destroy recorder"}));
  // The live instance was torn down: its record went through the sink installed by then.
  ASSERT_EQ(journal.records.size(), 1u);
  // The recorder had already installed `recording_sink`, so the teardown record was delivered to
  // it.
  EXPECT_TRUE(journal.records[0].message.starts_with("Tearing down InstanceContext at 0x"));
}

// Tests the re-entrant shared hold: a sink's nested log must go through even while a writer is
// queued for the lock.
TEST_F(Instance, ASinkMayLogIntoItsInstanceWhileAnotherThreadWaitsToReplaceIt) {
  auto instance = create_instance(request({"test.recorder"}));
  ASSERT_TRUE(instance);
  // Static so that the capture-less lambdas, which convert to `LogSink`, can reach them.
  static std::shared_ptr<InstanceContext> shared;
  static std::thread replacer;
  shared = *instance;
  shared->set_log_sink([](const InstanceContext& self, LogMessageEXT record) {
    if (record.message != "outer") return journal.records.push_back(std::move(record));
    // The replacer asks for the exclusive lock while this thread still holds it shared for
    // "outer".
    replacer = std::thread([] { shared->set_log_sink(recording_sink); });
    // Gives the replacer time to queue. The nested log below must still take the shared hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it queue up for the lock
    self.logf(LogLevelEXT::Debug, "test", "inner");
  });
  journal.records.clear();
  shared->logf(LogLevelEXT::Debug, "test", "outer");
  replacer.join();
  // "inner" went through the original sink and was kept. "outer" never is, so one record remains.
  ASSERT_EQ(journal.records.size(), 1u);
  EXPECT_EQ(journal.records[0].message, "inner");
  shared->logf(LogLevelEXT::Warn, "test", "after {}", 1);
  EXPECT_EQ(journal.records.back().message, "after 1");
  EXPECT_EQ(journal.records.back().module, "test");
  // Drops the static reference so that the instance is torn down within this test.
  shared.reset();
}

// Functions that return nothing from an entry block without instructions, named as given, in
// UUID order.
zodorov::Module module_with(std::vector<std::optional<std::string>> names) {
  std::vector<zodorov::Function> functions;
  std::uint8_t id = 0;
  for (auto& name : names) {
    functions.push_back(zodorov::testing::make_function(
        std::move(name), {}, {zodorov::testing::block(0, {}, zodorov::testing::ret())}));
    // Pre-increment numbers the functions from 1, so `names[0]` gets `test_uuid(1)` and the map's
    // UUID order matches the order of `names`.
    functions.back().uuid = test_uuid(++id);
  }
  return zodorov::testing::make_module(std::move(functions));
}

// Keys follow insertion: the first module gets 1v1, the second 2v1.
TEST_F(Instance, AddedModulesAreCheckedAnnouncedAndKeyedInOrder) {
  auto instance = create_instance(request({"test.recorder"}));
  ASSERT_TRUE(instance);
  journal.records.clear();

  // The unnamed function appears in records as "@" followed by its UUID.
  auto key = InstanceContext::add_module(*instance, module_with({"main", std::nullopt}));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, (ModuleKey{1, 1}));
  // An empty module produces only the verify, announcement and insertion records, with no
  // type-check records.
  auto second = InstanceContext::add_module(*instance, zodorov::Module{});
  ASSERT_TRUE(second);
  EXPECT_EQ(fmt::format("{}", *second), "ModuleKey(2v1)");

  std::string unnamed = "@" + test_uuid(2).to_string();
  const std::pair<LogLevelEXT, std::string> expected[] = {
      {LogLevelEXT::Trace, "Verifying module before adding to instance"},
      {LogLevelEXT::Trace, "Type checking function 'main'"},
      {LogLevelEXT::Trace, "Type checking function '" + unnamed + "'"},
      {LogLevelEXT::Info,
       "Module with UUID * added to instance. Contains functions: [\"main\", \"" + unnamed + "\"]"},
      {LogLevelEXT::Trace, "ModuleContext inserted into InstanceContext with key ModuleKey(1v1)"},
      {LogLevelEXT::Trace, "Verifying module before adding to instance"},
      {LogLevelEXT::Info, "Module with UUID * added to instance. Contains functions: []"},
      {LogLevelEXT::Trace, "ModuleContext inserted into InstanceContext with key ModuleKey(2v1)"},
  };
  ASSERT_EQ(journal.records.size(), std::size(expected))
      << fmt::format("{}", fmt::join(journal.messages(), "\n"));
  std::vector<zodorov::Uuid> module_uuids;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const LogMessageEXT& record = journal.records[i];
    EXPECT_EQ(record.level, expected[i].first) << record.message;
    EXPECT_EQ(record.file, "vozivo/src/base/mod.cpp");
    std::string message = record.message;
    // `*` marks where the 36-character UUID text sits. It is parsed, checked, then put back as `*`
    // for the comparison.
    if (auto star = expected[i].second.find('*'); star != std::string::npos) {
      // The module's UUID: version 6, its node the node id little-endian and two zero bytes.
      auto uuid = zodorov::Uuid::parse(message.substr(star, 36));
      ASSERT_TRUE(uuid) << message;
      EXPECT_EQ(uuid->bytes[6] >> 4, 6);
      // From node id 4294967295, `node_bytes_of` gives ff ff ff ff 00 00, the last 12 hex digits
      // of the UUID.
      EXPECT_EQ(message.substr(star + 24, 12), "ffffffff0000");
      module_uuids.push_back(*uuid);
      message.replace(star, 36, "*");
    }
    EXPECT_EQ(message, expected[i].second);
  }
  ASSERT_EQ(module_uuids.size(), 2u);
  // Each module takes the next clock sequence through `fetch_add`, so two UUIDs differ even within
  // one timestamp.
  EXPECT_NE(module_uuids[0], module_uuids[1]);
}

TEST_F(Instance, ARejectedModuleLeavesTheTableUnchanged) {
  auto instance = create_instance(request({"test.recorder"}));
  ASSERT_TRUE(instance);
  journal.records.clear();

  // Verification fails without a record of its own.
  zodorov::Module no_entry = zodorov::testing::make_module({zodorov::testing::make_function("f", {}, {})});
  // A function without blocks fails verification with MissingEntryBlock, before any type check.
  auto unverified = InstanceContext::add_module(*instance, std::move(no_entry));
  ASSERT_FALSE(unverified);
  ASSERT_EQ(unverified.error().kind(), ZvError::Kind::Ir);
  EXPECT_EQ(unverified.error().get_if<ZvError::Ir>()->error.kind(), zodorov::Error::Kind::MissingEntryBlock);
  EXPECT_EQ(journal.messages(), (std::vector<std::string>{"Verifying module before adding to instance"}));

  // The type check stops at the first failing function, with an Error record.
  journal.records.clear();
  // The second function claims an i32 return but returns nothing, so the type check stops there
  // and "third" is never logged.
  zodorov::Module mistyped = module_with({"first", "second", "third"});
  zodorov::Typeref i32 =
      (*instance)->type_registry().search_or_insert(zodorov::PrimaryType{zodorov::IType{32}});
  auto& second = *mistyped.functions.at(test_uuid(2));
  second.return_type = i32;  // but it returns nothing
  auto unchecked = InstanceContext::add_module(*instance, std::move(mistyped));
  ASSERT_FALSE(unchecked);
  ASSERT_EQ(unchecked.error().kind(), ZvError::Kind::Ir);
  std::string ir_message = unchecked.error().get_if<ZvError::Ir>()->error.message();
  EXPECT_EQ(unchecked.error().message(), ir_message);
  EXPECT_EQ(journal.messages(),
            (std::vector<std::string>{"Verifying module before adding to instance",
                                      "Type checking function 'first'", "Type checking function 'second'",
                                      "Type check failed for function 'second': " + ir_message}));
  EXPECT_EQ(journal.records.back().level, LogLevelEXT::Error);

  // After both rejections the first key is still 1v1: neither module was inserted.
  auto key = InstanceContext::add_module(*instance, zodorov::Module{});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (ModuleKey{1, 1}));
}

// A sink that adds a module while the table is held exclusively gets a `std::logic_error`, not a
// deadlock.
TEST_F(Instance, ASinkThatAddsAModuleWhileTheTableIsHeldFailsInsteadOfHanging) {
  auto instance = create_instance(request({"test.recorder"}));
  ASSERT_TRUE(instance);
  static std::shared_ptr<InstanceContext> shared;
  shared = *instance;
  shared->set_log_sink([](const InstanceContext&, LogMessageEXT record) {
    bool announces_insertion = record.message.starts_with("ModuleContext inserted");
    journal.records.push_back(std::move(record));
    // The nested call first logs its own verify record through this sink, then fails when it asks
    // for the table lock.
    if (announces_insertion) (void)InstanceContext::add_module(shared, zodorov::Module{});
  });
  EXPECT_THROW((void)InstanceContext::add_module(shared, zodorov::Module{}), std::logic_error);
  // Nothing was inserted, and the table is usable again.
  shared->set_log_sink(recording_sink);
  auto key = InstanceContext::add_module(shared, zodorov::Module{});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (ModuleKey{1, 1}));
  shared.reset();
}

// Any key with index 0xFFFFFFFF prints as null. 4294967294, one below, prints as a number.
TEST(ModuleKey, DebugForm) {
  EXPECT_EQ(fmt::format("{}", ModuleKey{1, 1}), "ModuleKey(1v1)");
  EXPECT_EQ(fmt::format("{}", ModuleKey{4294967294u, 3}), "ModuleKey(4294967294v3)");
  EXPECT_EQ(fmt::format("{}", ModuleKey::null()), "ModuleKey(null)");
  EXPECT_TRUE(ModuleKey::null().is_null());
}

}  // namespace
}  // namespace vozivo
