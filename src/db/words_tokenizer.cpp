#include "db/words_tokenizer.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "util/caseless_text.hpp"

namespace tolvanmere::db {
namespace {

// SQLite's own unicode61, which the tokenizer wraps.
struct Inner {
  fts5_tokenizer methods;
  void* context = nullptr;
};

struct WordsTokenizer {
  fts5_tokenizer inner;
  Fts5Tokenizer* instance = nullptr;
};

struct Forward {
  void* context;
  int (*token)(void*, int, const char*, int, int, int);
};

// The code point at `at` of valid UTF-8 (the tokens unicode61 hands over), `at` moved past it.
char32_t next_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t c = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
  for (; more > 0 && at < text.size(); --more) {
    c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return c;
}

// Splits a token of unicode61 at the characters of those scripts: each of them passes on as a
// token of its own, each stretch of other characters as it is ("iphone" of "iphone用"). A run of
// those scripts is then a row of tokens, found as a phrase.
int on_token(void* context, int flags, const char* token, int size, int start, int end) {
  const auto* forward = static_cast<const Forward*>(context);
  const std::string_view text(token, static_cast<std::size_t>(size));
  auto pass = [&](std::size_t from, std::size_t to) {
    return forward->token(forward->context, flags, token + from, static_cast<int>(to - from), start,
                          end);
  };
  std::size_t piece = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (!is_unspaced_script(next_point(text, at))) continue;
    if (here > piece) {
      if (int rc = pass(piece, here); rc != SQLITE_OK) return rc;
    }
    if (int rc = pass(here, at); rc != SQLITE_OK) return rc;
    piece = at;
  }
  if (piece < text.size()) return pass(piece, text.size());
  return SQLITE_OK;
}

int create(void* context, const char** args, int count, Fts5Tokenizer** out) {
  const auto* inner = static_cast<const Inner*>(context);
  auto* tokenizer = new WordsTokenizer{inner->methods};
  if (int rc = inner->methods.xCreate(inner->context, args, count, &tokenizer->instance);
      rc != SQLITE_OK) {
    delete tokenizer;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* handle) {
  auto* tokenizer = reinterpret_cast<WordsTokenizer*>(handle);
  tokenizer->inner.xDelete(tokenizer->instance);
  delete tokenizer;
}

// Every character below U+0300 is composed already, and its UTF-8 starts below 0xCC.
bool may_compose(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
}

// Texts and queries are tokenized in their composed form (NFC), so that canonically equal
// spellings ("é" as one character, or "e" and a combining accent; a Hangul syllable or its jamo)
// give the same tokens. The offsets handed on are those of the composed text: no reader of the
// index asks for them.
int tokenize(Fts5Tokenizer* handle, void* context, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<WordsTokenizer*>(handle);
  Forward forward{context, token};
  const std::string_view input(text, static_cast<std::size_t>(std::max(size, 0)));
  if (may_compose(input)) {
    const std::string composed = util::composed_form(input);
    if (composed != input) {
      return tokenizer->inner.xTokenize(tokenizer->instance, &forward, flags, composed.data(),
                                        static_cast<int>(composed.size()), on_token);
    }
  }
  return tokenizer->inner.xTokenize(tokenizer->instance, &forward, flags, text, size, on_token);
}

// is_composed(text): whether the text reads the same in its composed form; what the words
// index holds of a text that does not depends on the tokenizer's age.
void is_composed(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const std::string_view text(bytes ? bytes : "",
                              static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
  sqlite3_result_int(context, !may_compose(text) || util::composed_form(text) == text);
}

Result<fts5_api*> fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(std::string(sqlite3_errmsg(db)));
  }
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!api) return fail("the SQLite library has no FTS5");
  return api;
}

}  // namespace

bool is_unspaced_script(char32_t c) {
  return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

Status register_words_tokenizer(sqlite3* db) {
  auto api = fts5_of(db);
  if (!api) return fail(api.error().within("register words tokenizer"));
  auto inner = std::make_unique<Inner>();
  if (int rc = (*api)->xFindTokenizer(*api, "unicode61", &inner->context, &inner->methods);
      rc != SQLITE_OK) {
    return fail(std::string("register words tokenizer: ") + sqlite3_errstr(rc));
  }
  fts5_tokenizer tokenizer{create, destroy, tokenize};
  // The first tokenizer of a name is the one FTS5 finds, so this one stands in for SQLite's.
  auto release = [](void* context) { delete static_cast<Inner*>(context); };
  if (int rc = (*api)->xCreateTokenizer(*api, "unicode61", inner.get(), &tokenizer, release);
      rc != SQLITE_OK) {
    return fail(std::string("register words tokenizer: ") + sqlite3_errstr(rc));
  }
  inner.release();
  if (int rc = sqlite3_create_function_v2(db, "is_composed", 1,
                                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                          nullptr, is_composed, nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail(std::string("register words tokenizer: ") + sqlite3_errstr(rc));
  }
  return {};
}

int words_tokenizer_entry(sqlite3* db, char** error, const sqlite3_api_routines*) {
  Status registered = register_words_tokenizer(db);
  if (registered) return SQLITE_OK;
  *error = sqlite3_mprintf("%s", registered.error().text().c_str());
  return SQLITE_ERROR;
}

}  // namespace tolvanmere::db
