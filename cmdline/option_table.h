#pragma once
// Command lines of the helper programs, read against one table of options.
//
// Every option is a word of its own starting with "--". An option that takes
// a value has it after an equals sign in the same word (--store=My) or as the
// next word, whatever that word looks like (--store My). An option that takes
// none must stand alone. A word "--" ends the options; every other word is a
// plain word (a command or operand) and keeps its place in `words`.
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

struct Option {
  std::string_view name;       // without the leading "--"
  std::string_view valueName;  // as the usage shows the value; empty: takes no value
  std::string_view help;       // one line
  bool takesValue() const { return !valueName.empty(); }
};

// Every program's table ends with these two.
inline constexpr Option kHelp{"help", "", "print this help on standard output and exit"};
inline constexpr Option kVersion{"version", "", "print the version on standard output and exit"};

// A bad command line; what() says why in one line, without the program name.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Parsed {
 public:
  std::vector<std::string> words;

  bool has(std::string_view name) const { return values_.find(name) != values_.end(); }
  // The value of an option given on the command line; empty for a flag.
  std::optional<std::string> get(std::string_view name) const;
  // The names of the options given, in the table's byte order.
  std::vector<std::string> names() const;

 private:
  friend Parsed parse(std::span<const Option>, int, const char* const*, int);
  std::map<std::string, std::string, std::less<>> values_;
};

// Reads argv[first] to argv[argc - 1]. Throws UsageError for an option not in
// the table, an option given twice, a missing value (an option that takes
// one as the last word) and a value given to an option that takes none.
Parsed parse(std::span<const Option> table, int argc, const char* const* argv, int first = 1);

// The options as help lines ("  --name VALUE  help"), aligned, each ending
// in a newline.
std::string describe(std::span<const Option> table);

// What a program prints for --version: its name, a blank and the version of
// this build, then a newline.
std::string versionLine(std::string_view program);

}  // namespace cmdline
