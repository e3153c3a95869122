// The registry operations of the engine (host utilities).
#include "engine/capi_engine.h"
#include "engine/host_registry.h"

namespace fw {

using engine_detail::ArgText;
using engine_detail::Result;

// The unsplit name goes to RegistryRead with the whole engine state, so a bad name has to be dealt
// with there; this level checks nothing.
plat::Bstr CapiEngine::RegReadHKCU(plat::Bstr strName) {
  Text name = ArgText(strName);
  strName.reset();
  return Result(RegistryRead(s_, plat::RootKey::kCurrentUser, name));
}

plat::Bstr CapiEngine::RegReadHKLM(plat::Bstr strName) {
  Text name = ArgText(strName);
  strName.reset();
  return Result(RegistryRead(s_, plat::RootKey::kLocalMachine, name));
}

int32_t CapiEngine::RegWriteHKCUInt(plat::Bstr strName, int32_t dw) {
  Text name = ArgText(strName);
  strName.reset();
  return RegistryWriteDword(s_, name, dw);
}

int32_t CapiEngine::RegWriteHKCUStr(plat::Bstr strName, plat::Bstr str) {
  // The name and the value are both copied before either argument is released, because the write
  // uses only the copies.
  Text name = ArgText(strName);
  Text value = ArgText(str);
  strName.reset();
  str.reset();
  return RegistryWriteString(s_, name, value);
}

}  // namespace fw
