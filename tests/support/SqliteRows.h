// Reading a SQLite file the way a person checking it would, for tests.
#pragma once

#include <string>
#include <vector>

namespace kq::test {

// The rows `query` gives on the database file `db_path` (opened read-only),
// each as its columns' text joined by '|'; empty when the file or the query
// fails.
std::vector<std::string> Rows(const std::string& db_path, const std::string& query);

}  // namespace kq::test
