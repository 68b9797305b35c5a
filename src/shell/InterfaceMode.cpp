#include "shell/InterfaceMode.h"

#include "shell/SysOption.h"

namespace kq {

std::atomic<int32_t> InterfaceMode{0};

namespace {
constexpr ModeInfo kModes[] = {
    {1, "KavrinQelt门锁接口", "门锁接口监听服务器已经启动..."},
    {2, "KavrinQelt公安接口", "公安接口监听服务器已经启动..."},
    {3, "KavrinQelt会员卡接口", "会员卡接口监听服务器已经启动..."},
};
}  // namespace

const ModeInfo* FindMode(int32_t mode) {
  for (const ModeInfo& info : kModes) {
    if (info.mode == mode) return &info;
  }
  return nullptr;
}

int32_t ModePort(int32_t mode, const TSysOption& sys_option) {
  switch (mode) {
    case 1:
      return sys_option.DoorlockPortNo.Get();
    case 2:
      return sys_option.PolicePortNo.Get();
    case 3:
      return sys_option.MemberPortNo.Get();
    default:
      return 0;
  }
}

}  // namespace kq
