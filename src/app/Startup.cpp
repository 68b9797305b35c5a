#include "app/Startup.h"

#include <ctime>
#include <filesystem>

#include "member/BaseMember.h"
#include "member/MemberMessageHandler.h"
#include "member/RfMember.h"
#include "shell/InterfaceMode.h"
#include "shell/LogFile.h"
#include "shell/Option.h"
#include "shell/SysOption.h"

namespace kq {

namespace {

// The data directory as an absolute path ending in '/', so that every file
// name (and every message naming one) is a full path.
std::string FullDirectory(const std::string& dir) {
  std::error_code error;
  std::string full = std::filesystem::absolute(dir.empty() ? "." : dir, error).string();
  if (error) full = dir;
  if (full.empty() || full.back() != '/') full += '/';
  return full;
}

}  // namespace

TServerProcess::TServerProcess(const StartupOptions& startup_options,
                               std::function<void(TOption&)> show_option)
    : options(startup_options) {
  const std::string dir = FullDirectory(options.data_dir);

  option = std::make_shared<TOption>(dir + "Option.ini");
  option->Load();
  log = std::make_shared<TLogFile>(TLogFile::FileNameFor(dir, std::time(nullptr)));
  sys_option = std::make_shared<TSysOption>(dir + "Option.ini");
  sys_option->Load();

  reader = MakeReaderLibrary(options.reader);
  if (option->CardTypeName.Get() == "Mifare1") {
    std::function<void()> show;
    if (show_option) show = [settings = option, show_option] { show_option(*settings); };
    device = std::make_shared<TRfMember>(option, log, reader, std::move(show));
    device->OpenPort();  // a reader that does not open is reported by the device's log line
  }
}

TServerProcess::~TServerProcess() {
  if (device) device->ClosePort();
}

void TServerProcess::BeginServing() {
  InterfaceMode.store(options.mode);
  PublishMemberDevice(device);
}

HandlerFactory TServerProcess::MakeHandlerFactory() const {
  // Only the member-card mode has a handler in this build; the command line
  // refuses the others.
  return [log = log]() -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<TMemberMessageHandler>(log, MemberDevice());
  };
}

int32_t TServerProcess::ListenerPort() const { return ModePort(options.mode, *sys_option); }

}  // namespace kq
