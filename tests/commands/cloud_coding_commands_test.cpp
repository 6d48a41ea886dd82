// Coded names on their way to a language model, through the command table on a real library
// file with a real registry: a provider off this machine (the stand-in service on loopback, which
// records every request body) is sent the codes and no form of a coded name, for the summary, the
// translation, the analysis and the chat; what the window is shown carries the names again; a
// local provider is sent the text as written. The chat answer document of a coded project holds
// no coded name.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "chat/stream.hpp"
#include "commands/library_fixture.hpp"
#include "export/privacy.hpp"
#include "llm/analysis_run.hpp"
#include "llm/cloud_coding.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/dispatch.hpp"
#include "llm/summary_translation.hpp"
#include "pii/driver.hpp"
#include "pii/normalize.hpp"
#include "pii/privacy_registry.hpp"
#include "runtime/compute_gate.hpp"
#include "search/index.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"
#include "support/llm_stand_in.hpp"

namespace tolvanmere::commands {
namespace {

using namespace tolvanmere::testing;

// The stand-in service seen as a model server on this machine.
class LocalStandIn final : public llm::LlmProvider {
 public:
  explicit LocalStandIn(const LlmStandIn& server) : inner_(server.base_url("/v1"), "m", {}) {}
  // What differs from the cloud case is what the provider says of itself; the messages go through
  // inner_ unchanged. Both tests therefore record request bodies in the same way, and a difference
  // between them comes from how the provider is treated.
  std::string_view id() const override { return "local_llama"; }
  llm::ProviderCapabilities capabilities() const override { return {8192, true, true}; }
  asio::awaitable<std::size_t> context_tokens() const override { co_return 8192; }
  asio::awaitable<Result<std::string>> complete(std::vector<llm::LlmMessage> messages,
                                                llm::CompletionParams params) const override {
    co_return co_await inner_.complete(std::move(messages), std::move(params));
  }
  asio::awaitable<Result<void>> complete_stream(std::vector<llm::LlmMessage> messages,
                                                llm::CompletionParams params,
                                                llm::TokenSender sender) const override {
    co_return co_await inner_.complete_stream(std::move(messages), std::move(params),
                                              std::move(sender));
  }
  asio::awaitable<Result<llm::ProviderTestReport>> test() const override {
    co_return co_await inner_.test();
  }

 private:
  llm::OpenAiCompatProvider inner_;
};

// "Å" as one code point and as "A" with a combining ring.
const std::string kNfc = "\u00C5se Lund";
// Looks the same as kNfc but has other bytes: 41 CC 8A for the first letter instead of C3 85. A
// bytewise search for one form misses the other.
const std::string kNfd = "A\u030Ase Lund";
const std::string kMail = "ase.lund@uit.no";
const std::string kPhone = "913 45 678";

// Every form of the three coded entities that the project's text holds.
const std::vector<std::string> kForms = {kNfc,  kNfd, "\u00C5SE LUND", kMail, "ASE.LUND@UIT.NO",
                                         kPhone};

class CloudCodingTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    dispatch_->set_privacy(privacy_);
    app_->states().manage(settings_);
    app_->states().manage(runs_);
    app_->states().manage(dispatch_);
    app_->states().manage(std::make_shared<runtime::ComputeGate>());
    app_->states().manage(std::make_shared<llm::AnalysisRuns>());
    app_->states().manage(std::make_shared<llm::ProductRuns>());
    app_->states().manage(
        std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>()));
    app_->states().manage(std::make_shared<chat::StreamRegistry>());
    app_->states().manage<exports::PrivacyRegistry>(privacy_);
    app_->states().manage<events::EventEmitter>(shell_);
    lib().finished_job("j1", {{"name", "Intervju " + kNfc}, {"language", "nb"}});
    // Between them the three texts hold all six strings of kForms, though only one spelling of
    // each entity is coded below. The decomposed name and the capitals must therefore be found by
    // normalised matching.
    const std::vector<std::string> texts = {
        "Intervju med " + kNfc + " i Troms\u00F8, e-post " + kMail + " og telefon " + kPhone + ".",
        kNfd + " svarte p\u00E5 sp\u00F8rsm\u00E5let.",
        "\u00C5SE LUND skrev til ASE.LUND@UIT.NO i g\u00E5r.",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
      lib().segment("j1", texts[i],
                    {{"position", static_cast<int>(i)},
                     {"start_seconds", static_cast<int>(i) * 2},
                     {"end_seconds", static_cast<int>(i) * 2 + 2},
                     {"speaker_key", "SPEAKER_00"},
                     {"words_json", "[]"}});
    }
    // The elements of a braced list are evaluated left to right, so the entities are added in this
    // order, and the tests can rely on codes_[0], codes_[1] and codes_[2] being the person, the
    // address and the phone number.
    codes_ = {add("PERSON", kNfc), add("EMAIL", kMail), add("PHONE", kPhone)};
  }

  // Codes an entity; returns its code.
  std::string add(const std::string& category, const std::string& text) {
    auto view = invoke("add_pii_entity",
                       {{"request", {{"job_id", "j1"}, {"category", category}, {"text", text}}}});
    EXPECT_TRUE(view) << view.error();
    // The reply lists entities with their codes, and the first one of the wanted category is
    // taken. That is unambiguous as long as each category is added once, as SetUp does.
    for (const Json& e : (*view)["entities"]) {
      if (e["category"] == category) return e["code"].get<std::string>();
    }
    ADD_FAILURE() << "no entity of " << category;
    return "";
  }

  void use_cloud(const LlmStandIn& server) {
    util::block_on(runtime_, dispatch_->replace(std::make_shared<llm::OpenAiCompatProvider>(
                                 server.base_url("/v1"), "m", std::nullopt)));
  }
  void use_local(const LlmStandIn& server) {
    util::block_on(runtime_, dispatch_->replace(std::make_shared<LocalStandIn>(server)));
  }

  // All the text a request carried to the model, one message after another.
  static std::string sent(const StandInRequest& request) {
    std::string all;
    // The body is held in a variable because the loop walks a part of it; looping over
    // request.json()["messages"] directly would leave a reference into a destroyed temporary.
    const nlohmann::json body = request.json();
    for (const auto& m : body["messages"]) all += m["content"].get<std::string>() + "\n";
    return all;
  }

  // The forms of coded entities still found in `text`, compared as the registry compares them
  // (case, accents and composition set aside).
  static std::vector<std::string> leaked(const std::string& text) {
    // Both sides are normalised before the search. Since the three spellings of the name come to
    // the same text, a single occurrence in capitals is reported as all three; the list names the
    // forms that match, not the places.
    const std::string norm = pii::normalize_for_matching(text);
    std::vector<std::string> out;
    for (const std::string& form : kForms) {
      if (norm.find(pii::normalize_for_matching(form)) != std::string::npos) out.push_back(form);
    }
    return out;
  }

  std::shared_ptr<pii::RegistryPrivacy> privacy_ = std::make_shared<pii::RegistryPrivacy>();
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_ / "data");
  std::shared_ptr<pii::PiiRuns> runs_ = std::make_shared<pii::PiiRuns>();
  std::shared_ptr<llm::LlmDispatchState> dispatch_ =
      std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>());
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::vector<std::string> codes_;  // person, e-mail, phone
};

// One feature as the window starts it: its command, the reply the stand-in gives (built from the
// codes), and what of the command's reply the window shows.
struct Feature {
  std::string name;
  std::string command;
  std::function<Json()> request;
  // Gets the codes in the order of codes_ and the id of the first segment, which just the analysis
  // uses. The local test passes the names themselves instead of codes, so one table serves both
  // tests.
  std::function<std::string(const std::vector<std::string>& codes, std::int64_t segment)> reply;
  std::function<std::string(const Json& reply)> shown;  // empty: the reply shows no model text
};

std::vector<Feature> features() {
  const auto job = [] { return Json{{"job_id", "j1"}}; };
  return {
      {"summary", "summarize_job", job,
       [](const std::vector<std::string>& c, std::int64_t) {
         return c[0] + " was interviewed; reach " + c[0] + " at " + c[1] + " or " + c[2] + ".";
       },
       [](const Json& r) { return r["summary"].get<std::string>(); }},
      {"translation",
       "translate_job",
       [] {
         return Json{{"job_id", "j1"}, {"target_lang", "en"}};
       },
       [](const std::vector<std::string>& c, std::int64_t) { return c[0] + " answered."; },
       {}},
      {"analysis", "analyze_transcript", job,
       [](const std::vector<std::string>& c, std::int64_t segment) {
         // The analysis reply points at a real segment and quotes it. Once the code is turned back
         // into the name, the excerpt reads as the opening words of the first segment; with the
         // code left in, it would match nothing there.
         return "{\"corrections\":[{\"original\":\"Intervju\",\"correction\":\"Intervjuet\","
                "\"example_segment_id\":" +
                std::to_string(segment) + ",\"example_excerpt\":\"Intervju med " + c[0] +
                "\",\"confidence\":0.9}],\"speaker_labels\":[]}";
       },
       [](const Json& r) { return r["corrections"].dump(); }},
      {"chat", "chat_with_transcript",
       [] {
         // The question itself holds a coded name and address, so what the user types has to be
         // coded as well as the transcript.
         return Json{{"job_id", "j1"},
                     {"history", Json::array()},
                     {"query", "What did \u00C5se Lund say about ase.lund@uit.no?"}};
       },
       [](const std::vector<std::string>& c, std::int64_t) {
         return c[0] + " gave " + c[1] + " and " + c[2] + ".";
       },
       [](const Json& r) { return r["answer"].get<std::string>(); }},
  };
}

TEST_F(CloudCodingTest, CloudProviderIsSentCodesAndTheWindowShowsNames) {
  const std::int64_t first = std::stoll(lib().value("segments", "id", {{"position", 0}}));
  for (const Feature& f : features()) {
    SCOPED_TRACE(f.name);
    // A new service for each feature keeps its list of requests to that feature alone. It gives
    // the same reply to every request, which is why a translated segment can be compared with one
    // fixed text.
    LlmStandIn server([&](const StandInRequest&, int) {
      return whole_reply(200, "OK", openai_whole_body(f.reply(codes_, first)));
    });
    use_cloud(server);
    auto reply = invoke(f.command, {{"request", f.request()}});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_FALSE(server.requests().empty());
    std::string bodies;
    // A feature may send more than one request, so the texts are joined: no body may hold a form
    // of a name, while each code has to turn up in at least one of them.
    for (const StandInRequest& request : server.requests()) bodies += sent(request);
    EXPECT_EQ(leaked(bodies), std::vector<std::string>{}) << bodies;
    for (const std::string& code : codes_) {
      EXPECT_NE(bodies.find(code), std::string::npos) << code << " not sent:\n" << bodies;
    }
    // The phrase belongs to what the model is told about the codes. The local test checks that it
    // is absent when nothing is coded.
    EXPECT_NE(bodies.find("placeholder codes"), std::string::npos) << bodies;
    // An empty std::function is false, so the translation is skipped here and checked through
    // list_translations after the loop.
    if (f.shown) {
      const std::string shown = f.shown(*reply);
      EXPECT_NE(shown.find(kNfc), std::string::npos) << shown;
      EXPECT_EQ(shown.find(codes_[0]), std::string::npos) << shown;
    }
  }
  // Stored as the model wrote it; only the window reads the names.
  EXPECT_EQ(lib().value("jobs", "summary_text"), codes_[0] + " was interviewed; reach " +
                                                     codes_[0] + " at " + codes_[1] + " or " +
                                                     codes_[2] + ".");
  auto rows = invoke("list_translations", {{"request", {{"job_id", "j1"}, {"target_lang", "en"}}}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]["text"], kNfc + " answered.");
  // The same row read in two ways: the command above gives the name, while the table holds the
  // code.
  EXPECT_EQ(lib().value("segment_translations", "text", {{"segment_id", first}}),
            codes_[0] + " answered.");
  // The analysis's excerpt was matched against the transcript with the name written out.
  auto pending = invoke("get_pending_analysis", {{"jobId", "j1"}});
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_NE((*pending)["corrections"].dump().find(kNfc), std::string::npos) << pending->dump();
}

TEST_F(CloudCodingTest, LocalProviderIsSentTheTextAsWritten) {
  const std::int64_t first = std::stoll(lib().value("segments", "id", {{"position", 0}}));
  for (const Feature& f : features()) {
    SCOPED_TRACE(f.name);
    LlmStandIn server([&](const StandInRequest&, int) {
      // A local model sees the names, so its reply is built with names too, and there is no code
      // to turn back.
      return whole_reply(200, "OK", openai_whole_body(f.reply({kNfc, kMail, kPhone}, first)));
    });
    use_local(server);
    auto reply = invoke(f.command, {{"request", f.request()}});
    ASSERT_TRUE(reply) << reply.error();
    std::string bodies;
    for (const StandInRequest& request : server.requests()) bodies += sent(request);
    EXPECT_NE(bodies.find(kMail), std::string::npos) << bodies;
    EXPECT_NE(bodies.find(kPhone), std::string::npos) << bodies;
    // The decomposed spelling must arrive byte for byte, which shows that the text is not
    // normalised on its way to a local model.
    EXPECT_NE(bodies.find(kNfd), std::string::npos) << bodies;
    EXPECT_EQ(bodies.find("placeholder codes"), std::string::npos) << bodies;
    for (const std::string& code : codes_) {
      EXPECT_EQ(bodies.find(code + " "), std::string::npos) << code << " sent:\n" << bodies;
    }
  }
}

// A streamed answer shows names even when a code is cut between two pieces.
TEST_F(CloudCodingTest, StreamedPiecesShowNamesAcrossCuts) {
  auto coding = util::block_on(runtime_, db_->run("load", [this](db::Connection& conn) {
    return llm::load_cloud_coding(conn, "j1", privacy_);
  }));
  ASSERT_TRUE(coding) << coding.error();
  ASSERT_TRUE(coding->active());
  // A genitive comes back as the code with its ending: "P1s", "P1's", "P1’s".
  const std::string answer = "Ask " + codes_[0] + " (" + codes_[1] + "), not " + codes_[0] +
                             "X or X" + codes_[2] + "; " + codes_[0] + "s, " + codes_[0] +
                             "'s and " + codes_[0] + "\u2019s, " + codes_[0] + "S, not " +
                             codes_[0] + "ss; " + codes_[2];
  // A code is replaced when it stands alone or has one genitive ending: s, S, or s after a
  // straight or curly apostrophe. It stays when other letters touch it, as with X behind it, X in
  // front of it, or ss behind it, so those three codes are expected here unchanged.
  const std::string expected = "Ask " + kNfc + " (" + kMail + "), not " + codes_[0] + "X or X" +
                               codes_[2] + "; " + kNfc + "s, " + kNfc + "'s and " + kNfc +
                               "\u2019s, " + kNfc + "S, not " + codes_[0] + "ss; " + kPhone;
  EXPECT_EQ(coding->show_names(answer), expected);
  // Pieces this small cut inside codes, between a code and its ending, and inside the curly
  // apostrophe, which is three bytes long.
  for (std::size_t size : {1u, 2u, 3u, 5u}) {
    llm::ShownNames shown(*coding);
    std::string out;
    for (const std::string& piece : split_every(answer, size)) out += shown.feed(piece);
    // The answer ends in a code, and until the stream is over an ending or another letter could
    // still follow it. flush releases what was held back; without it the end of the answer could
    // be missing.
    out += shown.flush();
    EXPECT_EQ(out, expected) << "pieces of " << size;
  }
}

std::string document_xml(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << path;
  // EXPECT_NE records a failure but goes on, so a null archive is turned away here before it is
  // used.
  if (!archive) return "";
  zip_stat_t st;
  zip_stat(archive, "word/document.xml", 0, &st);
  zip_file_t* file = zip_fopen(archive, "word/document.xml", 0);
  std::string xml(static_cast<std::size_t>(st.size), '\0');
  zip_fread(file, xml.data(), st.size);
  zip_fclose(file);
  zip_close(archive);
  return xml;
}

TEST_F(CloudCodingTest, ChatAnswerDocumentFollowsTheExportPrivacy) {
  struct Case {
    Json privacy;  // null: left out
    bool coded;
  };
  // The null row sends no privacy field at all and expects the coded form, so a caller who leaves
  // the choice out gets codes, and names appear only when "original" is asked for.
  const std::vector<Case> cases = {{nullptr, true}, {"coded", true}, {"original", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.privacy.dump());
    const std::filesystem::path dest = dir_ / ("docs" + std::to_string(n++));
    // Each text field brings another spelling of the name: composed in the job name, decomposed in
    // the question and capitals in the answer.
    Json request = {{"job_id", "j1"},
                    {"job_name", "Intervju " + kNfc},
                    {"question", "What did " + kNfd + " say?"},
                    {"answer_markdown", "**\u00C5SE LUND** gave " + kMail + " and " + kPhone + "."},
                    {"dest_dir", dest.string()}};
    if (!c.privacy.is_null()) request["privacy"] = c.privacy;
    auto reply = invoke("export_chat_to_docx", {{"request", request}});
    ASSERT_TRUE(reply) << reply.error();
    const std::filesystem::path path = (*reply)["path"].get<std::string>();
    const std::string xml = document_xml(path);
    if (c.coded) {
      // The file's name is searched together with the text, as it could carry the coded name just
      // as well.
      EXPECT_EQ(leaked(xml + path.filename().string()), std::vector<std::string>{}) << xml;
      EXPECT_NE(xml.find(codes_[1]), std::string::npos) << xml;
    } else {
      EXPECT_NE(xml.find(kMail), std::string::npos) << xml;
    }
  }
  // An unknown value is an error; it does not fall back to the coded form.
  auto refused = invoke("export_chat_to_docx", {{"request",
                                                 {{"job_id", "j1"},
                                                  {"job_name", "x"},
                                                  {"question", "q"},
                                                  {"answer_markdown", "a"},
                                                  {"privacy", "hidden"}}}});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace tolvanmere::commands
