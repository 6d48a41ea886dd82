// Table rows of the library's folder and rename commands, with the readers of their requests;
// their bodies live in jobs/library_commands.
#include <string_view>
#include <vector>

#include "commands/all_commands.hpp"
#include "jobs/library_commands.hpp"
#include "util/text_bounds.hpp"

namespace tolvanmere::commands {
namespace {

// A request record given as an object of named fields or as an array of its fields in declared
// order; other members are ignored.
class Fields {
 public:
  // The names must stand in the declared order of the fields, since an array is matched by
  // position. Null, numbers, strings and booleans are refused here, before a field is looked up.
  static Result<Fields> of(const Json& value, std::vector<std::string_view> names) {
    if (!value.is_object() && !value.is_array()) return fail(invalid_type(value, "a struct"));
    return Fields(value, std::move(names));
  }

  Result<std::string> text(std::string_view name) const {
    const Json* value = find(name);
    if (!value) return fail(ErrorCode::invalid_args, "missing field `" + std::string(name) + "`");
    return bounded(name, detail::to_text(*value));
  }

  // An absent field is no failure and gives an empty optional; a field of the wrong type still
  // fails.
  Result<std::optional<std::string>> optional_text(std::string_view name) const {
    const Json* value = find(name);
    if (!value) return std::optional<std::string>();
    auto text = detail::to_optional_text(*value);
    // Passes on a failure, or a value read as absent, unchanged; only a real string goes on to the
    // bounds check.
    if (!text || !*text) return text;
    auto checked = TRY(bounded(name, std::move(**text)));
    return std::optional<std::string>(std::move(checked));
  }

  // The field is required, but an empty array is accepted and gives an empty list. The first bad
  // entry fails the whole request, so a caller never gets part of the list.
  Result<std::vector<std::string>> texts(std::string_view name) const {
    const Json* value = find(name);
    if (!value) return fail(ErrorCode::invalid_args, "missing field `" + std::string(name) + "`");
    if (!value->is_array()) return fail(invalid_type(*value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& entry : *value) {
      // The bound applies to each entry by itself, under the name of the list.
      auto text = TRY(bounded(name, detail::to_text(entry)));
      out.push_back(std::move(text));
    }
    return out;
  }

 private:
  Fields(const Json& value, std::vector<std::string_view> names)
      : value_(value), names_(std::move(names)) {}

  // A field given by position keeps the bound it would have under its name.
  static Result<std::string> bounded(std::string_view name, Result<std::string> text) {
    // A failed read passes through with its own error, so callers can hand over the result of a
    // conversion without testing it first.
    if (!text) return text;
    if (auto fault = util::text_fault(name, *text)) {
      return fail(ErrorCode::invalid_args, "`" + std::string(name) + "`: " + *fault);
    }
    return text;
  }

  const Json* find(std::string_view name) const {
    if (value_.is_object()) return detail::member(value_, name);
    // Stops at the shorter of the two lists. With the names folder_id and new_parent_id, the array
    // ["f1"] gives folder_id "f1" and no new_parent_id; a third entry would be ignored. A name
    // left out of the list given to of() is not found in an array.
    for (std::size_t i = 0; i < names_.size() && i < value_.size(); ++i) {
      if (names_[i] == name) return &value_[i];
    }
    return nullptr;
  }

  // A reference, not a copy: the request value must outlive this object. The readers below keep to
  // that by using Fields as a local and returning strings of their own. The names are views too,
  // here of string literals.
  const Json& value_;
  std::vector<std::string_view> names_;
};

// Each reader fails with the first field that is missing or of the wrong type.
Result<jobs::CreateFolderRequest> read_create_folder(const Json& value) {
  auto fields = TRY(Fields::of(value, {"name", "parent_id"}));
  auto name = TRY(fields.text("name"));
  auto parent = TRY(fields.optional_text("parent_id"));
  return jobs::CreateFolderRequest{std::move(name), std::move(parent)};
}

Result<jobs::RenameFolderRequest> read_rename_folder(const Json& value) {
  auto fields = TRY(Fields::of(value, {"folder_id", "name"}));
  auto id = TRY(fields.text("folder_id"));
  auto name = TRY(fields.text("name"));
  return jobs::RenameFolderRequest{std::move(id), std::move(name)};
}

Result<jobs::MoveJobsToFolderRequest> read_move_jobs(const Json& value) {
  // As an array the same request reads [["j1", "j2"], "f1"]: the ids first, then the folder.
  // Without the second entry, the folder is an empty optional.
  auto fields = TRY(Fields::of(value, {"job_ids", "folder_id"}));
  auto ids = TRY(fields.texts("job_ids"));
  auto folder = TRY(fields.optional_text("folder_id"));
  return jobs::MoveJobsToFolderRequest{std::move(ids), std::move(folder)};
}

Result<jobs::MoveFolderRequest> read_move_folder(const Json& value) {
  auto fields = TRY(Fields::of(value, {"folder_id", "new_parent_id"}));
  // The folder is required and the new parent is not, so a request that names only the folder
  // reaches move_folder with an empty optional.
  auto id = TRY(fields.text("folder_id"));
  auto parent = TRY(fields.optional_text("new_parent_id"));
  return jobs::MoveFolderRequest{std::move(id), std::move(parent)};
}

Result<jobs::BulkRenameRequest> read_bulk_rename(const Json& value) {
  auto fields = TRY(Fields::of(value, {"job_ids", "prefix", "suffix"}));
  auto ids = TRY(fields.texts("job_ids"));
  auto prefix = TRY(fields.optional_text("prefix"));
  auto suffix = TRY(fields.optional_text("suffix"));
  // The rename body gets plain strings, so it cannot tell an omitted prefix or suffix from an
  // empty one.
  return jobs::BulkRenameRequest{std::move(ids), prefix.value_or(""), suffix.value_or("")};
}

}  // namespace

// Arguments that stand alone use camel case, as in "jobId" and "folderId", while the fields inside
// a request use snake case, as in "folder_id". The descriptors follow the parameter order of the
// bodies, with the database state last.
void register_library_commands(CommandTable& table) {
  auto db_state = [] { return arg::state<db::DbState>("db"); };
  table.add(async_command("rename_job", jobs::rename_job, arg::text("jobId"), arg::text("name"),
                          db_state()));
  table.add(async_command("bulk_rename_jobs", jobs::bulk_rename_jobs,
                          arg::object("request", read_bulk_rename), db_state()));
  table.add(async_command("list_folders", jobs::list_folders, db_state()));
  table.add(async_command("create_folder", jobs::create_folder,
                          arg::object("request", read_create_folder), db_state()));
  table.add(async_command("rename_folder", jobs::rename_folder,
                          arg::object("request", read_rename_folder), db_state()));
  table.add(async_command("delete_folder", jobs::delete_folder, arg::text("folderId"), db_state()));
  table.add(async_command("move_folder", jobs::move_folder,
                          arg::object("request", read_move_folder), db_state()));
  table.add(async_command("move_jobs_to_folder", jobs::move_jobs_to_folder,
                          arg::object("request", read_move_jobs), db_state()));
}

}  // namespace tolvanmere::commands
