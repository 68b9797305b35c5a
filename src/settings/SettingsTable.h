// The keys of a settings object, each defined once: its section and name in
// Option.ini, the field that holds it and its default. The object's
// constructor, Load and Save all walk the same table, so a key's default and
// its place in the file are written in one row.
//
// Save writes the keys in table order (a key new to the file goes after the
// last key of its section, so the order shows in a new file). Load reads
// each key with the typed readers of IniFile.h: a missing or invalid value
// gives the row's default.
//
// The functions touch only the object's SettingValue fields, which are safe
// from any thread; the file functions take IniFile's guarantees.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "settings/IniFile.h"
#include "settings/SettingValue.h"

namespace kq {

// One row of a settings table for the settings class `Settings`.
template <typename Settings>
struct SettingKey {
  // An integer key (IniFile's integer syntax).
  struct Integer {
    SettingValue<int32_t> Settings::*field;
    int32_t default_value;
  };
  // A boolean key, stored as an integer ("1" or "0").
  struct Boolean {
    SettingValue<bool> Settings::*field;
    bool default_value;
  };
  // A text key, stored as it is.
  struct Text {
    SettingValue<std::string> Settings::*field;
    std::string_view default_value;
  };
  // A key of a few words, read without regard to ASCII case and held as the
  // table spells the word (ChoiceWord); any other text gives the default.
  struct Choice {
    SettingValue<std::string> Settings::*field;
    std::span<const std::string_view> words;
    std::string_view default_value;
  };

  std::string_view section;
  std::string_view name;
  std::variant<Integer, Boolean, Text, Choice> value;
};

// The word of `words` that `text` is without regard to ASCII case, as
// `words` spells it; nullopt when it is none of them.
inline std::optional<std::string_view> ChoiceWord(std::span<const std::string_view> words,
                                                  std::string_view text) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const std::string_view word : words) {
    if (word.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) same = lower(word[i]) == lower(text[i]);
    if (same) return word;
  }
  return std::nullopt;
}

// Sets every field of the table to its default.
template <typename Settings, size_t N>
void ResetSettings(Settings& settings, const SettingKey<Settings> (&table)[N]) {
  for (const SettingKey<Settings>& key : table) {
    std::visit(
        [&settings](const auto& value) {
          using Value = std::decay_t<decltype(value)>;
          using Key = SettingKey<Settings>;
          if constexpr (std::is_same_v<Value, typename Key::Text> ||
                        std::is_same_v<Value, typename Key::Choice>) {
            (settings.*value.field).Set(std::string(value.default_value));
          } else {
            (settings.*value.field).Set(value.default_value);
          }
        },
        key.value);
  }
}

// Reads every key of the table from `file`. Never throws but for memory
// exhaustion.
template <typename Settings, size_t N>
void LoadSettings(const IniFile& file, Settings& settings, const SettingKey<Settings> (&table)[N]) {
  for (const SettingKey<Settings>& key : table) {
    std::visit(
        [&](const auto& value) {
          using Value = std::decay_t<decltype(value)>;
          using Key = SettingKey<Settings>;
          if constexpr (std::is_same_v<Value, typename Key::Integer>) {
            (settings.*value.field)
                .Set(ReadIniInteger(file, key.section, key.name, value.default_value));
          } else if constexpr (std::is_same_v<Value, typename Key::Boolean>) {
            (settings.*value.field)
                .Set(ReadIniBool(file, key.section, key.name, value.default_value));
          } else if constexpr (std::is_same_v<Value, typename Key::Choice>) {
            const std::string text = file.ReadString(key.section, key.name, "");
            (settings.*value.field)
                .Set(std::string(ChoiceWord(value.words, text).value_or(value.default_value)));
          } else {
            (settings.*value.field)
                .Set(file.ReadString(key.section, key.name, value.default_value));
          }
        },
        key.value);
  }
}

// Reads every key of the table from the file at `path` (a file that cannot
// be read counts as empty: every key takes its default). Never throws but
// for memory exhaustion.
template <typename Settings, size_t N>
void LoadSettings(const std::string& path, Settings& settings,
                  const SettingKey<Settings> (&table)[N]) {
  LoadSettings(ReadIniOrEmpty(path), settings, table);
}

// Writes every key of the table, in table order, to the file at `path` in
// one IniFile::Update (the file is replaced whole or left as it was). Throws
// std::runtime_error("Unable to write to " + path), the reason nested, when
// the file cannot be written.
template <typename Settings, size_t N>
void SaveSettings(const std::string& path, const Settings& settings,
                  const SettingKey<Settings> (&table)[N]) {
  try {
    IniFile::Update(path, [&settings, &table](IniFile& file) {
      for (const SettingKey<Settings>& key : table) {
        std::visit(
            [&](const auto& value) {
              using Value = std::decay_t<decltype(value)>;
              using Key = SettingKey<Settings>;
              if constexpr (std::is_same_v<Value, typename Key::Integer>) {
                WriteIniInteger(file, key.section, key.name, (settings.*value.field).Get());
              } else if constexpr (std::is_same_v<Value, typename Key::Boolean>) {
                WriteIniBool(file, key.section, key.name, (settings.*value.field).Get());
              } else {
                file.WriteString(key.section, key.name, (settings.*value.field).Get());
              }
            },
            key.value);
      }
    });
  } catch (const std::exception&) {
    // Nothing was written: the file is as it was. The reason stays nested.
    std::throw_with_nested(std::runtime_error("Unable to write to " + path));
  }
}

}  // namespace kq
