/*
 * Builds the JSON array of tools an assistant can call, each with a name, a description, an input
 * schema and behaviour hints. Small helpers make the schema fragments, entry() wraps one tool, and
 * two builders produce the transcript tools and the meeting tools. mcp_tool_catalogue() joins the
 * two lists and only then adds the hints, which annotations_for() picks by tool name. Nothing is
 * cached or shared, so each call builds a fresh value. The code here describes the tools; it
 * neither checks nor runs a call.
 */
#include "mcp/tool_catalogue.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tolvanmere::mcp {
namespace {

using Json = nlohmann::json;

// One named property of an object schema. The name can be a view because object_schema() copies it
// into a std::string key before it returns.
struct Prop {
  std::string_view name;
  Json schema;
};

// An empty description leaves the key out instead of writing an empty string, so prop("integer")
// gives just {"type":"integer"}.
Json prop(std::string_view type, std::string_view description = {}) {
  Json p = {{"type", type}};
  if (!description.empty()) p["description"] = description;
  return p;
}

Json string_list(std::string_view description = {}) {
  Json p = prop("array", description);
  // The doubled braces matter: the JSON library reads a list of pairs that each start with a
  // string as an object, while single braces here would give the array ["type","string"].
  p["items"] = {{"type", "string"}};
  return p;
}

// The values keep the order given. A default is told to the assistant only through the
// description, as with "Default yellow"; no "default" keyword is written, so whatever handles the
// call has to fill in the value.
Json enum_of(std::initializer_list<std::string_view> values, std::string_view description) {
  Json p = prop("string", description);
  p["enum"] = Json::array();
  for (auto v : values) p["enum"].push_back(v);
  return p;
}

// Describes an object from its properties and the names that must be present. The names in
// `required` are not compared with `props`, so a misspelt one would announce an argument the
// schema does not describe; keep both lists in step when renaming.
Json object_schema(std::initializer_list<Prop> props,
                   std::initializer_list<std::string_view> required, bool with_required = true) {
  // Json::object() makes "properties" an empty object from the start; a plain default value would
  // be null if no property followed.
  Json schema = {{"type", "object"}, {"properties", Json::object()}};
  // Properties are stored by key, so the order of `props` does not reach the output: transcribe
  // lists paths before folder, but folder is written first. If a name came twice, the later schema
  // would replace the earlier one.
  for (const auto& p : props) schema["properties"][std::string(p.name)] = p.schema;
  // With false the "required" key is absent altogether, which is how tools with only optional
  // arguments are announced; true with no names would write an empty array instead.
  if (with_required) {
    schema["required"] = Json::array();
    for (auto r : required) schema["required"].push_back(r);
  }
  return schema;
}

// The pairs form one JSON object. The schema is taken by value and moved in, so a large nested
// schema built in the call is not copied again here.
Json entry(std::string_view name, std::string_view description, Json schema) {
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Chooses the hints from the tool's name alone. A new tool that only reads or only adds must be
// entered in one of the two lists, or it is announced as destructive. The comparison is exact, so
// renaming a tool in its entry means renaming it here too.
Json annotations_for(const Json& entry) {
  static constexpr std::string_view kReadOnly[] = {"job_status",    "get_transcript",
                                                   "search",        "review_transcript",
                                                   "list_meetings", "get_meeting"};
  static constexpr std::string_view kAdding[] = {"transcribe", "highlight"};
  // The key is tested before it is read because operator[] on a const object requires the key to
  // exist. A missing or non-string name becomes empty, matches neither list and gets the cautious
  // hints below.
  std::string name = entry.contains("name") && entry["name"].is_string()
                         ? entry["name"].get<std::string>()
                         : std::string();
  for (auto n : kReadOnly) {
    if (n == name) return {{"readOnlyHint", true}, {"openWorldHint", false}};
  }
  for (auto n : kAdding) {
    if (n == name) {
      return {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};
    }
  }
  // Whatever is in neither list lands here, for example propose_edits, rename_speaker and
  // save_context, which can change or replace existing content.
  return {{"readOnlyHint", false}, {"destructiveHint", true}, {"openWorldHint", false}};
}

Json transcript_tool_entries() {
  // Shared by propose_edits, highlight and replace_all, so the three explain in the same words
  // where the version comes from.
  const Json base_version = prop("string", "From review_transcript, or the previous propose_edits");
  // One correction names its place twice, by word number and by the exact old words. An empty
  // `new` means deletion, yet the key is still required, so a deletion has to be spelt out and
  // cannot arise from a forgotten argument.
  Json edit = object_schema(
      {{"segment_id", prop("integer")},
       {"w", prop("integer", "Number of the first word replaced, in its line")},
       {"old", prop("string", "The exact words replaced, without the \u27e6n|\u27e7 marks")},
       {"new", prop("string", "The replacement; empty to delete")}},
      {"segment_id", "w", "old", "new"});
  Json edits = prop("array");
  edits["items"] = edit;
  // Same addressing as an edit, but with `words` in place of `old` and no replacement text, since
  // a highlight only marks a place.
  Json span = object_schema(
      {{"segment_id", prop("integer")},
       {"w", prop("integer", "Number of the first word, in its line")},
       {"words", prop("string", "The exact words to highlight, without the \u27e6n|\u27e7 marks")}},
      {"segment_id", "w", "words"});
  Json spans = prop("array");
  spans["items"] = span;
  Json out = Json::array();
  out.push_back(
      entry("transcribe",
            "Transcribe local audio/video files offline in Vornik. Returns job ids at once; check "
            "job_status, then read with get_transcript.",
            object_schema({{"paths", string_list("Local file paths (no URLs)")},
                           {"folder", prop("string",
                                           "Shared Vornik folder (name or id). Leave out unless "
                                           "the user names one: the files then go to Unfiled")}},
                          {"paths"})));
  out.push_back(entry("job_status", "Status of Vornik transcription jobs.",
                      object_schema({{"job_ids", string_list()}}, {"job_ids"})));
  // The page size and its limit stand in the description only; the schema has no minimum or
  // maximum. Changing how large a page may be means changing this text as well. The same holds for
  // the limits in search, review_transcript and list_meetings.
  out.push_back(entry(
      "get_transcript",
      "Read a finished transcript as `[segment_id] mm:ss Speaker: text` lines, one page at a time.",
      object_schema(
          {{"job_id", prop("string")},
           {"from_segment",
            prop("integer", "Segment id to start at (from the previous page or a search hit)")},
           {"max_chars", prop("integer", "Page size; default 10000, max 40000")}},
          {"job_id"})));
  out.push_back(entry(
      "search",
      "Search transcripts in the Vornik folders shared with assistants. Returns snippets with job "
      "id, segment id, time and an vornik:// link to cite.",
      object_schema({{"query", prop("string")},
                     {"folder", prop("string", "Only this shared folder (name or id)")},
                     {"limit", prop("integer", "Default 8, max 25")}},
                    {"query"})));
  out.push_back(entry(
      "review_transcript",
      "Read a finished transcript to correct it: words numbered per line, uncertain ones marked "
      "\u27e6n|word\u27e7, the job's vocabulary, and the base_version propose_edits needs.",
      object_schema(
          {{"job_id", prop("string")},
           {"from_segment", prop("integer", "Segment id to start at (from the previous page)")},
           {"max_chars", prop("integer", "Page size; default 20000, max 40000")}},
          {"job_id"})));
  out.push_back(entry(
      "propose_edits",
      "Propose corrections to a transcript read with review_transcript. Vornik applies some on its "
      "own and leaves the rest for the user to review in its editor.",
      object_schema({{"job_id", prop("string")}, {"base_version", base_version}, {"edits", edits}},
                    {"job_id", "base_version", "edits"})));
  out.push_back(entry(
      "highlight",
      "Highlight words in a transcript read with review_transcript, e.g. spots the user should "
      "check by hand. Highlights never change the words.",
      object_schema(
          {{"job_id", prop("string")},
           {"base_version", base_version},
           {"color",
            enum_of({"yellow", "green", "blue", "pink", "violet", "orange"}, "Default yellow")},
           {"note", prop("string", "Optional note shown with every highlight of this call")},
           {"spans", spans}},
          {"job_id", "base_version", "spans"})));
  out.push_back(entry(
      "replace_all",
      "Replace every occurrence of a word or phrase in a transcript, e.g. a name the recogniser "
      "gets wrong each time. Case and surrounding punctuation are ignored when finding; each "
      "replacement goes through the same rules as propose_edits.",
      object_schema({{"job_id", prop("string")},
                     {"base_version", base_version},
                     {"find", prop("string", "The word(s) as transcribed")},
                     {"replace", prop("string", "What to write instead")}},
                    {"job_id", "base_version", "find", "replace"})));
  out.push_back(entry(
      "rename_speaker",
      "Rename a speaker throughout a transcript, e.g. \"Speaker 1\" to the person's name once you "
      "know who it is. Applies at once; the user can rename it back in Vornik's editor.",
      object_schema(
          {{"job_id", prop("string")},
           {"speaker",
            prop("string", "The speaker's name as the transcript shows it, e.g. \"Speaker 1\"")},
           {"name", prop("string", "The new name")}},
          {"job_id", "speaker", "name"})));
  return out;
}

}  // namespace

// These entries come without annotations; mcp_tool_catalogue() adds them. A caller that uses this
// list directly sees only name, description and inputSchema.
Json meeting_tool_entries() {
  Json out = Json::array();
  out.push_back(entry(
      "list_meetings",
      "List meetings in Vornik: upcoming preps, recent recordings, or recordings waiting for "
      "follow-up.",
      object_schema(
          {{"when", enum_of({"upcoming", "recent", "waiting"}, "Default: upcoming and recent")},
           {"folder", prop("string", "Only this shared folder (name or id)")},
           {"limit", prop("integer", "Recordings listed; default 10, max 50")}},
          {}, false)));
  out.push_back(entry(
      "get_meeting",
      "One meeting as context: its prep (agenda, people, vocabulary, files), the user's notes, "
      "enhanced notes, context note, and the transcript's job id.",
      object_schema({{"id", prop("string", "Prep id or job id")}}, {"id"})));
  // Nothing is marked as required because one tool both creates and updates. That base_version is
  // needed once id is given is said in its description alone, so the schema accepts an id without
  // it.
  out.push_back(entry(
      "prepare_meeting",
      "Create a meeting prep in Vornik, or update one not recorded yet. The user records the "
      "meeting from it; people and vocabulary help the transcript.",
      object_schema(
          {{"id", prop("string", "Prep to update")},
           {"base_version",
            prop("string", "Needed with id; from get_meeting or the last prepare_meeting")},
           {"title", prop("string")},
           {"when", prop("string", "Local date and time, e.g. 2026-11-05 14:00")},
           {"folder", prop("string", "Shared folder (name or id); Unfiled when left out")},
           {"people", string_list("Who attends; replaces the list")},
           {"agenda", prop("string", "Markdown the user sees in their meeting notes; replaces it")},
           {"vocabulary", string_list("Names and terms to spell right; added to the prep's")},
           {"language", prop("string", "Spoken language code, e.g. nl; auto-detected by default")},
           {"files", string_list("Local documents to link (PDF, Word, text, Markdown)")}},
          {}, false)));
  // The three save tools each ask for a different version from get_meeting: notes here, user notes
  // in save_user_notes and context in save_context. The descriptions are what keeps an assistant
  // from mixing them up.
  out.push_back(entry(
      "save_meeting_notes",
      "Save enhanced notes for a recorded meeting; Vornik shows them as its Enhanced notes. The "
      "user's own notes are never changed.",
      object_schema({{"id", prop("string", "Job id or prep id")},
                     {"markdown", prop("string")},
                     {"base_version", prop("string", "notes version from get_meeting")}},
                    {"id", "markdown", "base_version"})));
  out.push_back(entry(
      "save_user_notes",
      "Write the notes the user took in a recorded meeting (My notes in Vornik): replace them, or "
      "add below them with append. Change the user's own words only where they asked you to.",
      object_schema(
          {{"id", prop("string", "Job id or prep id")},
           {"markdown", prop("string")},
           {"base_version", prop("string", "user notes version from get_meeting")},
           {"append",
            prop("boolean", "Add markdown below the user's notes instead of replacing them")}},
          {"id", "markdown", "base_version"})));
  out.push_back(
      entry("save_context",
            "Replace a meeting's context note: background worth keeping with it (mail excerpts, "
            "document references, what was decided). Markdown.",
            object_schema({{"id", prop("string", "Prep id or job id")},
                           {"markdown", prop("string")},
                           {"base_version", prop("string", "context version from get_meeting")}},
                          {"id", "markdown", "base_version"})));
  return out;
}

Json mcp_tool_catalogue() {
  Json tools = transcript_tool_entries();
  // Transcript tools come first and meeting tools after them. The elements are moved out of a
  // temporary array that lives until the loop ends.
  for (auto& e : meeting_tool_entries()) tools.push_back(std::move(e));
  // Runs after the lists are joined, so the tools of both get their hints from the same place.
  for (auto& e : tools) e["annotations"] = annotations_for(e);
  return tools;
}

}  // namespace tolvanmere::mcp
