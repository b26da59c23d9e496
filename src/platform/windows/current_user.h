// The current user's identity and objects only that user may open
// (internal to the Windows backend).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"

namespace wrenfold::platform::windows {

// The SID of the user the process runs as (from its token).
// Error: the system's error text.
Result<std::vector<BYTE>> current_user_sid();

// The SID of the user `process` runs as. Error: the system's error text.
Result<std::vector<BYTE>> process_user_sid(HANDLE process);

// "S-1-5-21-..." for a SID. Error: the system's error text.
Result<std::string> sid_text(const std::vector<BYTE>& sid);

bool same_sid(const std::vector<BYTE>& a, const std::vector<BYTE>& b);

// Security attributes whose protected DACL grants full access to the
// current user and nobody else (no inherited entries), the counterpart of
// 0700/0600. For folders the entry is inherited by what is made inside.
// Not inheritable by child processes.
class OwnerOnlySecurity {
 public:
  enum class Kind { object, folder };
  static Result<OwnerOnlySecurity> make(Kind kind = Kind::object);

  OwnerOnlySecurity() = default;
  // The descriptor points into the buffers below: moves keep them in place,
  // copies would not.
  OwnerOnlySecurity(OwnerOnlySecurity&&) = default;
  OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = default;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<BYTE> sid_;
  std::vector<BYTE> acl_;
  std::unique_ptr<SECURITY_DESCRIPTOR> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace wrenfold::platform::windows
