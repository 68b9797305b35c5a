// Which door-lock record store a process uses (--store URL), and making it.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace kq {

class TDoorlockRecordManager;
class TLogFile;
class TServerEvents;

struct RecordStoreChoice {
  enum class Kind {
    kDefault,     // Client.db in the data directory
    kSqlite,      // sqlite:PATH
    kPostgresql,  // postgresql://... or postgres://...
  };
  Kind kind = Kind::kDefault;
  std::string location;  // kSqlite: PATH as given; kPostgresql: the URI
};

// Reads a --store value: "sqlite:PATH" (PATH not empty) or a PostgreSQL
// connection URI ("postgresql://" or "postgres://"). A URI that carries a
// password (user:password@ or a password= parameter) is refused: passwords
// come from the password file only (PGPASSFILE, ~/.pgpass). Gives the choice
// or a one-line error, which never repeats the value (it may hold a
// password). A PostgreSQL URI in a build without PostgreSQL is an error too.
std::variant<RecordStoreChoice, std::string> ParseStoreUrl(const std::string& url);

// True when a PostgreSQL URI carries a password.
bool UriHasPassword(const std::string& uri);
// The URI with its password, if any, left out: what log lines show.
std::string UriWithoutPassword(const std::string& uri);

// The chosen store as the start line names it: "sqlite:" and the file's
// absolute path, or the URI without its password.
std::string RecordStoreText(const RecordStoreChoice& choice, const std::string& data_dir);

// --check-config: empty when the chosen store can be used; otherwise one line
// (UTF-8): an SQLite file that cannot be written or made, a PostgreSQL
// database that cannot be connected to (connected to and left at once).
// Makes no file.
std::string RecordStoreProblem(const RecordStoreChoice& choice, const std::string& data_dir);

// Creates the chosen store, not yet opened: kDefault is data_dir +
// "Client.db" (data_dir absolute, ending in '/'), a relative sqlite PATH is
// taken from the current directory. `log` and `events` may be null.
std::shared_ptr<TDoorlockRecordManager> MakeRecordStore(
    const RecordStoreChoice& choice, const std::string& data_dir, std::shared_ptr<TLogFile> log,
    std::shared_ptr<TServerEvents> events = nullptr);

}  // namespace kq
