// The host operations: hardware addresses, the operating system's name, the
// home folder and the registry. The host subsystem does the work.
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "host/host_facts.h"
#include "host/registry_ops.h"

namespace fw {

using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

plat::Bstr CapiEngine::GetMacAddress() {
  Frame f(s_, FrameOf("GetMacAddress"));
  // A refused call hands back an empty text; the reason is in errorCode.
  if (f.Refused()) return Result({});
  return Result(host::MacAddressText(s_.error));
}

plat::Bstr CapiEngine::GetOSName() {
  Frame f(s_, FrameOf("GetOSName"));
  return Result(host::OsName());
}

plat::Bstr CapiEngine::GetUserHomePath() {
  Frame f(s_, FrameOf("GetUserHomePath"));
  // The path is read from the engine's HostFacts, with no lookup during the call.
  return Result(s_.host.homePath);
}

plat::Bstr CapiEngine::RegReadHKCU(plat::Bstr strName) {
  Frame f(s_, FrameOf("RegReadHKCU"));
  Text name = ArgText(strName);
  strName.reset();
  host::ValuePath path;
  // The split runs first, and || stops there when it fails, so a malformed name keeps its own
  // error even in protected mode instead of getting 1500. Swapping the two would change the code
  // that callers see.
  if (!host::SplitValuePath(s_.error, name, &path) || !f.ProtectedModeAllows()) return Result({});
  return Result(host::RegistryRead(s_.error, plat::RootKey::kCurrentUser, path, s_.site));
}

plat::Bstr CapiEngine::RegReadHKLM(plat::Bstr strName) {
  Frame f(s_, FrameOf("RegReadHKLM"));
  Text name = ArgText(strName);
  strName.reset();
  host::ValuePath path;
  if (!host::SplitValuePath(s_.error, name, &path) || !f.ProtectedModeAllows()) return Result({});
  // Only the root differs from RegReadHKCU. The two write operations below pass no root, so the
  // choice of root exists for reads alone.
  return Result(host::RegistryRead(s_.error, plat::RootKey::kLocalMachine, path, s_.site));
}

int32_t CapiEngine::RegWriteHKCUInt(plat::Bstr strName, int32_t dw) {
  Frame f(s_, FrameOf("RegWriteHKCUInt"));
  Text name = ArgText(strName);
  strName.reset();
  host::ValuePath path;
  if (!host::SplitValuePath(s_.error, name, &path) || !f.ProtectedModeAllows()) {
    // errorCode tells which of the two checks stopped the call.
    return s_.error.errorCode;
  }
  return host::RegistryWriteDword(s_.error, path, dw, s_.site);
}

int32_t CapiEngine::RegWriteHKCUStr(plat::Bstr strName, plat::Bstr str) {
  Frame f(s_, FrameOf("RegWriteHKCUStr"));
  Text name = ArgText(strName);
  // Only the name is checked before the write; an empty value is passed on as it is.
  Text value = ArgText(str);
  strName.reset();
  str.reset();
  host::ValuePath path;
  if (!host::SplitValuePath(s_.error, name, &path) || !f.ProtectedModeAllows()) {
    return s_.error.errorCode;
  }
  return host::RegistryWriteString(s_.error, path, value, s_.site);
}

}  // namespace fw
