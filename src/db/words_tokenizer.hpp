#pragma once
// The words index's tokenizer: unicode61's words, with the characters of the scripts written
// without spaces between words (Chinese, Japanese, Korean) left out. unicode61 keeps a whole run
// of such text as one token that no search asks for, so the index held a second copy of the
// text; those scripts are found through the three-character index instead.
//
// It takes unicode61's name on the program's connections, so the schema names the tokenizer
// every SQLite has: any other reader or writer of the library (a test's own, an older program)
// still opens the words index, and differs only in the tokens of those scripts, which no search
// reads.
#include <sqlite3.h>

#include "util/result.hpp"

namespace tolvanmere::db {

// The code points of the scripts written without spaces between words: the ranges the schema's
// three-character index holds and the search sends there.
bool is_unspaced_script(char32_t c);

// Puts the tokenizer in unicode61's place on `db` (the tables opened afterwards use it).
// "register words tokenizer: {cause}".
Status register_words_tokenizer(sqlite3* db);

// The same as an automatic extension's entry point, so that every connection has it.
int words_tokenizer_entry(sqlite3* db, char** error, const sqlite3_api_routines* api);

}  // namespace tolvanmere::db
