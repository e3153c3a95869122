/* The public header as a C program includes it: a few calls made from C
 * through its declarations, before the program's own calls. */
#include <fenwickatlv2/fwcapi.h>

int HeaderCallsFromC(void) {
  FW_BSTR version = GetDllVersion();
  const int empty = version == 0 || SysStringLen(version) == 0;
  SysFreeString(version);
  if (empty || GetErrorCode() != 0) return 1;
  FW_BSTR digest = Hash(u"abc", 1);
  const int wrong = digest == 0 || SysStringByteLen(digest) != 2 * 32;
  SysFreeString(digest);
  return wrong || GetErrorCode() != 0;
}
