// What the door-lock and police modes share: the device options of the
// command line (--device sim, --device-lib FILE) and the Option command's
// box for a simulated device.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "text/EncodedText.h"

namespace kq {

class TMode;
struct DeviceChoice;
struct StartupOptions;

// Empty when `options` suit a mode whose device comes from --device or
// --device-lib (mode `name`); otherwise one line: the reader options are
// not used there.
std::string DeviceModeOptionsProblem(const StartupOptions& options, const char* name);

// For the start line: the device that `choice` makes, named `device`
// ("encoder"): "encoder sim", "encoder module FILE" or "no encoder".
std::string DeviceChoiceText(const DeviceChoice& choice, const std::string& device);
// The kind of device `choice` makes, for the metrics: "module", "sim" or
// "none".
std::string DeviceChoiceKind(const DeviceChoice& choice);

// --check-config for the device that `choice` makes for `mode` (named
// `device`): none is a warning, a device module that cannot be loaded an
// error.
void CheckDeviceChoice(const TMode& mode, const DeviceChoice& choice, const std::string& device,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings);

// The Option command's text for a simulated device (UTF-8): `device` (its
// name) has no settings, then each of its files with what it holds.
Utf8Text SimDeviceBoxText(const std::string& device,
                          const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kq
