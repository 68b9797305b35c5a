/*
 * Turns a --store value into a RecordStoreChoice and, from a choice, derives the text naming the
 * store, a check that it can be used, and the store object itself. ParseStoreUrl is where a choice
 * gets its kind and location. RecordStoreText, RecordStoreProblem and MakeRecordStore all switch
 * on that kind, and kDefault falls back to Client.db in the data directory. Passwords are found
 * and left out by locating a URI's authority and query by position (Split), so that neither errors
 * nor shown text repeat them.
 */
#include "doorlock/RecordStoreChoice.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "doorlock/SqliteRecordStore.h"
#include "platform/Files.h"
#ifdef KQ_WITH_POSTGRESQL
#include "doorlock/PostgresRecordStore.h"
#endif

namespace kq {

namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsPostgresUri(std::string_view uri) {
  return StartsWith(uri, "postgresql://") || StartsWith(uri, "postgres://");
}

// The parts of a URI that may hold a password: the user information before
// the host ("user:password@"), and the query's parameters.
struct UriParts {
  size_t authority_begin = 0;              // after "://"
  size_t authority_end = 0;                // at the first '/', '?' or the end
  size_t at = std::string::npos;           // the '@' ending the user information, if any
  size_t query_begin = std::string::npos;  // after '?', if any
};

UriParts Split(std::string_view uri) {
  UriParts parts;
  const size_t scheme_end = uri.find("://");
  parts.authority_begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  parts.authority_end = uri.find_first_of("/?", parts.authority_begin);
  if (parts.authority_end == std::string::npos) parts.authority_end = uri.size();
  // rfind from authority_end takes the last '@' before the path, so an '@' inside the user
  // information does not end it early; an '@' before authority_begin is ignored.
  const size_t at = uri.rfind('@', parts.authority_end);
  if (at != std::string::npos && at >= parts.authority_begin) parts.at = at;
  const size_t question = uri.find('?');
  if (question != std::string::npos) parts.query_begin = question + 1;
  return parts;
}

// The query parameter at [begin, end) names the password.
bool IsPasswordParameter(std::string_view parameter) {
  const std::string_view name = parameter.substr(0, parameter.find('='));
  return name == "password";
}

}  // namespace

bool UriHasPassword(const std::string& uri) {
  const UriParts parts = Split(uri);
  // A ':' between the authority's start and the '@' separates user and password; a port's ':'
  // comes after the '@' and is not counted.
  if (parts.at != std::string::npos && uri.find(':', parts.authority_begin) < parts.at) {
    return true;
  }
  if (parts.query_begin == std::string::npos) return false;
  size_t begin = parts.query_begin;
  // Each '&'-separated parameter is tested; an empty query or a trailing '&' gives an empty
  // parameter, and begin passing uri.size() ends the loop.
  while (begin <= uri.size()) {
    size_t end = uri.find('&', begin);
    if (end == std::string::npos) end = uri.size();
    if (IsPasswordParameter(std::string_view(uri).substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

std::string UriWithoutPassword(const std::string& uri) {
  const UriParts parts = Split(uri);
  std::string result;
  size_t copied = 0;
  if (parts.at != std::string::npos) {
    const size_t colon = uri.find(':', parts.authority_begin);
    if (colon < parts.at) {
      result = uri.substr(0, colon);
      copied = parts.at;
    }
  }
  if (parts.query_begin == std::string::npos) return result + uri.substr(copied);
  // Copies up to and including the '?'; the remaining parameters are then joined with '&' in their
  // original order.
  result += uri.substr(copied, parts.query_begin - copied);
  std::string query;
  size_t begin = parts.query_begin;
  while (begin <= uri.size()) {
    size_t end = uri.find('&', begin);
    if (end == std::string::npos) end = uri.size();
    const std::string parameter = uri.substr(begin, end - begin);
    if (!IsPasswordParameter(parameter)) query += (query.empty() ? "" : "&") + parameter;
    begin = end + 1;
  }
  if (query.empty()) result.pop_back();  // the '?'
  return result + query;
}

std::variant<RecordStoreChoice, std::string> ParseStoreUrl(const std::string& url) {
  RecordStoreChoice choice;
  if (StartsWith(url, kSqlitePrefix)) {
    choice.kind = RecordStoreChoice::Kind::kSqlite;
    choice.location = url.substr(kSqlitePrefix.size());
    if (choice.location.empty()) return std::string("--store sqlite: needs a file path");
    return choice;
  }
  if (IsPostgresUri(url)) {
    // Checked before the build check, so a URI with a password is refused the same way in either
    // build; no message repeats the value.
    if (UriHasPassword(url)) {
      return std::string(
          "--store: the URI must not hold a password; put it in ~/.pgpass or the file "
          "PGPASSFILE names");
    }
#ifndef KQ_WITH_POSTGRESQL
    return std::string("--store: PostgreSQL is not available in this build; use sqlite:PATH");
#else
    choice.kind = RecordStoreChoice::Kind::kPostgresql;
    choice.location = url;
    return choice;
#endif
  }
  return std::string(
      "invalid value for --store (sqlite:PATH or postgresql://user@host:port/dbname)");
}

namespace {

// A --store sqlite:PATH, taken from the current directory when relative.
std::string AbsoluteSqlitePath(const RecordStoreChoice& choice) {
  std::error_code error;
  std::string path = std::filesystem::absolute(choice.location, error).string();
  // On failure the path is kept as given.
  return error ? choice.location : path;
}

}  // namespace

std::string RecordStoreText(const RecordStoreChoice& choice, const std::string& data_dir) {
  switch (choice.kind) {
    case RecordStoreChoice::Kind::kSqlite:
      return "sqlite:" + AbsoluteSqlitePath(choice);
    case RecordStoreChoice::Kind::kPostgresql:
      return UriWithoutPassword(choice.location);
    case RecordStoreChoice::Kind::kDefault:
      break;
  }
  // kDefault joins data_dir and "Client.db" directly, so data_dir must already end in '/'.
  return "sqlite:" + data_dir + "Client.db";
}

std::string RecordStoreProblem(const RecordStoreChoice& choice, const std::string& data_dir) {
  const std::string store = RecordStoreText(choice, data_dir);
  if (choice.kind == RecordStoreChoice::Kind::kPostgresql) {
#ifdef KQ_WITH_POSTGRESQL
    if (const std::string problem = TPostgresRecordStore::ConnectionProblem(choice.location);
        !problem.empty()) {
      return "record store " + store + " cannot be opened: " + problem;
    }
#endif
    return "";
  }
  // Both kSqlite and kDefault reach here; stripping the prefix from RecordStoreText gives the file
  // path.
  const std::string path = store.substr(std::string_view("sqlite:").size());
  platform::FileStatus status;
  if (platform::StatusOf(path, &status)) {
    if (!platform::MayWriteFile(path)) {
      return "record store " + path + " cannot be written: no issue would be recorded";
    }
    return "";
  }
  // The folder keeps its trailing separator; a bare file name gives an empty folder (npos + 1 is
  // 0), checked as ".".
  const std::string folder = path.substr(0, path.find_last_of("/\\") + 1);
  if (!platform::MayWriteDirectory(folder.empty() ? "." : folder)) {
    return "record store " + path +
           " does not exist and cannot be made there: no issue would be recorded";
  }
  return "";
}

std::shared_ptr<TDoorlockRecordManager> MakeRecordStore(const RecordStoreChoice& choice,
                                                        const std::string& data_dir,
                                                        std::shared_ptr<TLogFile> log,
                                                        std::shared_ptr<TServerEvents> events) {
  switch (choice.kind) {
    case RecordStoreChoice::Kind::kSqlite: {
      // The File wrapper selects the constructor taking a full file path, whereas the fallback
      // below passes a directory to which Client.db is appended.
      return std::make_shared<TSqliteRecordStore>(
          TSqliteRecordStore::File{AbsoluteSqlitePath(choice)}, std::move(log), std::move(events));
    }
    case RecordStoreChoice::Kind::kPostgresql:
#ifdef KQ_WITH_POSTGRESQL
      return std::make_shared<TPostgresRecordStore>(choice.location, std::move(log),
                                                    std::move(events));
#else
      // Without PostgreSQL in the build a kPostgresql choice falls through to the default SQLite
      // store.
      break;
#endif
    case RecordStoreChoice::Kind::kDefault:
      break;
  }
  return std::make_shared<TSqliteRecordStore>(data_dir, std::move(log), std::move(events));
}

}  // namespace kq
