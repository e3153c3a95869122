// A process that holds passwords keeps its memory to itself: no heap in a
// crash report, no fault dialog that would hold the process open for a
// debugger, and an access list on the process that lets the user's other
// programs wait for it, end it and ask its name, but not read, write or
// enter it. (The browser that started the host keeps the full handle it got
// when it created the process.)
#include "platform/host/host.h"
#include "platform/host/win/user_only.h"

// kernel32's crash-report setting; mingw-w64's <werapi.h> does not build
// beside the trimmed <windows.h>, so it is declared here as documented.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace fw::plat {
namespace {

// The documented value of the crash-report flag that leaves the heap out.
constexpr DWORD kReportWithoutHeap = 1;

}  // namespace

bool KeepMemoryPrivate() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const bool noHeap = SUCCEEDED(::WerSetFlags(kReportWithoutHeap));
  win::UserOnly security(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION);
  const bool guarded = security.descriptor() != nullptr &&
                       ::SetKernelObjectSecurity(::GetCurrentProcess(), DACL_SECURITY_INFORMATION,
                                                 security.descriptor());
  return noHeap && guarded;
}

}  // namespace fw::plat
