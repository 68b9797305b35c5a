#include "postgres/PostgresServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace kq::test {

bool PostgresServer::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  return false;
}

std::string PostgresServer::NewDatabase() {
  if (!error_.empty()) return "";
  const std::string name = "desk" + std::to_string(++databases_);
  Query("postgres", "create database " + name + " owner " + kDeskUser);
  return name;
}

std::string PostgresServer::Uri(const std::string& database) const {
  return std::string("postgresql://") + kDeskUser + "@127.0.0.1:" + std::to_string(port()) + "/" +
         database;
}

std::vector<std::string> PostgresServer::Query(const std::string& database,
                                               const std::string& sql) {
  std::vector<std::string> rows;
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port()) + " user=" + kAdminUser +
                               " dbname=" + database + " connect_timeout=5";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to " << database << ": " << PQerrorMessage(conn);
    PQfinish(conn);
    return rows;
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
  } else {
    for (int row = 0; row < PQntuples(result); ++row) {
      std::string line;
      for (int column = 0; column < PQnfields(result); ++column) {
        if (column > 0) line += "|";
        line += PQgetisnull(result, row, column) ? "<null>" : PQgetvalue(result, row, column);
      }
      rows.push_back(line);
    }
  }
  PQclear(result);
  PQfinish(conn);
  return rows;
}

PostgresServer& SharedPostgresServer() {
  static PostgresServer server;
  return server;
}

}  // namespace kq::test
