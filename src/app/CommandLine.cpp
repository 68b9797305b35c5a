/*
 * Turns kqinterface's arguments into a CommandLine or a one-line error, and builds the --help
 * text. SplitOptionValues first prepares a plain list of arguments, using the lists of value
 * options and flags. A loop then handles each option in turn, taking the following element as its
 * value, and returns the first problem it meets. Checks that need the whole line run only after
 * the loop: --pcsc-reader without --reader pcsc, --device together with --device-lib, and the
 * chosen mode's own objections. The simulated card's default path is set last, so --data-dir
 * counts wherever it appears. Mode names in messages and in the usage text come from ModeRows, so
 * they follow the mode table.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/OptionValues.h"
#include "metrics/MetricsEndpoint.h"
#include "net/ClientFilter.h"
#include "platform/Service.h"
#include "platform/StopRequests.h"
#include "reader/VendorApi.h"
#include "server/ModeTable.h"
#include "settings/SettingsTable.h"
#include "settings/SysOption.h"

namespace kq {

namespace {

// The values --reader accepts. The error message for a bad --reader lists them in its own text,
// not from this vector.
const std::vector<std::string> kReaders = {"vendor", "sim", "pcsc"};

// The options that take a value, as "--name value" or "--name=value".
const std::vector<std::string_view> kValueOptions = {
    "--data-dir",        "--mode",
    "--reader",          "--reader-lib",
    "--sim-card",        "--pcsc-reader",
    "--device",          "--device-lib",
    "--stop-wait",       "--store",
    "--listen",          "--log-guest-data",
    "--request-timeout", "--max-connections-per-client",
    "--metrics-listen"};

// A whole number from 0 to `most`, decimal digits only; nullopt otherwise.
std::optional<int64_t> WholeNumber(const std::string& text, int64_t most) {
  // The first character must be a digit because strtoll would otherwise accept leading blanks and
  // a sign. So " 5" and "-5" are refused, while "007" gives 7.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  // errno is cleared so that an ERANGE left by an earlier call is not taken for overflow here.
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // A trailing character ("5000ms") leaves end short of the terminator. A number beyond long long
  // sets ERANGE. With most = 3600000, "3600001" fails the bound.
  if (*end != '\0' || errno != 0 || number > most) return std::nullopt;
  return number;
}

// "a, b or c".
std::string Enumeration(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // For {"a", "b", "c"}, i=1 adds ", " and i=2 adds " or ", giving "a, b or c". A single name
    // stands alone, and no names give "".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// The --mode names in table order: "doorlock, police or member".
std::string ModeNames() {
  std::vector<std::string> names;
  for (const TModeRow& row : ModeRows()) names.push_back(row.name);
  return Enumeration(names);
}

// The default mode first: "member (default), doorlock or police".
std::string ModeNamesDefaultFirst() {
  // The default row goes first with its tag, and the loop skips it by address. This relies on
  // DefaultModeRow referring to an element of ModeRows itself; a copy would be listed twice.
  std::vector<std::string> names{std::string(DefaultModeRow().name) + " (default)"};
  for (const TModeRow& row : ModeRows()) {
    if (&row != &DefaultModeRow()) names.push_back(row.name);
  }
  return Enumeration(names);
}

}  // namespace

std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv,
                                                        const std::string& default_data_dir) {
  CommandLine line;
  line.startup.data_dir = default_data_dir;
  bool sim_card_given = false;
  bool pcsc_reader_given = false;

  std::vector<std::string_view> flags = {"--help", "--version", "--check-config", "--headless",
                                         "--system-log"};
  // --service is offered only where the platform has a service mode. Elsewhere it is in neither
  // list.
  if (platform::ServiceModeAvailable()) flags.push_back("--service");
  auto split = SplitOptionValues(std::vector<std::string>(argv, argv + argc), kValueOptions, flags);
  // An error from the split is returned as it stands.
  if (const std::string* error = std::get_if<std::string>(&split)) return *error;
  const std::vector<std::string>& args = std::get<std::vector<std::string>>(split);

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the following element by advancing i, so the loop never reads a value as an option.
    // Gives false when the option is the last argument.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--check-config") {
      line.check_config = true;
    } else if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--system-log") {
      line.startup.system_log = true;
    } else if (arg == "--service" && platform::ServiceModeAvailable()) {
      line.service = true;
      // A service has no window, so it forces headless as well.
      line.headless = true;
    } else if (std::find(kValueOptions.begin(), kValueOptions.end(), arg) != kValueOptions.end()) {
      // A missing value and an empty one give the same error.
      if (!value(text) || text.empty()) return "option " + arg + " needs a value";
      // Recorded as spelled, so the settings check can name the option as the source of a value.
      line.given.insert(arg);
      if (arg == "--data-dir") {
        line.startup.data_dir = text;
      } else if (arg == "--mode") {
        const TModeRow* row = FindModeRow(std::string_view(text));
        if (row == nullptr) {
          return "invalid value '" + text + "' for --mode (" + ModeNames() + ")";
        }
        line.startup.mode = row;
      } else if (arg == "--reader") {
        // Marked given before the value is checked. A bad value returns at once, so the mark only
        // survives with a valid reader.
        line.startup.reader.given = true;
        if (std::find(kReaders.begin(), kReaders.end(), text) == kReaders.end()) {
          return "invalid value '" + text + "' for --reader (vendor, sim or pcsc)";
        }
#ifndef KQ_WITH_PCSC
        // Without KQ_WITH_PCSC the word still passes the list check above, but this build refuses
        // it with its own message.
        if (text == "pcsc") {
          return "reader 'pcsc' is not available in this build; use --reader vendor or sim";
        }
#endif
        line.startup.reader.kind = text;
      } else if (arg == "--device") {
        // "sim" is the only value accepted here; a device module comes through --device-lib
        // instead.
        if (text != "sim") return "invalid value '" + text + "' for --device (sim)";
        line.startup.device.sim = true;
      } else if (arg == "--store") {
        auto store = ParseStoreUrl(text);
        if (const std::string* error = std::get_if<std::string>(&store)) return *error;
        line.startup.store = std::get<RecordStoreChoice>(store);
      } else if (arg == "--listen") {
        const std::optional<asio::ip::address> address = ParseAddressLiteral(text);
        if (!address) {
          return "invalid value '" + text + "' for --listen (an IPv4 or IPv6 address)";
        }
        // Stored in asio's text form of the parsed address, not as typed.
        line.startup.listen_address = address->to_string();
      } else if (arg == "--log-guest-data") {
        const std::optional<std::string_view> word =
            ChoiceWord(TSysOption::LogGuestDataWords(), text);
        if (!word) return "invalid value '" + text + "' for --log-guest-data (full or masked)";
        // Stores the word ChoiceWord returns, not the text as typed.
        line.startup.log_guest_data = std::string(*word);
      } else if (arg == "--device-lib") {
        line.startup.device.library_path = text;
      } else if (arg == "--reader-lib") {
        line.startup.reader.library_path = text;
        line.startup.reader.given = true;
      } else if (arg == "--stop-wait") {
        // 3600000 ms is one hour.
        const std::optional<int64_t> ms = WholeNumber(text, 3600000);
        if (!ms) return "invalid value '" + text + "' for --stop-wait (milliseconds, 0 to 3600000)";
        line.startup.stop_wait = std::chrono::milliseconds(*ms);
      } else if (arg == "--request-timeout") {
        // 86400 s is one day.
        const std::optional<int64_t> seconds = WholeNumber(text, 86400);
        if (!seconds) {
          return "invalid value '" + text + "' for --request-timeout (seconds, 0 to 86400)";
        }
        // The bound checked above fits int32_t, so the narrowing keeps the value; the same holds
        // for the connection cap below.
        line.startup.request_timeout_seconds = static_cast<int32_t>(*seconds);
      } else if (arg == "--max-connections-per-client") {
        const std::optional<int64_t> cap = WholeNumber(text, 1000000);
        if (!cap) {
          return "invalid value '" + text + "' for --max-connections-per-client (0 to 1000000)";
        }
        line.startup.max_connections_per_client = static_cast<int32_t>(*cap);
      } else if (arg == "--metrics-listen") {
        std::string address;
        uint16_t port = 0;
        std::string problem;
        // The address and port are parsed here only to validate the text, which is kept as given.
        if (!ParseListenEndpoint(text, address, port, problem)) {
          return "invalid value for --metrics-listen: " + problem;
        }
        line.startup.metrics_listen = text;
      } else if (arg == "--pcsc-reader") {
        line.startup.reader.pcsc_reader = text;
        line.startup.reader.given = true;
        pcsc_reader_given = true;
      } else {
        // The only value option not handled above is --sim-card.
        line.startup.reader.sim_card = text;
        line.startup.reader.given = true;
        sim_card_given = true;
      }
    } else {
      return "unknown option '" + arg + "' (see --help)";
    }
  }

  // Checked after the loop, so --reader and --pcsc-reader may come in either order.
  if (pcsc_reader_given && line.startup.reader.kind != "pcsc") {
    return "option --pcsc-reader is only used with --reader pcsc";
  }
  const DeviceChoice& device = line.startup.device;
  // Also after the loop, so the order of the two options does not matter.
  if (device.sim && !device.library_path.empty()) {
    return "options --device and --device-lib exclude each other";
  }
  if (line.startup.mode == nullptr) line.startup.mode = &DefaultModeRow();
  // The mode object is made here. OptionsProblem lets it refuse the startup options, and its
  // non-empty answer becomes the error.
  line.mode = line.startup.mode->make();
  if (std::string problem = line.mode->OptionsProblem(line.startup); !problem.empty()) {
    return problem;
  }
  // Done last, so --data-dir takes effect wherever it stands. With "/srv/kq" the card becomes
  // "/srv/kq/SimCard.mfd", and an empty directory gives plain "SimCard.mfd".
  if (!sim_card_given) {
    std::string dir = line.startup.data_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    line.startup.reader.sim_card = dir + "SimCard.mfd";
  }
  return line;
}

std::string UsageText() {
  // Built on each call because the stop-request names, the service option and the mode list depend
  // on the platform and the mode table.
  return "Usage: kqinterface [options]\n"
         "KavrinQelt interface server: answers member-card, door-lock or police requests\n"
         "from the hotel management system on TCP (one XML line in, one XML response\n"
         "out).\n"
         "\n"
         "Options:\n"
         "  --data-dir DIR        directory of Option.ini, the daily yyyymmdd.LOG files,\n"
         "                        Client.db and the simulated devices' files\n"
         "                        (default: the executable's; on Linux, when that\n"
         "                        is a system folder, $XDG_STATE_HOME/kavrinqelt or\n"
         "                        ~/.local/state/kavrinqelt)\n"
         "  --headless            no window: serve until " +
         std::string(platform::kStopRequestNames) + "\n" +
         (platform::ServiceModeAvailable()
              ? "  --service             run headless as the Windows service that sc.exe\n"
                "                        installed with this option\n"
              : "") +
         "  --mode MODE           " + ModeNamesDefaultFirst() + "\n" +
         "  --reader vendor|sim|pcsc\n"
         "                        card reader backend (default vendor)\n"
         "  --reader-lib PATH     the reader maker's library (default " +
         std::string(vendor::kDefaultLibrary) +
         ")\n"
         "  --sim-card FILE       the card on the simulated reader (default\n"
         "                        DATA_DIR/SimCard.mfd; no file means no card)\n"
         "  --pcsc-reader TEXT    with --reader pcsc: the first reader whose name\n"
         "                        contains TEXT (default: chosen by PortName in list\n"
         "                        order)\n"
         "  --device sim          door-lock and police modes: the simulated device\n"
         "  --device-lib FILE     door-lock and police modes: a device module (shared\n"
         "                        library); not together with --device sim\n"
         "  --store URL           door-lock record store: sqlite:PATH (default\n"
         "                        sqlite:DATA_DIR/Client.db) or a database shared by\n"
         "                        several desks, postgresql://user@host:port/dbname\n"
         "                        (password from PGPASSFILE or ~/.pgpass only)\n"
         "  --listen ADDRESS      the address to listen on, IPv4 or IPv6 (default\n"
         "                        0.0.0.0: every IPv4 address; :: every address)\n"
         "  --stop-wait MS        how long a stop waits for requests under way, 0 to\n"
         "                        3600000 milliseconds (default 5000)\n"
         "  --log-guest-data full|masked\n"
         "                        guest names, identity numbers, addresses and\n"
         "                        birth dates in the operation log: as they are, or\n"
         "                        masked (default: [SysOption] LogGuestData, full)\n"
         "  --request-timeout S   seconds a connection has to send its request line,\n"
         "                        0 to 86400, 0: no limit (default: [SysOption]\n"
         "                        RequestTimeoutSeconds, 60)\n"
         "  --max-connections-per-client N\n"
         "                        open connections one client address may hold,\n"
         "                        0 to 1000000, 0: no cap (default: [SysOption]\n"
         "                        MaxConnectionsPerClient, 1000)\n"
         "  --system-log          also write start, stop, failures, recoveries and\n"
         "                        (journal) every request's outcome to the system's\n"
         "                        log (default: [SysOption] SystemLog, 0)\n"
         "  --metrics-listen ADDRESS:PORT\n"
         "                        serve /metrics (Prometheus) and /healthz there,\n"
         "                        [ADDRESS]:PORT for IPv6 (default: [SysOption]\n"
         "                        MetricsListen, empty: no endpoint)\n"
         "  --check-config        read Option.ini and this command line as a start\n"
         "                        would, print every setting with where it comes\n"
         "                        from and every problem, and exit (1 when something\n"
         "                        would not work); starts nothing, changes no file\n"
         "  -h, --help            this text\n"
         "  --version             the version\n"
         "\n"
         "An option's value may also follow it after '=': --mode=doorlock.\n"
         "--reader, --reader-lib, --sim-card and --pcsc-reader belong to member mode,\n"
         "--device and --device-lib to the other two. A bad command line (an unknown\n"
         "option, a bad value, an option of another mode) ends with exit code 2.\n";
}

}  // namespace kq
