#pragma once
// One statement run with its parameters: the step that a single insert, update or delete takes.
#include <functional>
#include <string_view>

#include "db/sqlite.hpp"

namespace tolvanmere::db {

// Prepares `sql`, lets `bind` set its parameters and runs it to the end. The texts are those of
// the preparation and of the run.
Status run_bound(Connection& conn, std::string_view sql,
                 const std::function<void(Statement&)>& bind);

}  // namespace tolvanmere::db
