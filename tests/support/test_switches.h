// Scoped test switches: each sets one of the process-wide ...ForTesting
// switches for its scope and puts the system's own behaviour back when it
// goes, also when a failed assertion ends the test early. Header only: a
// test uses the ones whose library it links.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "crypto/cpu_features.h"
#include "pfx/pfx_dialog.h"
#include "platform/cert/cert_store.h"
#include "platform/core/codepage.h"
#include "platform/core/filetime.h"
#include "platform/core/storage.h"
#include "platform/crypt/crypt_key.h"
#include "platform/host/atomic_file.h"
#include "platform/host/host.h"
#include "platform/host/netif.h"

namespace fw::test {

// ScopedSwitch runs `set` now and `reset` when it goes.
class ScopedSwitch {
 public:
  ScopedSwitch(const std::function<void()>& set, std::function<void()> reset)
      : reset_(std::move(reset)) {
    set();
  }
  ~ScopedSwitch() { reset_(); }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

 private:
  std::function<void()> reset_;
};

// ScopedProtectedMode: engines built in its scope see protected mode `on`.
class ScopedProtectedMode : ScopedSwitch {
 public:
  explicit ScopedProtectedMode(bool on)
      : ScopedSwitch([on] { plat::SetProtectedModeForTesting(on); },
                     [] { plat::SetProtectedModeForTesting(std::nullopt); }) {}
};

// ScopedOsVersion: the operating system reports `info`.
class ScopedOsVersion : ScopedSwitch {
 public:
  explicit ScopedOsVersion(const plat::OsVersionInfo& info)
      : ScopedSwitch([info] { plat::SetOsVersionForTesting(info); },
                     [] { plat::SetOsVersionForTesting(std::nullopt); }) {}
};

// ScopedAdapters: the network interfaces are `adapters`.
class ScopedAdapters : ScopedSwitch {
 public:
  explicit ScopedAdapters(const std::vector<plat::AdapterInfo>& adapters)
      : ScopedSwitch([adapters] { plat::SetAdaptersForTesting(adapters); },
                     [] { plat::SetAdaptersForTesting(std::nullopt); }) {}
};

// ScopedModuleVersionFailure: reading a module's version fails with `code`.
class ScopedModuleVersionFailure : ScopedSwitch {
 public:
  explicit ScopedModuleVersionFailure(uint32_t code)
      : ScopedSwitch([code] { plat::FailModuleVersionForTesting(code); },
                     [] { plat::FailModuleVersionForTesting(0); }) {}
};

// ScopedStoreOpenFailure: opening a system store (and, with `memoryToo`, a
// memory store) fails with `code`.
class ScopedStoreOpenFailure : ScopedSwitch {
 public:
  explicit ScopedStoreOpenFailure(uint32_t code, bool memoryToo = false)
      : ScopedSwitch([=] { plat::CertStoreHandle::FailOpenForTesting(code, memoryToo); },
                     [] { plat::CertStoreHandle::FailOpenForTesting(0); }) {}
};

// ScopedWriteFailure: every database write fails as SQLite fails it with
// `sqliteCode` (13: the disk is full).
class ScopedWriteFailure : ScopedSwitch {
 public:
  explicit ScopedWriteFailure(int sqliteCode)
      : ScopedSwitch([sqliteCode] { plat::Database::FailWritesForTesting(sqliteCode); },
                     [] { plat::Database::FailWritesForTesting(0); }) {}
};

// ScopedSignFailure: the signature after the next `successes` fails with
// `error` (once).
class ScopedSignFailure : ScopedSwitch {
 public:
  ScopedSignFailure(uint32_t successes, uint32_t error)
      : ScopedSwitch([=] { plat::FailSignHashForTesting(successes, error); },
                     [] { plat::FailSignHashForTesting(0, 0); }) {}
};

// ScopedSystemTime: the clock stands at `now`.
class ScopedSystemTime : ScopedSwitch {
 public:
  explicit ScopedSystemTime(plat::FileTime now)
      : ScopedSwitch([now] { plat::SetSystemTimeForTesting(now); },
                     [] { plat::SetSystemTimeForTesting(std::nullopt); }) {}
};

// ScopedCodePage: the process's ANSI code page is `cp`.
class ScopedCodePage : ScopedSwitch {
 public:
  explicit ScopedCodePage(uint32_t cp)
      : ScopedSwitch([cp] { plat::SetAnsiCodePageForTesting(cp); },
                     [] { plat::SetAnsiCodePageForTesting(0); }) {}
};

// ScopedPortableCrypto: the digests run their portable code (`portable`
// true) or the fastest the processor offers.
class ScopedPortableCrypto : ScopedSwitch {
 public:
  explicit ScopedPortableCrypto(bool portable = true)
      : ScopedSwitch([portable] { crypto::internal::SetPortableForTesting(portable); },
                     [] { crypto::internal::SetPortableForTesting(false); }) {}
};

// ScopedReplaceStepHook: atomic file replacements call `hook` at each step.
class ScopedReplaceStepHook : ScopedSwitch {
 public:
  explicit ScopedReplaceStepHook(plat::ReplaceStepHook hook, size_t writePiece = 0)
      : ScopedSwitch([&] { plat::SetReplaceStepHookForTesting(std::move(hook), writePiece); },
                     [] { plat::SetReplaceStepHookForTesting(nullptr); }) {}
};

// ScopedPfxFileDialog: the PFX file dialog is answered by `launcher`.
class ScopedPfxFileDialog : ScopedSwitch {
 public:
  explicit ScopedPfxFileDialog(PfxFileDialogLauncher launcher)
      : ScopedSwitch([&] { SetPfxFileDialogLauncher(std::move(launcher)); },
                     [] { SetPfxFileDialogLauncher(nullptr); }) {}
};

}  // namespace fw::test
