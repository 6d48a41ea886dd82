#pragma once
// The words index's tokenizer: unicode61's words, with each character of the scripts written
// without spaces between words (Chinese, Japanese, Korean) a token of its own. unicode61 keeps a
// whole run of such text as one token, which finds no word inside it and holds a second copy of
// the text; one character a token finds any run as a phrase, with the index's ranking, in a
// fraction of the room.
//
// It takes unicode61's name on the program's connections, so the schema names the tokenizer
// every SQLite has: any other reader or writer of the library (a test's own, an older program)
// still opens the words index, and differs only in the tokens of those scripts, which it keeps
// whole and no search of this program asks for.
#include <sqlite3.h>

#include "util/result.hpp"

namespace tolvanmere::db {

// The code points of the scripts written without spaces between words: the ranges the
// tokenizer takes one by one.
bool is_unspaced_script(char32_t c);

// Puts the tokenizer in unicode61's place on `db` (the tables opened afterwards use it), with
// the SQL function is_composed(text) the index's upgrades ask. The tokenizer reads every text
// and query in its composed form (NFC). "register words tokenizer: {cause}".
Status register_words_tokenizer(sqlite3* db);

// The same as an automatic extension's entry point, so that every connection has it.
int words_tokenizer_entry(sqlite3* db, char** error, const sqlite3_api_routines* api);

}  // namespace tolvanmere::db
