// Table rows of the library's folder and rename commands, with the readers of their requests.
// The database steps live in db/folder_commands.
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/all_commands.hpp"
#include "db/db_state.hpp"
#include "db/folder_commands.hpp"
#include "util/json_record.hpp"
#include "util/text_bounds.hpp"

namespace tolvanmere::commands {
namespace {

using Db = std::shared_ptr<db::DbState>;

// A request record given as an object of named fields or as an array of its fields in declared
// order; other members are ignored.
class Fields {
 public:
  // Only the outer shape is checked here; fields are judged when they are asked for. For an array,
  // the order of `names` gives each position its meaning: with {"name", "parent_id"}, `["Talks",
  // null]` holds the name at position 0 and the parent at position 1.
  static Result<Fields> of(const Json& value, std::vector<std::string_view> names) {
    if (!value.is_object() && !value.is_array()) return fail(invalid_type(value, "a struct"));
    return Fields(value, std::move(names));
  }

  // An absent field and a value that to_text refuses fail with different texts; just the first one
  // names the field.
  Result<std::string> text(std::string_view name) const {
    const Json* value = find(name);
    if (!value) return fail("missing field `" + std::string(name) + "`");
    return bounded(name, detail::to_text(*value));
  }

  // Absence is a success here and gives an empty optional, where text() would fail on it.
  Result<std::optional<std::string>> optional_text(std::string_view name) const {
    const Json* value = find(name);
    if (!value) return std::optional<std::string>();
    auto text = detail::to_optional_text(*value);
    // Both tests have to pass before `**text`: the first star opens the Result, the second the
    // optional inside it. A conversion error leaves here unchanged.
    if (!text || !*text) return text;
    auto checked = TRY(bounded(name, std::move(**text)));
    return std::optional<std::string>(std::move(checked));
  }

  // One bad entry fails the whole list, so a command never starts with part of the ids it was
  // given. An empty array is accepted and gives an empty list.
  Result<std::vector<std::string>> texts(std::string_view name) const {
    const Json* value = find(name);
    if (!value) return fail("missing field `" + std::string(name) + "`");
    if (!value->is_array()) return fail(invalid_type(*value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& entry : *value) {
      // The bound holds for each entry on its own, not for the list's total length, and the error
      // names the field without the entry's position.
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
    // A failed conversion passes through as it came, so the field's name is put in front of bound
    // errors alone.
    if (!text) return text;
    if (auto fault = util::text_fault(name, *text)) {
      return fail("`" + std::string(name) + "`: " + *fault);
    }
    return text;
  }

  // Null means the field was not given. In an array that is a position past its end: `["f1"]` read
  // as {"folder_id", "name"} finds "folder_id" and reports "name" as missing. Elements beyond the
  // declared names are never looked at.
  const Json* find(std::string_view name) const {
    if (value_.is_object()) return detail::member(value_, name);
    for (std::size_t i = 0; i < names_.size() && i < value_.size(); ++i) {
      if (names_[i] == name) return &value_[i];
    }
    return nullptr;
  }

  // Borrowed, not copied: the request's Json has to outlive this object. The readers keep to that
  // by using Fields within one call and returning strings of their own.
  const Json& value_;
  // Views too; the readers pass string literals, which live as long as the program.
  std::vector<std::string_view> names_;
};

struct CreateFolderRequest {
  std::string name;
  std::optional<std::string> parent_id;
};

struct RenameFolderRequest {
  std::string folder_id;
  std::string name;
};

struct MoveJobsToFolderRequest {
  std::vector<std::string> job_ids;
  std::optional<std::string> folder_id;
};

struct MoveFolderRequest {
  std::string folder_id;
  std::optional<std::string> new_parent_id;
};

struct BulkRenameRequest {
  std::vector<std::string> job_ids;
  std::string prefix;
  std::string suffix;
};

// Each requested id ends up in exactly one of the two, so `renamed` plus the size of `errors`
// equals the number of ids asked for. An id listed twice is run, and counted, twice.
struct BulkRenameResult {
  std::uint64_t renamed = 0;
  std::vector<std::string> errors;  // "{job id}: {text}", in request order
};
TOLVANMERE_JSON_RECORD(BulkRenameResult, renamed, errors)

// Each reader fails with the first field that is missing or of the wrong type.
Result<CreateFolderRequest> read_create_folder(const Json& value) {
  // This list is the wire order for requests sent as arrays. Swapping two names here would
  // silently swap their values for such callers, while requests sent as objects would not notice.
  auto fields = TRY(Fields::of(value, {"name", "parent_id"}));
  auto name = TRY(fields.text("name"));
  auto parent = TRY(fields.optional_text("parent_id"));
  return CreateFolderRequest{std::move(name), std::move(parent)};
}

Result<RenameFolderRequest> read_rename_folder(const Json& value) {
  auto fields = TRY(Fields::of(value, {"folder_id", "name"}));
  auto id = TRY(fields.text("folder_id"));
  auto name = TRY(fields.text("name"));
  return RenameFolderRequest{std::move(id), std::move(name)};
}

Result<MoveJobsToFolderRequest> read_move_jobs(const Json& value) {
  auto fields = TRY(Fields::of(value, {"job_ids", "folder_id"}));
  auto ids = TRY(fields.texts("job_ids"));
  auto folder = TRY(fields.optional_text("folder_id"));
  return MoveJobsToFolderRequest{std::move(ids), std::move(folder)};
}

Result<MoveFolderRequest> read_move_folder(const Json& value) {
  auto fields = TRY(Fields::of(value, {"folder_id", "new_parent_id"}));
  auto id = TRY(fields.text("folder_id"));
  auto parent = TRY(fields.optional_text("new_parent_id"));
  return MoveFolderRequest{std::move(id), std::move(parent)};
}

Result<BulkRenameRequest> read_bulk_rename(const Json& value) {
  auto fields = TRY(Fields::of(value, {"job_ids", "prefix", "suffix"}));
  auto ids = TRY(fields.texts("job_ids"));
  auto prefix = TRY(fields.optional_text("prefix"));
  auto suffix = TRY(fields.optional_text("suffix"));
  // An absent prefix or suffix becomes an empty text, so the database step needs no optionals.
  return BulkRenameRequest{std::move(ids), prefix.value_or(""), suffix.value_or("")};
}

// Request and state are taken by value, so the coroutine's frame owns them across the suspension;
// the shared pointer keeps DbState alive until the task is done. The other handlers follow the
// same pattern.
asio::awaitable<Result<db::Folder>> create_folder(CreateFolderRequest request, Db db) {
  // The request moves into the task, which therefore refers to nothing in this frame.
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::insert_folder(conn, request.name, request.parent_id);
  };
  co_return co_await db->run("create_folder", std::move(task));
}

asio::awaitable<Result<std::vector<db::Folder>>> list_folders(Db db) {
  co_return co_await db->run("list_folders", db::list_folder_rows);
}

asio::awaitable<Status> rename_folder(RenameFolderRequest request, Db db) {
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::rename_folder_row(conn, request.folder_id, request.name);
  };
  co_return co_await db->run("rename_folder", std::move(task));
}

asio::awaitable<Status> delete_folder(std::string folder_id, Db db) {
  auto task = [folder_id = std::move(folder_id)](db::Connection& conn) {
    return db::delete_folder_row(conn, folder_id);
  };
  co_return co_await db->run("delete_folder", std::move(task));
}

asio::awaitable<Status> move_folder(MoveFolderRequest request, Db db) {
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::update_folder_parent(conn, request.folder_id, request.new_parent_id);
  };
  co_return co_await db->run("move_folder", std::move(task));
}

asio::awaitable<Result<db::MoveJobsResult>> move_jobs_to_folder(MoveJobsToFolderRequest request,
                                                                Db db) {
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::update_jobs_folder(conn, request.job_ids, request.folder_id);
  };
  co_return co_await db->run("move_jobs_to_folder", std::move(task));
}

asio::awaitable<Status> rename_job(std::string job_id, std::string name, Db db) {
  auto task = [job_id = std::move(job_id), name = std::move(name)](db::Connection& conn) {
    return db::rename_job_row(conn, job_id, name);
  };
  co_return co_await db->run("rename_job", std::move(task));
}

// One Database task per job, awaited in turn, so other work may run between two jobs; a failed
// job is listed and the next one goes ahead.
asio::awaitable<Result<BulkRenameResult>> bulk_rename_jobs(BulkRenameRequest request, Db db) {
  BulkRenameResult result;
  for (const auto& id : request.job_ids) {
    // Captured by reference, which holds only because the task is awaited before the loop goes on
    // and `request` lives in this coroutine's frame. Starting the tasks side by side or detached
    // would need copies.
    auto task = [&id, &request](db::Connection& conn) {
      return db::add_to_job_name(conn, id, request.prefix, request.suffix);
    };
    // With the step "error" a failed task reads "join error: {cause}".
    auto done = co_await db->run("error", std::move(task));
    if (done) {
      ++result.renamed;
    } else {
      result.errors.push_back(id + ": " + done.error().text());
    }
  }
  // The command itself succeeds even when every job failed; callers have to look at `errors`.
  co_return result;
}

}  // namespace

void register_library_commands(CommandTable& table) {
  // Makes a new descriptor for every command. Descriptors have to stand in the order of the
  // handler's parameters, which is why the state comes last throughout.
  auto db_state = [] { return arg::state<db::DbState>("db"); };
  // Arguments given directly have camel-case names such as `jobId`, while the fields inside a
  // `request` record are in snake case, as the readers above spell them.
  table.add(
      async_command("rename_job", rename_job, arg::text("jobId"), arg::text("name"), db_state()));
  table.add(async_command("bulk_rename_jobs", bulk_rename_jobs,
                          arg::object("request", read_bulk_rename), db_state()));
  table.add(async_command("list_folders", list_folders, db_state()));
  table.add(async_command("create_folder", create_folder,
                          arg::object("request", read_create_folder), db_state()));
  table.add(async_command("rename_folder", rename_folder,
                          arg::object("request", read_rename_folder), db_state()));
  table.add(async_command("delete_folder", delete_folder, arg::text("folderId"), db_state()));
  table.add(async_command("move_folder", move_folder, arg::object("request", read_move_folder),
                          db_state()));
  table.add(async_command("move_jobs_to_folder", move_jobs_to_folder,
                          arg::object("request", read_move_jobs), db_state()));
}

}  // namespace tolvanmere::commands
