// The mode table: one row per interface mode, in InterfaceMode order (1 door
// lock, 2 police, 3 member card). Each row makes its mode object (Mode.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kq {

class TMode;

struct TModeRow {
  const char* name;  // the --mode value
  std::unique_ptr<TMode> (*make)();
};

std::span<const TModeRow> ModeRows();
// The mode served when the command line names none: member card.
const TModeRow& DefaultModeRow();
// The row whose --mode name is `name`, or null.
const TModeRow* FindModeRow(std::string_view name);

}  // namespace kq
