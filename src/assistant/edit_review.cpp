/*
 * Wraps the edit store's calls as coroutines that answer in JSON. Each one packs its arguments
 * into a lambda and hands it to db->run, which supplies the connection, so the store functions run
 * inside that call and not in the coroutine body. Store errors travel back through TRY in the same
 * Result as the answer.
 */
#include "assistant/edit_review.hpp"

namespace tolvanmere::assistant {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

asio::awaitable<Result<Json>> list_assistant_edits(std::shared_ptr<db::DbState> db,
                                                   std::string job_id) {
  auto list = [job_id = std::move(job_id)](db::Connection& conn) -> Result<Json> {
    auto edits = TRY(list_job_edits(conn, job_id));
    Json out = Json::array();
    for (const AssistantEdit& e : edits) out.push_back(to_json(e));
    return out;
  };
  co_return co_await db->run("list_assistant_edits", std::move(list));
}

asio::awaitable<Result<Json>> resolve_assistant_edit(std::shared_ptr<db::DbState> db,
                                                     std::int64_t id, std::string action) {
  auto resolve = [id, action = std::move(action)](db::Connection& conn) -> Result<Json> {
    // A stale edit is a normal answer, not an error: the store returns true when the edit's words
    // could not be found, and only a real failure leaves through TRY.
    auto stale = TRY(resolve_edit(conn, id, action));
    return Json(stale ? "stale" : "done");
  };
  co_return co_await db->run("resolve_assistant_edit", std::move(resolve));
}

asio::awaitable<Result<Json>> resolve_all_assistant_edits(std::shared_ptr<db::DbState> db,
                                                          std::string job_id, std::string action) {
  auto resolve = [job_id = std::move(job_id),
                  action = std::move(action)](db::Connection& conn) -> Result<Json> {
    auto count = TRY(resolve_all_edits(conn, job_id, action));
    Json out;
    out["done"] = count.done;
    out["stale"] = count.stale;
    return out;
  };
  co_return co_await db->run("resolve_all_assistant_edits", std::move(resolve));
}

}  // namespace tolvanmere::assistant
