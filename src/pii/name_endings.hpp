#pragma once
// The endings a name takes in the languages the program transcribes and finds names in, beyond
// its bare form: the genitive -s of the Nordic languages, German and Dutch, the case endings of
// Finnish, Polish and Icelandic. The mention sweep codes a name in these forms as surely as the
// name itself; any other ending (Lundgren after Lund) is another word. The interface reads the
// same rows from its copy of the matching table.
#include <span>
#include <string_view>

namespace tolvanmere::pii {

struct NameEnding {
  std::string_view language;
  // What the form takes off the end of the name (Icelandic -ir of Jónsdóttir), then what it adds
  // (-ur of Jónsdóttur), both as the language writes them; the sweep compares their norms.
  std::string_view drop;
  std::string_view add;
};

std::span<const NameEnding> name_endings();

// Whether `rest`, the letters that follow a name in the same word, is one of the endings that
// only add to a name ("Lund" + "ille", "Anna" + "s"): the name ends in a letter and is two or more
// words or a word of four letters or more, as the mention sweep has it.
bool is_added_ending(std::string_view name, std::string_view rest);

}  // namespace tolvanmere::pii
