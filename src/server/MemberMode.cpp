/*
 * Implements the member-card mode. It refuses the door-lock and police device options and always
 * builds a reader backend from the --reader choice. Only when CardTypeName equals "Mifare1" does
 * it also build a TRfMember card device on that backend. InstallDevice must run before
 * MakeHandler, ShowOption, ShowTest and CloseDevice, since each of them reads device_; with no
 * device they do nothing, or the handler is given a null device. CheckConfig makes the same
 * CardTypeName test, then checks the sector and, for the vendor reader only, the port name and the
 * library load.
 */
#include "server/MemberMode.h"

#include <functional>

#include "events/ServerEvents.h"
#include "log/LogFile.h"
#include "member/MemberMessageHandler.h"
#include "member/RfMember.h"
#include "reader/ReaderFactory.h"
#include "reader/VendorApi.h"
#include "reader/VendorLibrary.h"
#include "server/OperatorDialogs.h"
#include "server/ServerProcess.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// The one card type that has a card device.
constexpr char kMifare1[] = "Mifare1";
// The highest data sector of a Mifare Classic 1K card (sector 0 holds the
// maker's block).
constexpr int32_t kLastSector = 15;

}  // namespace

TMemberMode::TMemberMode()
    : TMode({3, "member", "KavrinQelt会员卡接口", Utf8View("会员卡接口监听服务器已经启动..."),
             &TSysOption::MemberPortNo, TMemberMessageHandler::kRequestTypes}) {}

std::string TMemberMode::OptionsProblem(const StartupOptions& options) const {
  // Either --device sim or a non-empty --device-lib path makes the command line unfit; the reader
  // options belong to this mode and pass.
  if (options.device.sim || !options.device.library_path.empty()) {
    return std::string("options --device and --device-lib are not used in mode '") + Name() + "'";
  }
  return "";
}

void TMemberMode::InstallDevice(const TServerProcess& process, TOperatorDialogs* dialogs) {
  // The backend is made for every CardTypeName, so reader_ is set even when no card device
  // follows.
  reader_ = MakeReaderLibrary(process.options.reader);
  // The comparison is exact: "mifare1" or "Mifare1 " leaves device_ null, so Option, Test and
  // CloseDevice do nothing.
  if (process.option->CardTypeName.Get() != kMifare1) return;
  std::function<void()> show;
  // A headless run (null dialogs), or a dialogs object without TMemberDialogs, leaves `show`
  // empty.
  if (TMemberDialogs* member_dialogs = DialogsOf<TMemberDialogs>(dialogs)) {
    // member_dialogs is a raw pointer kept inside the device's callback, which is why `dialogs`
    // must outlive the mode.
    show = [option = process.option, member_dialogs] {
      member_dialogs->ShowReaderSettings(*option);
    };
  }
  device_ = std::make_shared<TRfMember>(process.option, process.log, reader_, std::move(show),
                                        process.events);
  // A failed open does not stop start-up; only the reader's Problem text below is written to the
  // log.
  device_->OpenPort();
  // A reader that can never open says why here, not only on each request.
  if (const std::string problem = reader_->Problem(); !problem.empty()) {
    // The log takes local-encoding text, so both the fixed prefix and the UTF-8 problem are
    // converted first.
    process.log->WriteLog(LocalFromUtf8("读卡器不可用: ") + LocalLineFromUtf8(problem));
  }
}

std::string TMemberMode::DeviceText(const StartupOptions& options, const TOption& option) const {
  // Same exact test as InstallDevice, so the text describes what start-up actually installs.
  if (option.CardTypeName.Get() != kMifare1) return "no card device (CardTypeName is not Mifare1)";
  const ReaderChoice& reader = options.reader;
  if (reader.kind == "sim") return "reader sim " + reader.sim_card;
  // With no reader name, PortName selects the reader; for example, PortName USB gives "reader
  // pcsc, chosen by PortName USB".
  if (reader.kind == "pcsc") {
    return reader.pcsc_reader.empty() ? "reader pcsc, chosen by PortName " + option.PortName.Get()
                                      : "reader pcsc named like '" + reader.pcsc_reader + "'";
  }
  // Any kind other than sim or pcsc is described as the vendor reader, with the default library
  // name when no path is given.
  return "reader vendor " +
         (reader.library_path.empty() ? std::string(vendor::kDefaultLibrary) : reader.library_path);
}

std::string TMemberMode::DeviceKind(const StartupOptions& options, const TOption& option) const {
  if (option.CardTypeName.Get() != kMifare1) return "none";
  return options.reader.kind;
}

TMode::ConfigProblems TMemberMode::CheckConfig(const StartupOptions& options, const TOption& option,
                                               const std::string&) const {
  ConfigProblems problems;
  // Without a card device the sector and port do not matter, so this returns with this one
  // warning.
  if (option.CardTypeName.Get() != kMifare1) {
    problems.warnings.push_back(
        "[MemberOption] CardTypeName=" + LocalToUtf8(option.CardTypeName.Get()) +
        " is not Mifare1: there is no card device, and every card "
        "request fails");
    return problems;
  }
  const int32_t sector = option.Sector.Get();
  // Sector 0 holds the maker's block and a 1K card has no sector 16, so Sector=0 or Sector=16 is
  // an error.
  if (sector < 1 || sector > kLastSector) {
    problems.errors.push_back("[MemberOption] Sector=" + std::to_string(sector) +
                              " is not a data sector of a Mifare Classic 1K card (1..15): "
                              "every hotel card would fail");
  } else if (sector == TRfMember::KavrinSector) {
    // A valid sector that equals the alliance card's sector is accepted, with only a warning.
    problems.warnings.push_back("[MemberOption] Sector=" + std::to_string(sector) +
                                " is the sector of the Kavrin alliance card");
  }
  // The port name and the library matter only to the vendor reader; sim and pcsc stop here.
  if (options.reader.kind != "vendor") return problems;
  // A negative number means PortName names none of the listed ports.
  if (option.GetPortNo() < 0) {
    problems.errors.push_back("[MemberOption] PortName=" + LocalToUtf8(option.PortName.Get()) +
                              " names no reader port (USB, USB1..USB6, COM1..COM6): the reader "
                              "would not open");
  }
  // Loading the library here lets --check-config report its own problem text.
  VendorLibrary library(options.reader.library_path);
  if (std::string problem = library.LoadProblem(); !problem.empty()) {
    problems.errors.push_back(std::move(problem));
  }
  return problems;
}

HandlerFactory TMemberMode::MakeHandler(const TServerProcess& process) const {
  // The factory copies device_ when MakeHandler runs, so every handler shares the one device that
  // was installed before it.
  return [log = process.log, device = device_]() -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<TMemberMessageHandler>(log, device);
  };
}

void TMemberMode::ShowOption(TOperatorDialogs&) {
  // `dialogs` is not used here: at install, the device was given the reader settings dialog as its
  // callback.
  if (device_) device_->ShowOption();
}

void TMemberMode::ShowTest(const TServerProcess&, TOperatorDialogs& dialogs) {
  TMemberDialogs* member_dialogs = DialogsOf<TMemberDialogs>(&dialogs);
  // Both the device and the member dialogs are needed; a headless run does nothing.
  if (device_ && member_dialogs != nullptr) member_dialogs->ShowMemberTest(device_);
}

void TMemberMode::CloseDevice(std::chrono::milliseconds wait, TLogFile& log) {
  if (!device_) return;
  // An empty optional means the operation under way did not end within `wait`.
  if (!device_->ClosePortWithin(wait).has_value()) {
    log.WriteLog(LocalFromUtf8("读卡器操作未结束，未关闭读卡器"));
  }
}

}  // namespace kq
