/*
 * Finds known secrets in text and puts a marker in their place. Each key or login is expanded up
 * front into the encoded spellings it may take, and a Cutter holds these as literal patterns that
 * do not change after construction, so searching is plain substring matching. A mutex-guarded
 * registry keeps the remembered secrets and swaps in a newly built Cutter when one is added;
 * readers take a shared pointer and search without the lock. StreamCutter applies the same
 * patterns to text in pieces and holds back a tail, so finish() must follow the last feed().
 */
#include "util/secrets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

namespace tolvanmere::util::secrets {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A Basic token shorter than this is cut only after "Basic ".
constexpr std::size_t kMinBareToken = 12;

std::string base64(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // A remainder of one byte gives two characters and one of two bytes gives three, so "a" becomes
  // "YQ" and, padded, "YQ==".
  const unsigned v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

// Inside a longer Base64 text a secret starts at one of three offsets within a group of three
// bytes; for each, the characters made from its whole groups alone do not depend on what
// surrounds it.
std::vector<std::string> base64_forms(std::string_view secret) {
  std::vector<std::string> forms;
  for (std::string_view alphabet : {kStandardAlphabet, kUrlAlphabet}) {
    forms.push_back(base64(secret, alphabet, true));
    forms.push_back(base64(secret, alphabet, false));
    for (std::size_t skip = 0; skip < 3 && skip < secret.size(); ++skip) {
      // For a secret of 8 bytes the offsets 0, 1 and 2 leave 8, 7 and 6 bytes, two whole groups
      // each time, and so a form of 8 characters.
      const std::size_t groups = (secret.size() - skip) / 3;
      if (groups > 0) forms.push_back(base64(secret.substr(skip, groups * 3), alphabet, false));
    }
  }
  return forms;
}

struct JsonStyle {
  bool slash;  // "/" as "\/"
  bool html;   // "<", ">", "&" as \u escapes, as Go writes them
  bool ascii;  // every non-ASCII character as \u escapes
  bool upper;  // hex digits in capitals
};

// The code point of the UTF-8 character at `i` and its length; a stray byte stands for itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead < 0x80 || i + length > text.size()) return {lead, 1};
  char32_t cp = lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return {lead, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, length};
}

std::string json_escaped(std::string_view text, JsonStyle style) {
  std::string out;
  auto unicode = [&](unsigned unit) {
    out += style.upper ? fmt::format("\\u{:04X}", unit) : fmt::format("\\u{:04x}", unit);
  };
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, length] = decode_at(text, i);
    const char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (cp < 0x20) {
      unicode(cp);
    } else if (c == '/' && style.slash) {
      out += "\\/";
    } else if ((c == '<' || c == '>' || c == '&') && style.html) {
      unicode(cp);
    } else if (cp >= 0x80 && length > 1 && style.ascii) {
      // A JSON escape holds 16 bits, so a character past U+FFFF is written as a surrogate pair:
      // U+1F600 leaves 0xF600 after the subtraction and becomes D83D, DE00.
      if (cp >= 0x10000) {
        unicode(0xD800 + ((cp - 0x10000) >> 10));
        unicode(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unicode(cp);
      }
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::vector<std::string> json_forms(std::string_view secret) {
  std::vector<std::string> forms;
  // The four bits run through all 16 mixes of JsonStyle's flags. Many give the same text for a
  // secret without special characters; the Cutter constructor drops the repeats.
  for (int bits = 0; bits < 16; ++bits) {
    forms.push_back(
        json_escaped(secret, {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0}));
  }
  // A reply quoted inside another JSON text.
  const JsonStyle plain{false, false, false, false};
  // A quote goes from \" to \\\" here: the second pass escapes both the backslash and the quote of
  // the first.
  forms.push_back(json_escaped(json_escaped(secret, plain), plain));
  return forms;
}

std::string percent_encoded(std::string_view text, std::string_view also_kept, bool upper,
                            bool plus_for_space) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte < 0x80 && std::isalnum(byte)) || c == '-' || c == '.' || c == '_' ||
                      c == '~' || also_kept.find(c) != std::string_view::npos;
    if (kept) {
      out += c;
    } else if (c == ' ' && plus_for_space) {
      out += '+';
    } else {
      out += upper ? fmt::format("%{:02X}", byte) : fmt::format("%{:02x}", byte);
    }
  }
  return out;
}

std::vector<std::string> url_forms(std::string_view secret) {
  std::vector<std::string> forms;
  // JavaScript's encodeURIComponent leaves these five as they are while stricter encoders escape
  // them, so both spellings are made: 2 * 2 * 2 = 8 forms.
  for (std::string_view kept : {std::string_view(), std::string_view("!'()*")}) {
    for (bool upper : {true, false}) {
      for (bool plus : {false, true}) forms.push_back(percent_encoded(secret, kept, upper, plus));
    }
  }
  return forms;
}

// The characters of a header token (RFC 7235 token68, plus the ones keys are made of).
bool token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x80 && std::isalnum(byte)) ||
         std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

std::array<std::string, 3> casings(std::string_view word) {
  std::string lower(word), upper(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return {std::string(word), lower, upper};
}

}  // namespace

Cutter::Cutter(std::vector<std::string> keys, std::vector<Login> logins) {
  for (const auto& key : keys) add_key(key);
  for (const auto& login : logins) add_login(login);
  // std::unique removes only neighbours, so equal patterns must be sorted together first. A purely
  // alphanumeric key gives many, as its JSON and URL forms are all the key itself.
  std::sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) {
    return std::tie(a.lead, a.body, a.token_end) < std::tie(b.lead, b.body, b.token_end);
  });
  patterns_.erase(std::unique(patterns_.begin(), patterns_.end(),
                              [](const Pattern& a, const Pattern& b) {
                                return a.lead == b.lead && a.body == b.body &&
                                       a.token_end == b.token_end;
                              }),
                  patterns_.end());
}

void Cutter::add(std::string lead, std::string body, bool token_end) {
  // An empty body would match at every position.
  if (body.empty()) return;
  // The lead counts too, since StreamCutter must hold back a whole match, scheme word included.
  longest_ = std::max(longest_, lead.size() + body.size());
  patterns_.push_back({std::move(lead), std::move(body), token_end});
}

void Cutter::add_key(std::string_view key) {
  if (key.empty()) return;
  // A key is sent as stored, spaces and all; a server may quote it trimmed.
  const auto first = key.find_first_not_of(" \t");
  const auto last = key.find_last_not_of(" \t");
  if (first != std::string_view::npos && (first > 0 || last + 1 < key.size())) {
    // The trimmed key has no blanks at its ends, so this recurses once at most. The full key is
    // still added below, and where both match, hits() merges them into one marker.
    add_key(key.substr(first, last + 1 - first));
  }
  std::vector<std::string> written = json_forms(key);
  for (auto& form : url_forms(key)) written.push_back(std::move(form));
  // A key that is a piece of the marker, such as "redacted", would match inside markers already
  // written and turn "[redacted]" into "[[redacted]]", so like a short key it is cut only after a
  // scheme word.
  if (key.size() >= kMinBareLength && kMarker.find(key) == std::string_view::npos) {
    for (auto& form : written) add("", std::move(form), false);
    for (auto& form : base64_forms(key)) add("", std::move(form), false);
    return;
  }
  // token_end keeps a short key "abc" from matching the start of "Bearer abcdef".
  for (const auto& scheme : casings("Bearer ")) {
    for (const auto& form : written) add(scheme, form, true);
  }
}

void Cutter::add_login(const Login& login) {
  if (login.password.empty()) return;
  add_key(login.password);
  const std::string pair = login.user + ":" + login.password;
  for (bool pad : {true, false}) {
    const std::string token = base64(pair, kStandardAlphabet, pad);
    // A pair of 7 bytes gives 12 characters padded and 10 unpadded, so only the padded token is
    // cut anywhere; the other needs "Basic " before it.
    if (token.size() >= kMinBareToken) add("", token, false);
    for (const auto& scheme : casings("Basic ")) add(scheme, token, true);
  }
}

std::vector<Cutter::Hit> Cutter::hits(std::string_view text) const {
  std::vector<Hit> found;
  for (const Pattern& p : patterns_) {
    const std::size_t whole = p.lead.size() + p.body.size();
    // The search resumes at at + 1, not after the match, so that overlapping matches are found
    // too.
    for (std::size_t at = text.find(p.lead.empty() ? p.body : p.lead); at != std::string_view::npos;
         at = text.find(p.lead.empty() ? p.body : p.lead, at + 1)) {
      // Later finds lie further right, so none of them can fit either.
      if (at + whole > text.size()) break;
      if (!p.lead.empty() && text.substr(at + p.lead.size(), p.body.size()) != p.body) continue;
      if (p.token_end && at + whole < text.size() && token_char(text[at + whole])) continue;
      found.push_back({at, at + p.lead.size(), at + whole});
    }
  }
  std::sort(found.begin(), found.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
  std::vector<Hit> merged;
  for (const Hit& hit : found) {
    // Hits that merely touch are joined as well: 4..10 and 10..16 become 4..16 and get one marker.
    // start takes the smaller value, so the range StreamCutter must not split covers the scheme
    // word of either hit.
    if (!merged.empty() && hit.at <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, hit.end);
      merged.back().start = std::min(merged.back().start, hit.start);
    } else {
      merged.push_back(hit);
    }
  }
  return merged;
}

namespace {

// Copies text as far as upto with the marker in place of each hit. Needs hits that are sorted and
// disjoint, as Cutter::hits returns them, and an upto that falls inside none of them.
std::string replaced(std::string_view text, const std::vector<Cutter::Hit>& hits,
                     std::size_t upto) {
  std::string out;
  std::size_t from = 0;
  for (const auto& hit : hits) {
    if (hit.at >= upto) break;
    out.append(text.substr(from, hit.at - from));
    out += kMarker;
    from = hit.end;
  }
  if (from < upto) out.append(text.substr(from, upto - from));
  return out;
}

}  // namespace

std::string Cutter::cut(std::string_view text) const {
  if (patterns_.empty()) return std::string(text);
  return replaced(text, hits(text), text.size());
}

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::string> keys;
  std::set<std::pair<std::string, std::string>> logins;
  // Starts as an empty cutter, so current() has one to return before any secret is remembered.
  std::shared_ptr<const Cutter> cutter =
      std::make_shared<Cutter>(std::vector<std::string>{}, std::vector<Login>{});
  std::function<std::vector<std::string>()> stored;

  // Call with mutex held. A new Cutter replaces the old one instead of changing it, because other
  // threads may still be searching with the pointer they got from current().
  void rebuild() {
    std::vector<Login> pairs;
    for (const auto& [user, password] : logins) pairs.push_back({user, password});
    cutter = std::make_shared<const Cutter>(std::vector<std::string>(keys.begin(), keys.end()),
                                            std::move(pairs));
  }
};

Registry& registry() {
  static Registry* instance = new Registry();  // the log writer may use it to the very end
  return *instance;
}

}  // namespace

void remember(std::string_view secret) {
  if (secret.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Every pattern is built again, so this happens only when the set really grew.
  if (r.keys.insert(std::string(secret)).second) r.rebuild();
}

void remember_login(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.logins.insert({std::string(user), std::string(password)}).second) r.rebuild();
}

std::shared_ptr<const Cutter> current() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.cutter;
}

std::string redact(std::string_view text) {
  return current()->cut(text);
}

void set_stored_source(std::function<std::vector<std::string>()> source) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.stored = std::move(source);
}

void remember_stored() {
  std::function<std::vector<std::string>()> source;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The source is copied here and run outside the lock: remember() takes the same non-recursive
    // mutex and would otherwise deadlock, and a slow source would hold up every redact().
    source = r.stored;
  }
  if (!source) return;
  for (const auto& secret : source()) remember(secret);
}

// The cutter is fixed for the stream's life; a secret remembered later is not among its patterns.
StreamCutter::StreamCutter(std::shared_ptr<const Cutter> cutter) : cutter_(std::move(cutter)) {}

std::string StreamCutter::feed(std::string_view piece) {
  if (cutter_->empty()) return std::string(piece);
  held_.append(piece);
  // A match that begins before the cut lies wholly in the held text with a character after it
  // (a header's token must end there); one that crosses the cut moves it to the match's end.
  const std::size_t keep = cutter_->longest();
  if (held_.size() <= keep) return {};
  // With longest() 20 and 50 bytes held, upto is 30. A match spanning 25..40 moves it to 40, so 40
  // bytes are passed on and 10 stay.
  std::size_t upto = held_.size() - keep;
  auto hits = cutter_->hits(held_);
  for (const auto& hit : hits) {
    if (hit.start < upto && upto < hit.end) upto = hit.end;
  }
  std::string out = replaced(held_, hits, upto);
  held_.erase(0, upto);
  return out;
}

// No more text follows, so a token at the very end counts as complete. Clearing held_ leaves the
// object ready for another text.
std::string StreamCutter::finish() {
  std::string out = cutter_->cut(held_);
  held_.clear();
  return out;
}

}  // namespace tolvanmere::util::secrets
