#include <windows.h>

#include <array>
#include <vector>

#include "platform/system_error.h"
#include "platform/windows/child_access.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"
#include "lib/strings/windows_command_line.h"

namespace wrenfold::platform {

namespace {

using windows::UniqueHandle;

struct PipeEnds {
  UniqueHandle read;
  UniqueHandle write;
};

// A pipe neither of whose ends a child could inherit yet.
Result<PipeEnds> make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail(last_system_error_text());
  return PipeEnds{UniqueHandle(read), UniqueHandle(write)};
}

// The list of handles a child may inherit, as the process attribute that
// limits inheritance to exactly them. Stays in place: the list points at
// its own copy of the handles.
class InheritOnly {
 public:
  InheritOnly() = default;
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (initialised_) DeleteProcThreadAttributeList(attributes());
  }

  Status init(std::array<HANDLE, 3> handles) {
    handles_ = handles;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    if (!InitializeProcThreadAttributeList(attributes(), 1, 0, &size)) return fail(last_system_error_text());
    initialised_ = true;
    if (!UpdateProcThreadAttribute(attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(HANDLE) * handles_.size(), nullptr, nullptr))
      return fail(last_system_error_text());
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  std::array<HANDLE, 3> handles_{};
  std::vector<unsigned char> buffer_;
  bool initialised_ = false;
};

}  // namespace

Result<SpawnedChild> spawn_with_pipes(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto input = make_pipe();
  if (!input) return fail(input.error());
  auto output = make_pipe();
  if (!output) return fail(output.error());
  auto errors = make_pipe();
  if (!errors) return fail(errors.error());

  // Only the child's three ends become inheritable, and the attribute list
  // below limits inheritance to them even if other handles of this process
  // are inheritable. The shell's ends never are.
  const std::array<HANDLE, 3> child_ends{input->read.get(), output->write.get(), errors->write.get()};
  for (HANDLE end : child_ends) {
    if (!SetHandleInformation(end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail(last_system_error_text());
  }
  InheritOnly inherit;
  if (Status listed = inherit.init(child_ends); !listed) return fail(listed.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0];
  startup.StartupInfo.hStdOutput = child_ends[1];
  startup.StartupInfo.hStdError = child_ends[2];
  startup.lpAttributeList = inherit.attributes();

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(windows::path_text(program));
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring command_line = windows::to_wide(strings::join_windows_command_line(argv));

  PROCESS_INFORMATION started{};
  // The program is named outright: no search along PATH or in the
  // working folder.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &started))
    return fail(last_system_error_text());
  CloseHandle(started.hThread);

  // The child's ends close here when the pipes go; the shell keeps its own.
  return SpawnedChild{
      ChildAccess::adopt(started.hProcess, started.dwProcessId), WritePipe(windows::slot_of(input->write.release())),
      ReadPipe(windows::slot_of(output->read.release())), ReadPipe(windows::slot_of(errors->read.release()))};
}

}  // namespace wrenfold::platform
