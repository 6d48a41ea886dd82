// A provider that quotes the credentials it was sent: whatever it echoes (the key after
// "Bearer", the Basic token of an address's login) leaves no trace in the log, the diagnostics
// archive, the library, settings.json or the reply the window gets. A password typed into the
// address lives in the keyring, and travels again on every request.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/library_fixture.hpp"
#include "db/job_status.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/commands.hpp"
#include "settings/settings_file.hpp"
#include "support/base64_text.hpp"
#include "support/llm_stand_in.hpp"
#include "support/memory_key_store.hpp"
#include "support/test_support.hpp"
#include "support/zip_entries.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::llm {
namespace {

using namespace tolvanmere::testing;
using Json = commands::Json;
namespace fs = std::filesystem;

const std::string kKey = "sk-proj-Zx81Qw0pLm3vNc7rTy5uIo2aSd4fGh6jK";
const std::string kPassword = "s3cr%t-p@ss:word";  // typed percent-encoded in the address
// %25 decodes to '%' and %40 to '@'. The colon stays raw, since only the first colon of a login
// ends the user name and later ones belong to the password.
const std::string kTypedPassword = "s3cr%25t-p%40ss:word";

using tolvanmere::testing::base64_text;

// The forms a check looks for: the secret as written, and in Base64 with and without padding.
std::vector<std::string> traces_of(const std::string& secret) {
  // The unpadded form is a prefix of the padded one, so it also finds a token whose '=' signs were
  // cut off.
  return {secret, base64_text(secret), base64_text(secret, false)};
}

// An OpenAI-compatible server that refuses every request and quotes the header it got, as a
// known service does ("Incorrect API key provided: ...").
StandInReply refusal_quoting(const StandInRequest& request) {
  const std::string sent = request.header("authorization").value_or("(none)");
  Json body = {{"error",
                {{"message", "Incorrect API key provided: " + sent +
                                 ". You can find your API key in your account settings."},
                 {"type", "invalid_request_error"},
                 {"code", "invalid_api_key"}}}};
  return whole_reply(401, "Unauthorized", body.dump());
}

// Joins the text of the regular files below dir. A directory that cannot be opened gives an empty
// string rather than an exception, and no secret is ever found in that, so the log check looks for
// a known line first.
std::string everything_in(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) all += read_file(entry.path()) + "\n";
  }
  return all;
}

// Unpacks the archive before searching, because compressed entries would not show a secret in
// their raw bytes. Entry names are searched along with contents.
std::string archive_contents(const fs::path& path) {
  std::string all;
  for (const auto& entry : testing::read_zip_entries(path)) {
    all += entry.name + "\n" + entry.content + "\n";
  }
  return all;
}

// Runs the LLM commands with a log directory, settings kept under dir_/data and an in-memory
// keyring. The fixture keeps its own pointer to the keyring, so a test can look into it after a
// command has written there.
class EchoedSecrets : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    guard_ = log::init_logging(util::log_dir());
    ASSERT_TRUE(guard_);
    settings_ =
        std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_ / "data");
    app_->states().manage(settings_);
    app_->states().manage<KeyStore>(keys_);
    app_->states().manage(dispatch_);
  }
  void TearDown() override { guard_.reset(); }

  // Without a ref, api_key_ref is sent as an explicit JSON null: the configuration names no stored
  // key, and the only credential left is a login in the address.
  Json openai_config(const std::string& base, std::optional<std::string> ref = std::nullopt) {
    return {{"kind", "openai_compatible"},
            {"base_url", base},
            {"model", "stand-in-model"},
            {"api_key_ref", ref ? Json(*ref) : Json(nullptr)}};
  }

  Result<Json> set_config(const Json& config) {
    return invoke("set_llm_settings", {{"request", {{"config", config}}}});
  }

  // Every place a secret could land once the program has met it.
  void expect_no_trace_of(const std::string& secret) {
    log::flush();
    const fs::path archive = dir_ / "diagnostics.zip";
    auto exported = invoke("export_diagnostics", {{"dest", archive.string()}});
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(exported) << exported.error();
    const std::string logs = everything_in(util::log_dir());
    // Absence proves nothing in an empty log. Finding the failure line first shows that the right
    // files were read, so a test must make an LLM command fail before it calls this.
    ASSERT_NE(logs.find("LLM command failed"), std::string::npos) << "the failure was logged";
    const std::string zipped = archive_contents(archive);
    ASSERT_NE(zipped.find("LLM command failed"), std::string::npos) << "the archive holds the log";
    // The walk through dir_ takes in data/settings.json. The database is read as raw bytes, so a
    // secret is found whatever table or column it landed in.
    const std::string library = everything_in(dir_.path()) + read_file(dir_ / "library.sqlite3");
    for (const std::string& trace : traces_of(secret)) {
      EXPECT_EQ(logs.find(trace), std::string::npos) << "the log holds " << trace;
      EXPECT_EQ(zipped.find(trace), std::string::npos) << "the archive holds " << trace;
      EXPECT_EQ(library.find(trace), std::string::npos)
          << "the library or settings.json holds " << trace;
    }
  }

  std::unique_ptr<log::WriterGuard> guard_;
  std::shared_ptr<settings::SettingsState> settings_;
  std::shared_ptr<MemoryKeyStore> keys_ = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<LlmDispatchState> dispatch_ =
      std::make_shared<LlmDispatchState>(std::make_shared<NoopProvider>());
};

TEST_F(EchoedSecrets, ARefusalQuotingTheKeyReachesNoLogArchiveLibraryOrWindow) {
  LlmStandIn server([](const StandInRequest& request, int) { return refusal_quoting(request); });
  ASSERT_TRUE(
      invoke("set_llm_api_key", {{"request", {{"provider", "openai_compat"}, {"key", kKey}}}}));
  ASSERT_TRUE(set_config(openai_config(server.base_url("/v1"), "tolvanmere:llm:openai_compat")));

  auto refused = invoke("test_llm_provider", Json::object());
  ASSERT_FALSE(refused);
  // The masking covers the credential alone: the scheme word before it and the full stop after it
  // survive, and so does the provider's message around them.
  EXPECT_TRUE(refused.error().text().starts_with(
      "authentication failed: 401 Unauthorized: {\"error\":{\"message\":\"Incorrect API key "
      "provided: Bearer [redacted]. You can find"))
      << refused.error();
  // A job whose failure quotes the reply keeps the cut text only.
  lib().job("quoting");
  // The message goes in with the key unmasked, so the masking checked next happens on the way into
  // the jobs table, with no provider involved.
  ASSERT_TRUE(db_->with_lock([&](db::Connection& conn) {
    return db::mark_open_job_error(conn, "quoting", "llm", "provider said: Bearer " + kKey, "llm");
  }));
  EXPECT_EQ(lib().value("jobs", "error_message", {{"id", "quoting"}}),
            "provider said: Bearer [redacted]");
  expect_no_trace_of(kKey);
}

TEST_F(EchoedSecrets, APasswordTypedIntoTheAddressLivesInTheKeyringAndTravelsAsBasic) {
  std::mutex mutex;
  std::vector<std::string> sent;
  LlmStandIn server([&](const StandInRequest& request, int) {
    // The handler and the test body both use sent, so both take the mutex around it.
    std::lock_guard lock(mutex);
    sent.push_back(request.header("authorization").value_or(""));
    return refusal_quoting(request);
  });
  const std::string server_part = server.base_url("").substr(std::string("http://").size());
  const std::string typed = "http://ada:" + kTypedPassword + "@" + server_part + "/v1";
  const std::string kept = "http://ada@" + server_part + "/v1";
  ASSERT_TRUE(set_config(openai_config(typed)));

  const std::string token = base64_text("ada:" + kPassword);
  auto refused = invoke("test_llm_provider", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("Incorrect API key provided: Basic [redacted]."),
            std::string::npos)
      << refused.error();
  {
    // The lock lasts for this block only. Held across the next command, it would block the
    // handler, which takes the same mutex before it answers.
    std::lock_guard lock(mutex);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "Basic " + token) << "the password was put back for the request";
  }
  const std::string stored = read_file(dir_ / "data" / "settings.json");
  EXPECT_NE(stored.find("\"" + kept + "\""), std::string::npos) << stored;
  // The entry name is made of scheme, user, host and port; the path /v1 is not part of it.
  EXPECT_EQ(keys_->get("tolvanmere:llm:password:http://ada@" + server_part).value(), kPassword);
  EXPECT_EQ(invoke("get_llm_settings", Json::object())->value("base_url", ""), kept);

  // Saved again as the settings view shows it: the password stays in use.
  ASSERT_TRUE(set_config(openai_config(kept)));
  // The server still refuses, so failure is expected here; what counts is the header it recorded,
  // checked as sent[1] below.
  EXPECT_FALSE(invoke("test_llm_provider", Json::object()));
  // The next start builds the provider from settings.json and the keyring alone.
  auto restarted = build_startup_provider(settings::load_boot_settings(dir_ / "data"), keys_);
  EXPECT_FALSE(util::block_on(runtime_, restarted->test()));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], "Basic " + token);
    EXPECT_EQ(sent[2], "Basic " + token);
  }
  // The token is searched for in its own right. "ada:" is four bytes, not a multiple of three, so
  // the password's own Base64 does not line up with its Base64 inside the token.
  for (const std::string& secret : {kPassword, kTypedPassword, token}) expect_no_trace_of(secret);
}

// Always fails to store: a session without a keyring.
class RefusingKeyStore final : public KeyStore {
 public:
  Result<std::string> get(std::string_view entry) const override {
    return llm_fail(LlmFailure::backend, "keychain get(" + std::string(entry) + "): none");
  }
  Result<void> set(std::string_view entry, std::string_view) const override {
    return llm_fail(LlmFailure::backend, "keychain set(" + std::string(entry) + "): none");
  }
  // Removing succeeds and has() answers false, as for a store with no entries; only get and set
  // fail.
  Result<void> remove(std::string_view) const override { return {}; }
  bool has(std::string_view) const override { return false; }
};

TEST(AddressPassword, AStoredOneMovesToTheKeyringAtLoadAndIsKeptWithoutOne) {
  TempAppDirs dir;
  const std::string legacy = "https://ada:" + kTypedPassword + "@models.example:8443/v1";
  write_file(dir / "settings.json", Json({{"llm",
                                           {{"kind", "openai_compatible"},
                                            {"base_url", legacy},
                                            {"model", "m"},
                                            {"api_key_ref", nullptr}}}})
                                        .dump(2));
  settings::AppSettings record = settings::load_boot_settings(dir.path());
  ASSERT_EQ(std::get<settings::LlmConfig::OpenAiCompatible>(record.llm.value).base_url, legacy);

  settings::AppSettings unmoved = record;
  EXPECT_FALSE(move_address_password(unmoved, RefusingKeyStore()));
  EXPECT_EQ(std::get<settings::LlmConfig::OpenAiCompatible>(unmoved.llm.value).base_url, legacy)
      << "without a keyring the password stays where it was";

  MemoryKeyStore keys;
  // True means the record was changed: the address loses the password, and the keyring gains it
  // decoded, under an entry that includes the port.
  ASSERT_TRUE(move_address_password(record, keys));
  EXPECT_EQ(std::get<settings::LlmConfig::OpenAiCompatible>(record.llm.value).base_url,
            "https://ada@models.example:8443/v1");
  EXPECT_EQ(keys.get("tolvanmere:llm:password:https://ada@models.example:8443").value(), kPassword);
  EXPECT_FALSE(move_address_password(record, keys)) << "nothing left to move";
}

TEST(AddressPassword, ReadsTheLoginOfAnAddress) {
  // kept is the address with the password removed and the user left in; request_url has no login
  // at all. An absent password differs from an empty one, hence the optional.
  struct Case {
    std::string address;
    std::string kept;
    std::string request_url;
    bool named;
    std::string user;
    std::optional<std::string> password;
  };
  // In the a%40b case the first raw colon splits the login and decoding comes after: the user
  // becomes a@b and the password p:w:x, while kept retains the encoding. An '@' after the host, as
  // in x=a@b, starts no login, and text that is no address comes back unchanged.
  const Case cases[] = {
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1", false,
       "", std::nullopt},
      {"http://u:p@h/v1", "http://u@h/v1", "http://h/v1", true, "u", "p"},
      {"http://u@h:81/v1?x=a@b", "http://u@h:81/v1?x=a@b", "http://h:81/v1?x=a@b", true, "u",
       std::nullopt},
      {"https://a%40b:p%3Aw:x@h/", "https://a%40b@h/", "https://h/", true, "a@b", "p:w:x"},
      {"http://u:@h", "http://u@h", "http://h", true, "u", ""},
      {"not an address @ all", "not an address @ all", "not an address @ all", false, "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    AddressLogin login = read_address_login(c.address);
    EXPECT_EQ(login.address, c.kept) << c.address;
    EXPECT_EQ(login.request_url, c.request_url) << c.address;
    EXPECT_EQ(login.named, c.named) << c.address;
    EXPECT_EQ(login.user, c.user) << c.address;
    EXPECT_EQ(login.password, c.password) << c.address;
  }
}

}  // namespace
}  // namespace tolvanmere::llm
