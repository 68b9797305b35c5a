// A private PostgreSQL server for tests: a cluster made by initdb in a
// temporary directory, postgres listening on a reserved port on 127.0.0.1
// with its unix socket in that directory, stopped in the middle of a test
// and started again by the reconnect tests.
//
// Linux (PostgresServerPosix.cpp): the test process runs initdb and
// postgres itself, as the current user, or, when that is root (which
// initdb refuses), as the system user "postgres" that Debian's package
// creates. The server also stops when the thread that started it ends (the
// test process dies): call Start from the main thread.
//
// Windows, under Wine (PostgresServerWindows.cpp): the same Linux server
// programs, started on the test's behalf by a launcher server that the
// ctest fixture postgres_launcher runs (tests/postgres/postgres-launcher.sh);
// see there why.
//
// The cluster trusts every local connection: the superuser "kqadmin" runs
// the tests' own statements; the role "kqdesk" (login, no superuser) is the
// desks' user and owns the databases NewDatabase makes.
//
// Start-up failures (programs missing, no postgres user, initdb or postgres
// failing, no launcher) are reported by error(), with the reason and the
// programs' output; tests fail on it rather than pass silently.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {

class PostgresServer {
 public:
  static constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";
  static constexpr const char* kAdminUser = "kqadmin";
  static constexpr const char* kDeskUser = "kqdesk";

  // Initialises the cluster and starts the server.
  PostgresServer();
  ~PostgresServer();  // stops the server
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Empty when the server is up; otherwise why it is not.
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_->port(); }

  // A new, empty database owned by kqdesk; its name. Empty (and error()
  // says why) on failure.
  std::string NewDatabase();
  // postgresql://kqdesk@127.0.0.1:PORT/DATABASE
  std::string Uri(const std::string& database) const;

  // Stops the server (fast shutdown: SIGINT to its process id; on Windows
  // pg_ctl stop -m fast) and waits for it to exit; false when it did not.
  bool Stop();
  // Starts it again on the same port and data (nothing when it runs);
  // false (and error() says why) on failure.
  bool Start();

  // Runs `sql` as the superuser in `database`: each row's columns joined
  // with '|', NULL as "<null>". A failure fails the calling test and gives
  // no rows.
  std::vector<std::string> Query(const std::string& database, const std::string& sql);

 private:
  bool Fail(const std::string& reason);
#ifdef _WIN32
  // Has the launcher run `command` (postgres-launcher.sh's commands) for
  // this server; false (and `output` holds why) when it failed.
  bool Launch(const std::string& command, std::string& output);

  uint16_t launcher_port_ = 0;
  std::string launcher_script_;  // its Linux path
  std::string name_;             // of this server's cluster, under the launcher's folder
  bool running_ = false;
  std::unique_ptr<ReservedPort> port_;
#else
  // Runs one of the server's programs as the server's user.
  std::vector<std::string> AsServerUser(const std::string& program,
                                        const std::vector<std::string>& args) const;

  TempDir dir_;
  std::unique_ptr<ReservedPort> port_;
  std::unique_ptr<Process> postgres_;
  bool as_postgres_user_ = false;
#endif
  int databases_ = 0;
  std::string error_;
};

// One server for all the tests of a process, started by the first call.
// It is stopped when the process ends: a test that stops it starts it again.
PostgresServer& SharedPostgresServer();

// A test fixture (on top of `Base`) with a fresh database on the shared
// server: SetUp fails the test when the server is not up; TearDown starts the
// server again when the test stopped it, for the next test.
template <typename Base = ::testing::Test>
class OnSharedServer : public Base {
 protected:
  static PostgresServer& Server() { return SharedPostgresServer(); }

  void SetUp() override {
    ASSERT_EQ(Server().error(), "") << "the PostgreSQL server for the tests did not start";
    database_ = Server().NewDatabase();
    ASSERT_FALSE(database_.empty()) << Server().error();
  }
  void TearDown() override {
    if (!Server().error().empty()) return;
    EXPECT_TRUE(Server().Start()) << Server().error();
  }

  std::string database_;
};

}  // namespace kq::test
