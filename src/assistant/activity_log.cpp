#include "assistant/activity_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant/tool_text.hpp"
#include "bridge/json_value.hpp"
#include "util/fd_io.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::assistant {
namespace js = util::json_strict;

namespace {

std::string cause(int error) {
  return std::strerror(error);
}

void put_string(std::string& out, std::string_view text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string clean_tool_name(std::string_view tool) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < tool.size() && count < kActivityToolMaxChars;) {
    std::string_view rest = tool.substr(i);
    std::string_view one = take_chars(rest, 1);
    if (one.empty()) break;
    auto lead = static_cast<unsigned char>(one[0]);
    bool control = lead < 0x20 || lead == 0x7F ||
                   (one.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(one[1]) >= 0x80 &&
                    static_cast<unsigned char>(one[1]) <= 0x9F);
    if (!control) {
      kept.append(one);
      ++count;
    }
    i += one.size();
  }
  return kept;
}

// Lines as the log splits them: a line feed ends a line and takes one carriage return before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(cause(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail("read failed");
  return bytes.str();
}

Status compact(const std::filesystem::path& path) {
  auto text = read_whole(path);
  if (!text) return fail(text.error().within("read activity"));
  auto lines = split_lines(*text);
  std::size_t total = 0;
  std::size_t taken = 0;
  for (std::size_t walked = 0; walked < lines.size() && walked < kActivityLogKeepLines; ++walked) {
    std::size_t next = total + lines[lines.size() - 1 - walked].size() + 1;
    if (next > kActivityLogKeepBytes) break;
    total = next;
    ++taken;
  }
  std::string kept;
  kept.reserve(total);
  for (std::size_t i = lines.size() - taken; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept += '\n';
  }
  auto dir = path.parent_path();
  if (dir.empty()) return fail("activity log has no parent dir");
  std::string temp = (dir / "assistant-activity.jsonl.XXXXXX").string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(util::write_failure("temp activity file", errno));
  if (const int error = util::write_all(fd, kept); error != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(util::write_failure("write activity", error));
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(util::write_failure("replace activity log", error));
  }
  return {};
}

}  // namespace

ActivityEntry make_activity_entry(std::string_view client, std::string_view tool,
                                  const ToolOutcome& outcome) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return ActivityEntry{
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
      std::string(client),
      clean_tool_name(tool),
      outcome.status,
      outcome.job_ids,
      char_count(outcome.text),
      outcome.note,
      outcome.edits,
  };
}

void write_activity_entry(const ActivityEntry& entry, std::string& out) {
  out += fmt::format("{{\"at_ms\":{},\"client\":", entry.at_ms);
  put_string(out, entry.client);
  out += ",\"tool\":";
  put_string(out, entry.tool);
  out += ",\"status\":";
  put_string(out, activity_status_name(entry.status));
  out += ",\"job_ids\":[";
  for (std::size_t i = 0; i < entry.job_ids.size(); ++i) {
    if (i) out += ',';
    put_string(out, entry.job_ids[i]);
  }
  out += fmt::format("],\"chars\":{}", entry.chars);
  if (entry.note) {
    out += ",\"note\":";
    put_string(out, *entry.note);
  }
  if (!entry.edits.empty()) {
    out += ",\"edits\":[";
    for (std::size_t i = 0; i < entry.edits.size(); ++i) {
      const auto& e = entry.edits[i];
      if (i) out += ',';
      out += fmt::format("{{\"segment_id\":{},\"old\":", e.segment_id);
      put_string(out, e.old_text);
      out += ",\"new\":";
      put_string(out, e.new_text);
      out += ",\"class\":";
      put_string(out, e.edit_class);
      out += ",\"outcome\":";
      put_string(out, e.outcome);
      if (e.reason) {
        out += ",\"reason\":";
        put_string(out, *e.reason);
      }
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

namespace {

js::Decoded<std::string> text_of(const js::Value& v) {
  return js::read_string(v);
}

js::Decoded<EditRecord> read_edit(const js::Value& value) {
  static constexpr js::FieldKey kKeys[] = {{"segment_id", true}, {"old", true},
                                           {"new", true},        {"class", true},
                                           {"outcome", true},    {"reason", false}};
  EditRecord edit;
  TRY(js::read_fields(value, {"struct EditRecord"}, kKeys,
                      [&](std::size_t i, const js::Value& v) -> js::Checked {
                        if (i == 0) {
                          auto n = TRY(bridge::read_i64(v));
                          edit.segment_id = n;
                          return {};
                        }
                        if (i == 5) {
                          auto r = TRY(js::read_optional_string(v));
                          edit.reason = r;
                          return {};
                        }
                        auto t = TRY(text_of(v));
                        std::string* slots[] = {nullptr, &edit.old_text, &edit.new_text,
                                                &edit.edit_class, &edit.outcome};
                        *slots[i] = std::move(t);
                        return {};
                      }));
  return edit;
}

}  // namespace

std::optional<ActivityEntry> read_activity_line(std::string_view line) {
  auto value = js::parse(line);
  if (!value || !value->object()) return std::nullopt;
  static constexpr js::FieldKey kKeys[] = {{"at_ms", true},  {"client", true},  {"tool", true},
                                           {"status", true}, {"job_ids", true}, {"chars", true},
                                           {"note", false},  {"edits", false}};
  ActivityEntry entry;
  auto status = js::read_fields(*value, {"struct ActivityEntry"}, kKeys,
                                [&](std::size_t i, const js::Value& v) -> js::Checked {
                                  switch (i) {
                                    case 0: {
                                      auto n = TRY(bridge::read_i64(v));
                                      entry.at_ms = n;
                                      return {};
                                    }
                                    case 1:
                                    case 2: {
                                      auto t = TRY(text_of(v));
                                      (i == 1 ? entry.client : entry.tool) = std::move(t);
                                      return {};
                                    }
                                    case 3: {
                                      auto t = TRY(text_of(v));
                                      if (t == "ok") {
                                        entry.status = ActivityStatus::ok;
                                      } else if (t == "refused") {
                                        entry.status = ActivityStatus::refused;
                                      } else if (t == "error") {
                                        entry.status = ActivityStatus::error;
                                      } else {
                                        return std::unexpected(js::invalid_type(v, "a status"));
                                      }
                                      return {};
                                    }
                                    case 4: {
                                      auto ids = TRY(js::read_string_list(v));
                                      entry.job_ids = std::move(ids);
                                      return {};
                                    }
                                    case 5: {
                                      auto n = TRY(bridge::read_u64(v));
                                      entry.chars = n;
                                      return {};
                                    }
                                    case 6: {
                                      auto note = TRY(js::read_optional_string(v));
                                      entry.note = std::move(note);
                                      return {};
                                    }
                                    default: {
                                      const auto* items = v.array();
                                      if (!items)
                                        return std::unexpected(js::invalid_type(v, "a sequence"));
                                      for (const auto& item : *items) {
                                        auto edit = TRY(read_edit(item));
                                        entry.edits.push_back(std::move(edit));
                                      }
                                      return {};
                                    }
                                  }
                                });
  if (!status) return std::nullopt;
  return entry;
}

Status append_activity_entry(ActivityLogState& log, const ActivityEntry& entry) {
  std::lock_guard lock(log.lock());
  if (log.poisoned()) return fail("activity log lock: poisoned lock: another task failed inside");
  std::string line;
  write_activity_entry(entry, line);
  line += '\n';
  const auto& path = log.path();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(util::write_failure("open " + path.string(), errno));
  struct stat st {};
  const bool had_size = ::fstat(fd, &st) == 0;
  const off_t before = st.st_size;
  const int error = util::write_all(fd, line);
  // A line cut short by a full disk is taken back, so the next line does not run on from it.
  if (error != 0 && had_size) (void)::ftruncate(fd, before);
  bool sized = error == 0 && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (error != 0) return fail(util::write_failure("write activity", error));
  if (!sized || static_cast<std::size_t>(st.st_size) <= kActivityLogMaxBytes) return {};
  return compact(path);
}

Result<std::vector<ActivityEntry>> read_activity_log(ActivityLogState& log, std::size_t count) {
  std::lock_guard lock(log.lock());
  if (log.poisoned()) return fail("activity log lock: poisoned lock: another task failed inside");
  std::error_code ec;
  if (!std::filesystem::exists(log.path(), ec)) return std::vector<ActivityEntry>{};
  auto text = read_whole(log.path());
  if (!text) return fail(text.error().within(fmt::format("read {}", log.path().string())));
  std::vector<ActivityEntry> entries;
  auto lines = split_lines(*text);
  for (auto it = lines.rbegin(); it != lines.rend() && entries.size() < count; ++it) {
    if (!js::valid_utf8(*it)) continue;
    if (auto entry = read_activity_line(*it)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tolvanmere::assistant
