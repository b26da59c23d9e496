// The MSI package's custom action, a DLL in its Binary table that
// msiexec loads while it installs or removes the program:
//
//   WaitForShellToEnd   waits, before any file is replaced or removed, for
//                       a running shell and its reader core to end, up to
//                       60 s, as the NSIS installer and uninstaller do; then
//                       gives up: the message (not with /qn), and the
//                       install or removal fails before it has changed
//                       anything.
//
// A program running from a file keeps it from being opened for writing
// without sharing; Windows Installer would otherwise leave such a file in
// place (or for a restart) and still report success.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

constexpr int kWaitRounds = 240;  // of 250 ms: 60 s
constexpr wchar_t kStillRunning[] = L"Wrenfold Reader 仍在运行。请关闭它后重新运行此程序。";
constexpr int kBasicUi = 3;  // INSTALLUILEVEL_BASIC: /passive, /qb

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(++size, L'\0');
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// True when no program runs from `path` (or it does not exist).
bool file_free(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool wait_until_free(const std::wstring& path, int& rounds_left) {
  while (!file_free(path)) {
    if (rounds_left-- <= 0) return false;
    Sleep(250);
  }
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall WaitForShellToEnd(MSIHANDLE install) {
  std::wstring folder = property(install, L"INSTALLDIR");
  if (folder.empty()) return ERROR_SUCCESS;
  if (folder.back() != L'\\') folder += L'\\';
  int rounds_left = kWaitRounds;
  if (wait_until_free(folder + L"wrenfold-reader.exe", rounds_left) &&
      wait_until_free(folder + L"core\\wrenfold-reader-core.exe", rounds_left)) {
    return ERROR_SUCCESS;
  }
  if (_wtoi(property(install, L"UILevel").c_str()) >= kBasicUi) {
    MessageBoxW(nullptr, kStillRunning, L"Wrenfold Reader", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  }
  PMSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, L"Wrenfold Reader is still running: nothing was changed.");
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  return ERROR_INSTALL_FAILURE;
}
