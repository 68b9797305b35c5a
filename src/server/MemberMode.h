// Member-card mode (InterfaceMode 3, the default): the Mifare card device on
// the reader chosen by --reader, when [MemberOption] CardTypeName is exactly
// "Mifare1".
#pragma once

#include <memory>

#include "server/Mode.h"

namespace kq {

class ReaderLibrary;
class TBaseMember;
class TOption;

// The member-card mode's dialogs, as the window layer shows them.
class TMemberDialogs {
 public:
  virtual ~TMemberDialogs() = default;
  // The reader settings dialog: the card device's own settings.
  virtual void ShowReaderSettings(TOption& option) = 0;
  // The member-card test dialog on `device`.
  virtual void ShowMemberTest(std::shared_ptr<TBaseMember> device) = 0;
};

class TMemberMode : public TMode {
 public:
  TMemberMode();

  // Refuses --device and --device-lib.
  std::string OptionsProblem(const StartupOptions& options) const override;
  // Makes the reader backend; when CardTypeName is "Mifare1", the card
  // device on it, its reader opened once (the result is only logged). Its
  // ShowOption opens the reader settings dialog when `dialogs` offers it.
  void InstallDevice(const TServerProcess& process, TOperatorDialogs* dialogs) override;
  std::string DeviceText(const StartupOptions& options, const TOption& option) const override;
  std::string DeviceKind(const StartupOptions& options, const TOption& option) const override;
  ConfigProblems CheckConfig(const StartupOptions& options, const TOption& option,
                             const std::string& dir) const override;
  HandlerFactory MakeHandler(const TServerProcess& process) const override;
  // Option: the device's ShowOption. Test: the member-card test dialog.
  void ShowOption(TOperatorDialogs& dialogs) override;
  void ShowTest(const TServerProcess& process, TOperatorDialogs& dialogs) override;
  // ClosePort, if the reader operation under way ends within `wait`;
  // otherwise logs "读卡器操作未结束，未关闭读卡器" and leaves the reader
  // as it is.
  void CloseDevice(std::chrono::milliseconds wait, TLogFile& log) override;

  // The card device, or null.
  std::shared_ptr<TBaseMember> Device() const { return device_; }

 private:
  std::shared_ptr<ReaderLibrary> reader_;
  std::shared_ptr<TBaseMember> device_;
};

}  // namespace kq
