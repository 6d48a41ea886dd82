#pragma once
// The SQL scripts of the library's schema steps (Parts 4.201 and 4.214), kept in the program.
#include <string_view>

namespace tolvanmere::db::schema {

// The pragmas at the head of script 1. The runner executes them outside the step's
// transaction, where SQLite honours them (journal_mode cannot change inside one and
// foreign_keys is ignored there).
extern const std::string_view kInitPragmas;

// The script of step `step` (1 to 8 and 10 to 34), each ending with its own version row.
// Script 1 is given without its pragmas. Script 19 holds its own bracket (foreign keys off,
// BEGIN IMMEDIATE ... COMMIT, foreign keys on); every other script holds no transaction, the
// runner puts one around it. Empty for 9 (a code-side step) and numbers out of range.
std::string_view script(int step);

}  // namespace tolvanmere::db::schema
