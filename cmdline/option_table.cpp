/*
 * Parses a program's arguments against a fixed table of options and renders that table as help
 * text. parse walks argv from `first`, sending plain words to Parsed::words and option values into
 * a name-keyed map that get, has and names read later. describe and versionLine only format text.
 * Any error stops parsing with a UsageError, so a caller never receives a partly filled result.
 */
#include "cmdline/option_table.h"

#include <algorithm>

#include "cmdline/version.h"

namespace cmdline {

namespace {

// Linear search by exact name; a null return means the option is unknown.
const Option* find(std::span<const Option> table, std::string_view name) {
  for (const Option& option : table)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

// A flag maps to an empty string, so a flag that was given yields an engaged optional holding "".
std::optional<std::string> Parsed::get(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Parsed::names() const {
  std::vector<std::string> all;
  // values_ is a std::map, so names come out in byte order of the names, not in command-line
  // order.
  for (const auto& entry : values_) all.push_back(entry.first);
  return all;
}

Parsed parse(std::span<const Option> table, int argc, const char* const* argv, int first) {
  Parsed parsed;
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::string_view word = argv[i];
    // After "--", and for any word not starting with "--", the word is an operand; a single-dash
    // word such as "-x" is also a plain word.
    if (optionsEnded || !word.starts_with("--")) {
      parsed.words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // For "--store=My", equals is 7, so name is substr(2, 5) = "store" and the value is substr(8)
    // = "My".
    const std::size_t equals = word.find('=');
    const std::string name(
        word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2));
    const Option* option = find(table, name);
    if (option == nullptr) throw UsageError("unknown option --" + name);
    std::string value;
    if (!option->takesValue()) {
      if (equals != std::string_view::npos) throw UsageError("--" + name + " takes no value");
    } else if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next word is taken as the value even if it starts with "--", and the loop then skips
      // past it.
      value = argv[++i];
    } else {
      throw UsageError("--" + name + " needs a value");
    }
    // emplace fails on an existing key, which is how a repeated option is caught.
    if (!parsed.values_.emplace(name, std::move(value)).second)
      throw UsageError("--" + name + " given twice");
  }
  return parsed;
}

std::string describe(std::span<const Option> table) {
  auto left = [](const Option& o) {
    std::string text = "--" + std::string(o.name);
    if (o.takesValue()) text += " " + std::string(o.valueName);
    return text;
  };
  std::size_t width = 0;
  // First pass finds the widest left column so every help text starts in the same place.
  for (const Option& o : table) width = std::max(width, left(o).size());
  std::string lines;
  for (const Option& o : table) {
    const std::string l = left(o);
    // With "--help" (6) and "--store NAME" (12), width is 12 and --help gets 12 - 6 + 2 = 8 spaces
    // before its help.
    lines += "  " + l + std::string(width - l.size() + 2, ' ') + std::string(o.help) + "\n";
  }
  return lines;
}

std::string versionLine(std::string_view program) {
  return std::string(program) + " " ZANDRIX_VERSION "\n";
}

}  // namespace cmdline
