// Stands in for the shell in the test installer: writes the arguments it
// was started with, one per line in UTF-8, to recorded-args.txt beside
// itself (through a temporary file, so a reader never sees half of it).
// With WRENFOLD_RECORDER_HOLD set to a file path it then keeps running
// until that file exists (at most a minute), like a shell the user has not
// closed yet.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return 2;
  std::string text;
  for (int i = 1; i < count; ++i) text += utf8(args[i]) + "\n";
  LocalFree(args);

  std::wstring folder(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size()));
  if (length == 0 || length >= folder.size()) return 2;
  folder.resize(length);
  folder.erase(folder.find_last_of(L'\\'));
  std::wstring partial = folder + L"\\recorded-args.part";
  std::wstring final_name = folder + L"\\recorded-args.txt";

  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(file);
  if (!ok || !MoveFileExW(partial.c_str(), final_name.c_str(), MOVEFILE_REPLACE_EXISTING)) return 2;

  wchar_t hold[MAX_PATH];
  DWORD hold_length = GetEnvironmentVariableW(L"WRENFOLD_RECORDER_HOLD", hold, MAX_PATH);
  if (hold_length > 0 && hold_length < MAX_PATH) {
    for (int round = 0; round < 3000 && GetFileAttributesW(hold) == INVALID_FILE_ATTRIBUTES; ++round) Sleep(20);
  }
  return 0;
}
