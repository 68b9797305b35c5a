/*
 * Holds the fixed mode table. Each row pairs a --mode name with a factory for that mode object;
 * lookups search the rows by name or return the member-card row.
 */
#include "server/ModeTable.h"

#include "server/DoorlockMode.h"
#include "server/MemberMode.h"
#include "server/PoliceMode.h"

namespace kq {

namespace {

template <typename Mode>
std::unique_ptr<TMode> Make() {
  return std::make_unique<Mode>();
}

constexpr TModeRow kModeRows[] = {
    {"doorlock", &Make<TDoorlockMode>},
    {"police", &Make<TPoliceMode>},
    {"member", &Make<TMemberMode>},
};
// Index 2 is the member row, so reordering kModeRows means updating this index.
constexpr const TModeRow& kDefaultRow = kModeRows[2];

}  // namespace

std::span<const TModeRow> ModeRows() { return kModeRows; }

const TModeRow& DefaultModeRow() { return kDefaultRow; }

const TModeRow* FindModeRow(std::string_view name) {
  for (const TModeRow& row : kModeRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace kq
