#include "postgres/PostgresServer.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kq::test {

namespace {

constexpr char kReady[] = "database system is ready to accept connections";
constexpr char kSetpriv[] = "/usr/bin/setpriv";  // util-linux

std::string Program(const char* name) { return std::string(PostgresServer::kBinDir) + "/" + name; }

}  // namespace

PostgresServer::PostgresServer() {
  if (access(Program("initdb").c_str(), X_OK) != 0 ||
      access(Program("postgres").c_str(), X_OK) != 0) {
    Fail(std::string("PostgreSQL 15 is not installed (no initdb or postgres in ") + kBinDir +
         "); scripts/install-deps.sh installs it");
    return;
  }
  if (access(kSetpriv, X_OK) != 0) {
    Fail(std::string("no ") + kSetpriv + " (util-linux) to start the server with");
    return;
  }
  if (geteuid() == 0) {
    // initdb refuses root: the cluster belongs to the package's system user.
    const passwd* user = getpwnam("postgres");
    if (user == nullptr) {
      Fail("running as root and there is no system user 'postgres' to run the server as");
      return;
    }
    if (chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      Fail("cannot give " + dir_.path() + " to the user postgres");
      return;
    }
    as_postgres_user_ = true;
  }
  const std::vector<std::string> initdb =
      AsServerUser(Program("initdb"), {"-D", dir_.File("data"), "-U", kAdminUser, "-A", "trust", "-E",
                                       "UTF8", "--no-locale", "--no-sync", "--no-instructions"});
  const RunResult result =
      Run(initdb[0], std::vector<std::string>(initdb.begin() + 1, initdb.end()),
          std::chrono::seconds(60));
  if (result.exit_code != 0) {
    Fail("initdb failed (exit code " + std::to_string(result.exit_code) + "): " + result.out +
         result.err);
    return;
  }
  try {
    port_ = std::make_unique<ReservedPort>();
  } catch (const std::exception& e) {
    Fail(std::string("no port for the server: ") + e.what());
    return;
  }
  if (!Start()) return;
  Query("postgres", std::string("create role ") + kDeskUser + " login");
}

PostgresServer::~PostgresServer() { Stop(); }

std::vector<std::string> PostgresServer::AsServerUser(const std::string& program,
                                                      const std::vector<std::string>& args) const {
  // setpriv runs the program in its own place (no child), so the process id
  // is the program's; the program gets SIGINT (a fast shutdown for the
  // server) if the test dies without stopping it.
  std::vector<std::string> argv = {kSetpriv, "--pdeathsig", "INT"};
  if (as_postgres_user_) {
    argv.insert(argv.end(), {"--reuid=postgres", "--regid=postgres", "--init-groups"});
  }
  argv.push_back("--");
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool PostgresServer::Start() {
  if (!error_.empty()) return false;
  if (postgres_) return true;
  const std::vector<std::string> postgres = AsServerUser(
      Program("postgres"),
      {"-D", dir_.File("data"), "-p", std::to_string(port()), "-k", dir_.path(), "-c",
       "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
       "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=30"});
  // The server's messages go to standard output, where its readiness is
  // waited for; exec keeps its process id the one started.
  std::vector<std::string> args = {"-c", "exec \"$@\" 2>&1", "sh"};
  args.insert(args.end(), postgres.begin(), postgres.end());
  try {
    postgres_ = std::make_unique<Process>("/bin/sh", args);
  } catch (const std::exception& e) {
    return Fail(std::string("cannot start postgres: ") + e.what());
  }
  if (!postgres_->WaitForStdout(kReady, std::chrono::seconds(30))) {
    const std::optional<int> code = postgres_->Wait(std::chrono::milliseconds(0));
    const std::string output = postgres_->Stdout();
    postgres_.reset();
    return Fail("postgres did not start" +
                (code ? " (exit code " + std::to_string(*code) + ")" : std::string()) + ": " +
                output);
  }
  return true;
}

bool PostgresServer::Stop() {
  if (!postgres_) return true;
  postgres_->Signal(SIGINT);
  const bool stopped = postgres_->Wait(std::chrono::seconds(30)).has_value();
  postgres_.reset();  // kills it if it did not stop
  return stopped;
}

}  // namespace kq::test
