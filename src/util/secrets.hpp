#pragma once
// The secrets this process holds (provider keys, the password of a provider address) and the one
// cutter that takes them out of every text that leaves it: log lines, error texts for the window
// and the library, quoted provider replies, the diagnostics archive. A provider that echoes the
// credentials it was sent quotes them in many dresses, so each secret is cut as written, with
// JSON and URL escapes, in Base64 (also inside a longer Base64 text) and as the Basic token of
// a user name with its password.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::util::secrets {

// What stands where a secret was.
inline constexpr std::string_view kMarker = "[redacted]";

// A secret shorter than this is cut only where an authorisation header names it ("Bearer <key>",
// "Basic <token>"): cut everywhere, a short password would eat ordinary words.
inline constexpr std::size_t kMinBareLength = 8;

struct Login {
  std::string user;
  std::string password;
};

// The patterns of a fixed set of secrets; cheap to share between threads.
class Cutter {
 public:
  Cutter(std::vector<std::string> keys, std::vector<Login> logins);

  // `text` with every form of every secret replaced by kMarker.
  std::string cut(std::string_view text) const;
  bool empty() const { return patterns_.empty(); }

  struct Pattern {
    std::string lead;  // kept: the header's scheme word, when the pattern needs one
    std::string body;  // replaced
    bool token_end;    // the body must not run on into more token characters
  };

  // A piece of text at `at`..`end` to replace, and where its whole match began.
  struct Hit {
    std::size_t start;
    std::size_t at;
    std::size_t end;
  };
  // Every match in `text`, ordered by `at`, overlapping ones merged.
  std::vector<Hit> hits(std::string_view text) const;
  // The longest whole match of any pattern.
  std::size_t longest() const { return longest_; }

 private:
  void add(std::string lead, std::string body, bool token_end);
  void add_key(std::string_view key);
  void add_login(const Login& login);

  std::vector<Pattern> patterns_;
  std::size_t longest_ = 0;
};

// Adds a secret of this process; it is cut until the process ends. Empty texts are ignored.
void remember(std::string_view secret);
// A password sent with a user name as Basic authentication: its token is cut as well.
void remember_login(std::string_view user, std::string_view password);

// The cutter for every secret remembered so far.
std::shared_ptr<const Cutter> current();
// `text` with every remembered secret cut out.
std::string redact(std::string_view text);

// Where the secrets stored but perhaps not read by this run come from (the keyring): read by
// `remember_stored` before older texts, such as earlier days' log files, leave the program.
void set_stored_source(std::function<std::vector<std::string>()> source);
void remember_stored();

// Cuts a text that arrives in pieces: a secret split between two pieces is still cut. The text
// held back is never more than the longest pattern.
class StreamCutter {
 public:
  explicit StreamCutter(std::shared_ptr<const Cutter> cutter = current());
  // The text that is safe to pass on now, cut.
  std::string feed(std::string_view piece);
  // The rest, cut.
  std::string finish();

 private:
  std::shared_ptr<const Cutter> cutter_;
  std::string held_;
};

}  // namespace tolvanmere::util::secrets
