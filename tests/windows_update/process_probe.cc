// What the Windows update test asks of Windows about running programs:
//   process_probe find <program>   the processes running <program> (a full
//                                  path), one block each: "pid <id>", the
//                                  version in the program's version resource
//                                  ("version <x.y.z>"), then one line
//                                  "arg <argument>" per argument after the
//                                  program, as the process received them
//   process_probe close <pid>      asks the process's windows to close
//   process_probe end <pid>        ends the process (exit code 1)
//   process_probe run <line>       starts the command line <line> exactly
//                                  as written (one argument), waits for it,
//                                  writes "exit code <code>" and ends with
//                                  that code (which Wine hands to Linux cut
//                                  to its low 8 bits: 1603 arrives as 67)
// Output in UTF-8. Exit code 0, or 2 on a usage or system error.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::optional<std::wstring> image_of(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return path;
}

// The command line the process was started with, read from its process
// parameters.
std::optional<std::wstring> command_line_of(HANDLE process) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return std::nullopt;
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    return std::nullopt;
  }
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, nullptr))
    return std::nullopt;
  return line;
}

std::string version_of(const std::wstring& program) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return "none";
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(program.c_str(), 0, size, info.data())) return "none";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return "none";
  return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionMS)) +
         "." + std::to_string(HIWORD(fixed->dwProductVersionLS));
}

// The file's identity (volume and file index), which does not depend on how
// a path names it (short names, case, the drive a folder is reached by).
std::optional<std::tuple<DWORD, DWORD, DWORD>> identity_of(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

int find(const std::wstring& program) {
  auto wanted = identity_of(program);
  if (!wanted) return 0;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return 2;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID));
    if (!process) continue;
    std::optional<std::wstring> image = image_of(process.get());
    if (!image || identity_of(*image) != wanted) continue;
    std::printf("pid %lu\nversion %s\n", entry.th32ProcessID, version_of(*image).c_str());
    if (std::optional<std::wstring> line = command_line_of(process.get())) {
      int count = 0;
      wchar_t** args = CommandLineToArgvW(line->c_str(), &count);
      for (int i = 1; args && i < count; ++i) std::printf("arg %s\n", utf8(args[i]).c_str());
      LocalFree(args);
    }
  }
  return 0;
}

BOOL CALLBACK close_window(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: process_probe find <program> | close <pid> | end <pid> | run <command line>\n");
    return 2;
  }
  std::wstring command = argv[1];
  if (command == L"find") return find(argv[2]);
  if (command == L"run") {
    std::wstring line = argv[2];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 2;
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    DWORD code = 2;
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &code);
    std::printf("exit code %lu\n", static_cast<unsigned long>(code));
    return static_cast<int>(code);
  }
  DWORD pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  if (command == L"close") return EnumWindows(&close_window, static_cast<LPARAM>(pid)) ? 0 : 2;
  if (command == L"end") {
    Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    return process && TerminateProcess(process.get(), 1) ? 0 : 2;
  }
  std::fprintf(stderr, "process_probe: unknown command\n");
  return 2;
}
