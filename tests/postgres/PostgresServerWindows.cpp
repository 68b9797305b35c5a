#include <windows.h>

#include <libpq-fe.h>

#include <fstream>
#include <stdexcept>

#include "postgres/PostgresServer.h"

namespace kq::test {

namespace {

// Written by the fixture postgres_launcher (postgres-launcher.sh start): the
// launcher server's port, then the launcher script's Linux path. Wine reads
// a Linux path as one on its drive Z:, where the build folder lies.
std::string LauncherFile() { return std::string(KQ_BINARY_DIR) + "/postgres-launcher/launcher.txt"; }

}  // namespace

PostgresServer::PostgresServer() {
  std::ifstream file(LauncherFile());
  std::string port;
  if (!std::getline(file, port) || !std::getline(file, launcher_script_) || port.empty() ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    Fail("no PostgreSQL launcher (" + LauncherFile() +
         " is missing): the tests run through ctest, whose fixture postgres_launcher starts it");
    return;
  }
  launcher_port_ = static_cast<uint16_t>(std::stoi(port));
  // One cluster per test process, as on Linux: named after the process,
  // which no other process has while this one runs.
  name_ = "server-" + std::to_string(GetCurrentProcessId());
  try {
    port_ = std::make_unique<ReservedPort>();
  } catch (const std::exception& e) {
    Fail(std::string("no port for the server: ") + e.what());
    return;
  }
  std::string output;
  if (!Launch("init " + name_, output)) {
    Fail("initdb failed: " + output);
    return;
  }
  if (!Start()) return;
  Query("postgres", std::string("create role ") + kDeskUser + " login");
}

PostgresServer::~PostgresServer() {
  if (name_.empty() || launcher_port_ == 0) return;
  std::string output;
  Launch("remove " + name_, output);
}

bool PostgresServer::Launch(const std::string& command, std::string& output) {
  output.clear();
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(launcher_port_) +
                               " user=" + kAdminUser + " dbname=postgres connect_timeout=10";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    output = "cannot reach the launcher server on port " + std::to_string(launcher_port_) + ": " +
             PQerrorMessage(conn);
    PQfinish(conn);
    return false;
  }
  // The names and ports in `command` are our own (letters, digits, '-').
  const std::string sql = "create temporary table output (line text); copy output from program '" +
                          launcher_script_ + " " + command + "'; select line from output";
  PGresult* result = PQexec(conn, sql.c_str());
  bool ok = false;
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    output = PQresultErrorMessage(result);
  } else {
    const int rows = PQntuples(result);
    for (int row = 0; row < rows; ++row) {
      output += PQgetvalue(result, row, 0);
      output += "\n";
    }
    ok = rows > 0 && std::string(PQgetvalue(result, rows - 1, 0)) == "ok";
  }
  PQclear(result);
  PQfinish(conn);
  return ok;
}

bool PostgresServer::Start() {
  if (!error_.empty()) return false;
  if (running_) return true;
  std::string output;
  if (!Launch("start " + name_ + " " + std::to_string(port()), output)) {
    return Fail("postgres did not start: " + output);
  }
  running_ = true;
  return true;
}

bool PostgresServer::Stop() {
  if (!running_) return true;
  running_ = false;
  std::string output;
  if (Launch("stop " + name_, output)) return true;
  ADD_FAILURE() << "postgres did not stop: " << output;
  return false;
}

}  // namespace kq::test
