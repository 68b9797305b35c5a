#include "server/DeviceOptions.h"

#include <exception>

#include "server/Mode.h"
#include "server/ServerProcess.h"

namespace kq {

std::string DeviceModeOptionsProblem(const StartupOptions& options, const char* name) {
  if (options.reader.given) {
    return std::string(
               "options --reader, --reader-lib, --sim-card and --pcsc-reader are not used "
               "in mode '") +
           name + "'";
  }
  return "";
}

std::string DeviceChoiceText(const DeviceChoice& choice, const std::string& device) {
  if (choice.module) return device + " module " + choice.library_path;
  if (choice.sim) return device + " sim";
  return "no " + device;
}

std::string DeviceChoiceKind(const DeviceChoice& choice) {
  if (!choice.library_path.empty()) return "module";
  if (choice.sim) return "sim";
  return "none";
}

void CheckDeviceChoice(const TMode& mode, const DeviceChoice& choice, const std::string& device,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  if (!choice.sim && choice.library_path.empty()) {
    warnings.push_back("no " + device +
                       " (--device sim or --device-lib FILE): the Option and Test commands do "
                       "nothing and requests fail");
  }
  if (choice.library_path.empty()) return;
  try {
    mode.LoadModule(choice.library_path);
  } catch (const std::exception& error) {
    errors.push_back(error.what());
  }
}

Utf8Text SimDeviceBoxText(const std::string& device,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text = device + "没有可以设置的选项。它的文件:";
  for (const auto& [path, holds] : files) text += "\n" + path + " (" + holds + ")";
  return Utf8Text(std::move(text));
}

}  // namespace kq
