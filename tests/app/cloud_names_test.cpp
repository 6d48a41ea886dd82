// A coded name in every written form, on every road text takes to a language model off this
// machine, through the program's own wiring: the summary, the translation, the analysis, the
// enhanced notes, the chat beside a transcript (whole and streamed, with its thread title), the
// library chat and "ask anything", each sent to a stand-in service on loopback in the OpenAI,
// Anthropic and Gemini wire formats. Every request body the service records is read back whole:
// no form of a coded name is in it, and the genitives went out as the code with their ending.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/cloud_providers.hpp"
#include "pii/normalize.hpp"
#include "support/headless_app.hpp"
#include "support/library_builder.hpp"
#include "support/llm_stand_in.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {
namespace {

using Json = nlohmann::json;

// One wire format: the provider that speaks it to the stand-in, and the stand-in's replies.
struct Wire {
  std::string name;
  std::function<llm::ProviderHandle(const LlmStandIn&)> provider;
  std::function<std::string(const std::string&)> whole;
  std::function<std::string(const std::string&)> stream;
};

void PrintTo(const Wire& wire, std::ostream* out) {
  *out << wire.name;
}

std::vector<Wire> wires() {
  return {
      {"openai",
       [](const LlmStandIn& s) {
         return std::make_shared<llm::OpenAiCompatProvider>(s.base_url("/v1"), "m", std::nullopt);
       },
       openai_whole_body, [](const std::string& t) { return openai_stream_body({t}); }},
      {"anthropic",
       [](const LlmStandIn& s) {
         return std::make_shared<llm::AnthropicProvider>("claude", "k", s.base_url("/v1"));
       },
       anthropic_whole_body, [](const std::string& t) { return anthropic_stream_body({t}); }},
      {"gemini",
       [](const LlmStandIn& s) {
         return std::make_shared<llm::GeminiProvider>("gemini-2.5-flash-lite", "k",
                                                      s.base_url("/v1beta"));
       },
       [](const std::string& t) { return gemini_record(t, "STOP"); },
       [](const std::string& t) { return gemini_stream_body({t}); }},
  };
}

bool streamed(const StandInRequest& request) {
  if (request.path.find("streamGenerateContent") != std::string::npos) return true;
  const Json body = Json::parse(request.body, nullptr, false);
  return body.is_object() && body.value("stream", false);
}

// Every text a request body holds, one after another.
void collect_texts(const Json& value, std::string& out) {
  if (value.is_string()) {
    out += value.get<std::string>() + "\n";
  } else if (value.is_structured()) {
    for (const Json& item : value) collect_texts(item, out);
  }
}

// The name in every form the project's texts hold it: plain, with the Scandinavian and German
// genitive -s, with 's and ’s, in capitals, and the bare apostrophe after a name ending in s.
const std::string kName = "\u00C5se Lund";
const std::vector<std::string> kLines = {
    "Intervju med \u00C5se Lund om \u00C5se Lunds forslag.",
    "\u00C5se Lund's plan og \u00C5se Lund\u2019s notat kom fra \u00C5SE LUNDS kontor.",
    "Lars\u2019 sykkel st\u00E5r ved \u00C5se Lunds hus.",
};

// One road as the window takes it: its command and request, the number of requests it makes
// of the model (a chat's first turn also asks for its thread's title), and what of its reply the
// window shows.
struct Road {
  std::string name;
  std::string command;
  Json request;
  std::size_t requests = 1;
  std::function<std::string(const Json&)> shown = {};
};

class CloudNamesTest : public HeadlessAppTest, public ::testing::WithParamInterface<Wire> {
 protected:
  void take(const std::vector<Road>& roads, bool whole_transcript);

  void SetUp() override {
    shell_->windows = {"main", "meeting-popup"};
    ASSERT_NO_FATAL_FAILURE(start_app());
    const LibraryBuilder lib(db_);
    lib.finished_job(
        "j1",
        {{"name", "Intervju om \u00C5se Lunds team"}, {"language", "nb"}, {"origin", "meeting"}});
    for (std::size_t i = 0; i < kLines.size(); ++i) {
      lib.segment("j1", kLines[i],
                  {{"position", static_cast<int>(i)},
                   {"start_seconds", static_cast<int>(i) * 2},
                   {"end_seconds", static_cast<int>(i) * 2 + 2},
                   {"speaker_key", "SPEAKER_00"}});
    }
    // A project without a registry that names the coded person of the first one.
    lib.finished_job("j2", {{"name", "Verksted"}, {"language", "nb"}});
    lib.segment("j2", "\u00C5se Lunds traktor og Lars\u2019 sykkel er r\u00F8de.",
                {{"start_seconds", 0}, {"end_seconds", 2}, {"speaker_key", "SPEAKER_00"}});
    lib.insert("meeting_notes", {{"job_id", "j1"},
                                 {"content_md", "- \u00C5se Lunds forslag\n- Lars\u2019 sykkel"},
                                 {"created_at", 5},
                                 {"updated_at", 5}});
    p1_ = add("\u00C5se Lund");
    p2_ = add("Lars");
    grant_remote_consent({"openai_compatible", "anthropic", "gemini"});
  }

  // Codes a person; returns the code.
  std::string add(const std::string& text) {
    auto view = invoke("add_pii_entity",
                       {{"request", {{"job_id", "j1"}, {"category", "PERSON"}, {"text", text}}}});
    EXPECT_TRUE(view) << view.error();
    if (!view) return "";
    std::string code;
    for (const Json& e : (*view)["entities"]) {
      if (e["canonical"] == text) code = e["code"].get<std::string>();
    }
    EXPECT_FALSE(code.empty()) << view->dump();
    return code;
  }

  void use(const LlmStandIn& server) { use_provider(GetParam().provider(server)); }

  std::string p1_, p2_;
};

std::vector<Road> roads() {
  const Json job = {{"request", {{"job_id", "j1"}}}};
  const std::string question = "Hva sa \u00C5se Lunds team om Lars\u2019 sykkel?";
  auto text_of = [](const char* key) {
    return [key](const Json& reply) { return reply[key].get<std::string>(); };
  };
  return {
      {"summary", "summarize_job", job, 1, text_of("summary")},
      {"translation", "translate_job", {{"request", {{"job_id", "j1"}, {"target_lang", "en"}}}}},
      {"analysis", "analyze_transcript", job},
      {"enhanced notes",
       "generate_enhanced_notes",
       {{"jobId", "j1"}},
       1,
       text_of("enhanced_notes_md")},
      {"chat",
       "chat_with_transcript",
       {{"request", {{"job_id", "j1"}, {"history", Json::array()}, {"query", question}}}},
       1,
       text_of("answer")},
      {"streamed chat",
       "chat_with_transcript_streaming",
       {{"request",
         {{"job_id", "j1"}, {"thread_id", "t1"}, {"query", question}, {"stream_id", "s1"}}}},
       2},
  };
}

// The roads that quote the library: excerpts found by the search, the question beside them.
std::vector<Road> library_roads() {
  auto text_of = [](const char* key) {
    return [key](const Json& reply) { return reply[key].get<std::string>(); };
  };
  return {
      {"library chat",
       "chat_with_library_streaming",
       {{"request",
         {{"thread_id", "t2"},
          {"query", "\u00C5se Lunds sykkel"},
          {"stream_id", "s2"},
          {"context_mode", "library"}}}},
       2},
      {"ask anything",
       "ask_anything",
       {{"request", {{"query", "\u00C5se Lunds sykkel"}}}},
       1,
       text_of("answer")},
      // Excerpts of a project that codes nothing itself still go out with the library's codes.
      {"library chat quoting another project",
       "chat_with_library_streaming",
       {{"request",
         {{"thread_id", "t3"},
          {"query", "\u00C5se Lunds traktor"},
          {"stream_id", "s3"},
          {"context_mode", "library"}}}},
       2},
      {"ask anything quoting another project",
       "ask_anything",
       {{"request", {{"query", "\u00C5se Lunds traktor"}}}}},
  };
}

// Takes each road with the stand-in in the wire format of the test: what every request carried
// and what the window was shown.
void CloudNamesTest::take(const std::vector<Road>& roads, bool whole_transcript) {
  const Wire& wire = GetParam();
  // The model writes the codes back as it was sent them, genitives included.
  const std::string answer = p1_ + "s forslag og " + p1_ + "'s plan; " + p2_ + "\u2019 sykkel.";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    LlmStandIn server([&](const StandInRequest& request, int) {
      if (streamed(request)) return stream_reply(wire.stream(answer));
      if (road.command == "analyze_transcript") {
        return whole_reply(200, "OK", wire.whole(R"({"corrections":[],"speaker_labels":[]})"));
      }
      return whole_reply(200, "OK", wire.whole(answer));
    });
    use(server);
    auto reply = invoke(road.command, road.request);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(wait_until([&] { return server.requests().size() >= road.requests; }))
        << server.requests().size() << " requests";
    std::string sent;
    for (const StandInRequest& request : server.requests()) {
      collect_texts(Json::parse(request.body), sent);
    }
    const std::string seen = pii::normalize_for_matching(sent);
    for (const char* form : {"ase lund", "lars"}) {
      EXPECT_EQ(seen.find(form), std::string::npos) << form << " sent:\n" << sent;
    }
    EXPECT_NE(sent.find(p1_ + "s "), std::string::npos) << sent;
    if (whole_transcript) {
      // Excerpts carry only the segments found.
      EXPECT_NE(sent.find(p1_ + "'s plan"), std::string::npos) << sent;
      EXPECT_NE(sent.find(p1_ + "\u2019s notat"), std::string::npos) << sent;
    }
    EXPECT_NE(sent.find(p2_ + "\u2019 sykkel"), std::string::npos) << sent;
    if (road.shown) {
      const std::string shown = road.shown(*reply);
      EXPECT_NE(shown.find(kName + "s forslag"), std::string::npos) << shown;
      EXPECT_NE(shown.find(kName + "'s plan"), std::string::npos) << shown;
      EXPECT_NE(shown.find("Lars\u2019 sykkel"), std::string::npos) << shown;
    }
  }
}

TEST_P(CloudNamesTest, EveryProjectRoadSendsTheCodesWithTheirEndingsAndNoFormOfTheName) {
  take(roads(), true);
}

TEST_P(CloudNamesTest, EveryLibraryRoadSendsTheCodesWithTheirEndingsAndNoFormOfTheName) {
  take(library_roads(), false);
}

// Two projects, each numbering its people from 1: Åse Lund is coded in both (one person, as the
// registries say by her name), Siri Bakke in the second only. The Siri project's id sorts first.
class LibraryPeopleTest : public HeadlessAppTest, public ::testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_app());
    const LibraryBuilder lib(db_);
    lib.finished_job("b-intervju", {{"name", "Intervju en"}, {"language", "nb"}});
    lib.segment("b-intervju", "\u00C5se Lund sa at budsjettet holder.",
                {{"start_seconds", 0}, {"end_seconds", 2}, {"speaker_key", "SPEAKER_00"}});
    lib.finished_job("a-intervju", {{"name", "Intervju to"}, {"language", "nb"}});
    lib.segment("a-intervju", "Siri Bakke sa at budsjettet sprekker, og \u00C5se Lund nikket.",
                {{"start_seconds", 0}, {"end_seconds", 2}, {"speaker_key", "SPEAKER_00"}});
    code("b-intervju", "\u00C5se Lund");
    code("a-intervju", "Siri Bakke");
    code("a-intervju", "\u00C5se Lund");
    grant_remote_consent({"openai_compatible", "anthropic", "gemini"});
  }

  void code(const std::string& job, const std::string& text) {
    ASSERT_TRUE(invoke("add_pii_entity",
                       {{"request", {{"job_id", job}, {"category", "PERSON"}, {"text", text}}}}));
  }

  // The text the page was sent under the stream's event, piece by piece, once it ended.
  std::string shown(const std::string& stream) {
    const std::string prefix = "emit llm:chat:" + stream + " ";
    std::string text;
    bool ended = false;
    for (const std::string& call : shell_->calls()) {
      if (!call.starts_with(prefix)) continue;
      const Json event = Json::parse(call.substr(prefix.size()));
      if (event["kind"] == "delta") text += event["text"].get<std::string>();
      if (event["kind"] == "done") ended = true;
    }
    return ended ? text : std::string();
  }

  Json messages(const std::string& thread) {
    auto stored = invoke("get_chat_thread_messages", {{"threadId", thread}});
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : Json::array();
  }
};

TEST_P(LibraryPeopleTest, EachPersonOfTheSendHasOneCodeAndTheAnswerReadsWithTheNames) {
  const Wire& wire = GetParam();
  const std::regex asked("Hva sa (\\S+) og (\\S+) om budsjettet");
  // The model answers with the codes the question went out with, the one ending in a genitive.
  LlmStandIn server([&](const StandInRequest& request, int) {
    std::string sent;
    collect_texts(Json::parse(request.body), sent);
    std::smatch codes;
    std::string answer = "Ingen koder.";
    std::string title = "Ingen koder";
    if (std::regex_search(sent, codes, asked)) {
      answer = codes[1].str() + " sa ja; " + codes[2].str() + "s budsjett sprekker.";
      title = codes[1].str() + " og " + codes[2].str();
    }
    if (streamed(request)) return stream_reply(wire.stream(answer));
    return whole_reply(200, "OK", wire.whole(title));
  });
  use_provider(wire.provider(server));
  const std::string expected = "\u00C5se Lund sa ja; Siri Bakkes budsjett sprekker.";
  std::vector<std::string> first_codes;
  for (const std::string thread : {"t1", "t2"}) {
    SCOPED_TRACE(thread);
    const std::string stream = "s" + thread;
    const std::size_t before = server.requests().size();
    auto reply = invoke("chat_with_library_streaming",
                        {{"request",
                          {{"thread_id", thread},
                           {"query", "Hva sa \u00C5se Lund og Siri Bakke om budsjettet?"},
                           {"stream_id", stream},
                           {"context_mode", "library"}}}});
    ASSERT_TRUE(reply) << reply.error();
    std::set<std::string> quoted;
    for (const Json& source : (*reply)["sources"]) quoted.insert(source["job_id"]);
    EXPECT_EQ(quoted, (std::set<std::string>{"a-intervju", "b-intervju"})) << reply->dump();
    ASSERT_TRUE(wait_until([&] { return !shown(stream).empty() && messages(thread).size() == 2; }));

    std::string sent;
    for (std::size_t i = before; i < server.requests().size(); ++i) {
      if (streamed(server.requests()[i]))
        collect_texts(Json::parse(server.requests()[i].body), sent);
    }
    const std::string seen = pii::normalize_for_matching(sent);
    for (const char* form : {"ase lund", "siri bakke", "lund", "bakke"}) {
      EXPECT_EQ(seen.find(form), std::string::npos) << form << " sent:\n" << sent;
    }
    std::smatch codes;
    ASSERT_TRUE(std::regex_search(sent, codes, asked)) << sent;
    const std::string ase = codes[1].str();
    const std::string siri = codes[2].str();
    EXPECT_NE(ase, siri);
    // Åse is the same person in both projects: one code in both excerpts.
    EXPECT_NE(sent.find(ase + " sa at budsjettet holder."), std::string::npos) << sent;
    EXPECT_NE(sent.find(siri + " sa at budsjettet sprekker, og " + ase + " nikket."),
              std::string::npos)
        << sent;
    if (first_codes.empty()) {
      first_codes = {ase, siri};
    } else {
      EXPECT_EQ(first_codes, (std::vector<std::string>{ase, siri}));
    }

    EXPECT_EQ(shown(stream), expected);
    const Json stored = messages(thread);
    EXPECT_EQ(stored[1]["role"], "assistant");
    EXPECT_EQ(stored[1]["content"], expected);
    auto title = [&] {
      auto threads = invoke("list_library_chat_threads", Json::object());
      for (const Json& t : threads ? *threads : Json::array()) {
        if (t["id"] == thread) return t["title"].get<std::string>();
      }
      return std::string();
    };
    EXPECT_TRUE(wait_until([&] { return title() == "\u00C5se Lund og Siri Bakke"; })) << title();
  }

  // A later turn of a thread opened again sends its history, names and all, coded.
  const std::size_t before = server.requests().size();
  auto later = invoke("chat_with_library_streaming", {{"request",
                                                       {{"thread_id", "t1"},
                                                        {"query", "Og budsjettet?"},
                                                        {"stream_id", "s3"},
                                                        {"context_mode", "library"}}}});
  ASSERT_TRUE(later) << later.error();
  ASSERT_TRUE(wait_until([&] { return messages("t1").size() == 4; }));
  std::string sent;
  for (std::size_t i = before; i < server.requests().size(); ++i) {
    collect_texts(Json::parse(server.requests()[i].body), sent);
  }
  EXPECT_NE(sent.find(first_codes[0] + " sa ja; " + first_codes[1] + "s budsjett"),
            std::string::npos)
      << sent;
  for (const char* form : {"ase lund", "siri bakke"}) {
    EXPECT_EQ(pii::normalize_for_matching(sent).find(form), std::string::npos) << sent;
  }
}

INSTANTIATE_TEST_SUITE_P(Wires, LibraryPeopleTest, ::testing::ValuesIn(wires()),
                         [](const ::testing::TestParamInfo<Wire>& info) {
                           return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Wires, CloudNamesTest, ::testing::ValuesIn(wires()),
                         [](const ::testing::TestParamInfo<Wire>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tolvanmere::testing
