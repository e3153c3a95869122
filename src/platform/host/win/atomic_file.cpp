// Replacement through a temporary file in the target's folder, written and
// flushed, then put in the target's place by the system in one step:
// ReplaceFileW where a file is there (it keeps the old file's attributes and
// access list), MoveFileExW where none is.
#include "platform/host/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/core/win/windows_internal.h"
#include "platform/host/atomic_file_internal.h"

namespace fw::plat {
namespace {

constexpr const wchar_t* kTempMark = L".fwtmp.";
// Room for the mark, a process id and the random part within MAX_PATH's
// 255-character name limit.
constexpr size_t kMaxNameInTemp = 200;

void Step(const ReplaceStepHook& hook, ReplaceStep step) {
  if (hook) hook(step);
}

std::wstring TempPrefix(const std::wstring& name) {
  return L"." + name.substr(0, kMaxNameInTemp) + kTempMark;
}

uint32_t RandomWord() {
  static std::atomic<uint32_t> counter{0};
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return static_cast<uint32_t>(t.QuadPart) ^ (counter.fetch_add(0x9E3779B9u) * 2654435761u) ^
         (::GetCurrentThreadId() << 16);
}

bool ProcessAlive(DWORD pid) {
  win::Handle p(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!p.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

// RemoveStaleTemps removes the temporary files of `name` whose process is
// gone: what a process killed in the middle of a replacement left behind.
void RemoveStaleTemps(const std::wstring& folder, const std::wstring& name) {
  const std::wstring prefix = TempPrefix(name);
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((folder + prefix + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  const DWORD self = ::GetCurrentProcessId();
  do {
    const std::wstring entry = found.cFileName;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    size_t i = prefix.size();
    uint64_t pid = 0;
    while (i < entry.size() && entry[i] >= L'0' && entry[i] <= L'9' && pid < (1ull << 32)) {
      pid = pid * 10 + static_cast<uint64_t>(entry[i++] - L'0');
    }
    if (i == prefix.size() || i >= entry.size() || entry[i] != L'.' || pid == 0 ||
        pid >= (1ull << 32) || pid == self) {
      continue;
    }
    if (!ProcessAlive(static_cast<DWORD>(pid))) ::DeleteFileW((folder + entry).c_str());
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

bool WriteAll(HANDLE file, std::span<const uint8_t> in, size_t piece, const ReplaceStepHook& hook) {
  const size_t step = piece > 0 ? piece : std::max<size_t>(in.size(), 1);
  size_t done = 0;
  while (done < in.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>({in.size() - done, step, 1u << 30}));
    DWORD n = 0;
    if (!::WriteFile(file, in.data() + done, want, &n, nullptr) || n == 0) {
      return win::FailWithSystemError(err::kWriteFault);
    }
    done += n;
    Step(hook, ReplaceStep::kWritten);
  }
  return true;
}

}  // namespace

bool ReplaceFileAtomically(std::span<const uint8_t> in, std::string_view ansiPath) {
  ReplaceStepHook hook;
  size_t piece = 0;
  CurrentReplaceStepHook(&hook, &piece);
  if (ansiPath.empty()) return Fail(err::kPathNotFound);
  std::wstring path = win::Wide(ansiPath);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  const size_t slash = path.find_last_of(L"\\:");
  const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == L"." || name == L"..") return Fail(err::kInvalidName);

  // What is there now decides how the new file takes its place.
  bool replaceExisting = false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // A link is replaced by the new file, never followed.
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
               (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Fail(err::kAccessDenied);
    } else {
      // A file the caller may not write is refused before anything is made.
      win::Handle probe(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!probe.valid()) return win::FailWithSystemError(err::kAccessDenied);
      replaceExisting = true;
    }
  } else if (const DWORD e = ::GetLastError(); e != ERROR_FILE_NOT_FOUND) {
    return Fail(e);
  }

  std::wstring temp;
  win::Handle file;
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    wchar_t tail[32];
    std::swprintf(tail, 32, L"%lu.%08x", static_cast<unsigned long>(::GetCurrentProcessId()),
                  RandomWord());
    temp = folder + TempPrefix(name) + tail;
    file.Reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return win::FailWithSystemError();
  }
  if (!file.valid()) return Fail(err::kFileExists);
  Step(hook, ReplaceStep::kTempCreated);
  auto abandon = [&]() {
    const DWORD e = ::GetLastError();
    file.Reset();
    ::DeleteFileW(temp.c_str());
    return Fail(e != 0 ? e : err::kWriteFault);
  };
  if (!WriteAll(file.get(), in, piece, hook)) return abandon();
  if (!::FlushFileBuffers(file.get())) return abandon();
  Step(hook, ReplaceStep::kSynced);
  file.Reset();

  bool placed = false;
  if (replaceExisting) {
    placed = ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr) != FALSE;
    // Without a backup name, this failure means the old file is gone and
    // the new one is still under its temporary name: move it into place.
    if (!placed && ::GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      const DWORD e = ::GetLastError();
      ::DeleteFileW(temp.c_str());
      return Fail(e);
    }
  }
  if (!placed && !::MoveFileExW(temp.c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Fail(e);
  }
  Step(hook, ReplaceStep::kRenamed);
  RemoveStaleTemps(folder, name);
  Step(hook, ReplaceStep::kDone);
  return true;
}

}  // namespace fw::plat
