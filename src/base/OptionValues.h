// "--name=value" on a command line, for every program: the same as
// "--name value" for an option that takes a value.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kq {

// `args` (the arguments after the program name) with each "--name=value"
// whose name is one of `with_value` split into "--name" and "value" (the
// value may be empty, or hold '=' itself). The argument after an option of
// `with_value` given alone is its value and is passed on untouched. Any other
// argument is passed on as it is, an unknown "--x=y" too, for the program to
// refuse by its own rules. Gives the one-line error "option --name takes no
// value" for "--name=..." when --name is one of `flags`. Pure.
inline std::variant<std::vector<std::string>, std::string> SplitOptionValues(
    const std::vector<std::string>& args, const std::vector<std::string_view>& with_value,
    const std::vector<std::string_view>& flags) {
  const auto among = [](const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> split;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (among(with_value, arg)) {
      split.push_back(arg);
      if (i + 1 < args.size()) split.push_back(args[++i]);
      continue;
    }
    const size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos) {
      const std::string_view name = std::string_view(arg).substr(0, equals);
      if (among(with_value, name)) {
        split.emplace_back(name);
        split.push_back(arg.substr(equals + 1));
        continue;
      }
      if (among(flags, name)) return "option " + std::string(name) + " takes no value";
    }
    split.push_back(arg);
  }
  return split;
}

}  // namespace kq
