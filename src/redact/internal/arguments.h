// The argument rules: a command line's words (or an argument list's elements) read as
// a program reads them, with the tools table (layer 5), the secret names (layer 4) and
// the value scoring (layer 3) deciding which values go.
#pragma once

#include <cstddef>
#include <string_view>

namespace redact::internal {

// The words the rules read, and how a value in them is replaced.
class ArgumentWords {
 public:
  virtual ~ArgumentWords() = default;
  virtual size_t Count() const = 0;
  virtual std::string_view Word(size_t i) const = 0;
  // Whether word i was written with quotes or escapes around (part of) it.
  virtual bool Quoted(size_t i) const = 0;
  // Replaces the value that starts at `offset` of word i and runs to its end.
  virtual void Value(size_t i, size_t offset) = 0;
  // Replaces bytes [from, to) of word i.
  virtual void Range(size_t i, size_t from, size_t to) = 0;
  // Replaces the value of the header "Name: VALUE" that starts at `offset` of word i;
  // says whether the value is still to come in the next word ("Authorization:" alone).
  virtual bool Header(size_t i, size_t offset) = 0;
};

// What the last words left waiting for the next one (a flag at the end of a line whose
// value is on the next, indented line).
enum class Pending {
  kNone,
  kValue,          // a secret value
  kProseValue,     // the word after "password" in a line of text: a secret unless a word of prose
  kScored,         // the value of a flag that marks nothing: taken if it looks like a secret
  kEnv,            // NAME=VALUE of "-e"/"--env"
  kHeader,         // "Name: VALUE" of "-H"/"--header"
  kHeaderValue,    // the value of a header whose name ended the last word
  kUserPassword,   // user:VALUE
  kUserPercent,    // user%VALUE
  kUserComma,      // user,VALUE
  kPassPrefixed,   // pass:VALUE
  kLiteral,        // NAME=VALUE, every value
  kConfigPair,     // KEY=VALUE of a configuration flag
};

// The argument rules over the words. `freeText` says the words are a line of text
// rather than an argument list (a plain word such as "password" then takes the next
// word as its value). Starts with `pending` and gives what is pending after the last
// word.
Pending ApplyArgumentRules(ArgumentWords& m, bool freeText, Pending pending);

}  // namespace redact::internal
