/*
 * Reads the user SID from a process token and builds owner-only security attributes from it.
 * process_user_sid opens the token, and token_user_sid copies the SID out of the TOKEN_USER
 * buffer. OwnerOnlySecurity::make keeps that SID in its own vector. It points the ACL, the
 * descriptor and the attributes at buffers the object owns.
 */
#include <windows.h>
#include <sddl.h>

#include "platform/system_error.h"
#include "platform/windows/current_user.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform::windows {

namespace {

Result<std::vector<BYTE>> token_user_sid(HANDLE token) {
  DWORD size = 0;
  // Called first with no buffer only to learn the size. This call fails by design; a size of 0
  // means a real failure.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return fail(last_system_error_text());
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return fail(last_system_error_text());
  // The SID lies inside `buffer`, so its bytes are copied out before the buffer goes.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return fail(system_error_text(ERROR_INVALID_SID));
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace

Result<std::vector<BYTE>> process_user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return fail(last_system_error_text());
  // Owning the token closes it on every return path.
  UniqueHandle owned(token);
  return token_user_sid(token);
}

Result<std::vector<BYTE>> current_user_sid() { return process_user_sid(GetCurrentProcess()); }

Result<std::string> sid_text(const std::vector<BYTE>& sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return fail(last_system_error_text());
  std::string result = to_utf8(text);
  LocalFree(text);
  return result;
}

bool same_sid(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // An empty SID never matches, not even another empty one.
  return !a.empty() && !b.empty() && EqualSid(const_cast<BYTE*>(a.data()), const_cast<BYTE*>(b.data()));
}

Result<OwnerOnlySecurity> OwnerOnlySecurity::make(Kind kind) {
  OwnerOnlySecurity security;
  auto sid = current_user_sid();
  if (!sid) return fail(sid.error());
  security.sid_ = std::move(*sid);
  PSID user = security.sid_.data();

  // Room for the ACL header and one allow entry whose last DWORD is where the SID begins, hence
  // the subtraction. The size is then rounded up to a multiple of 4, so 45 would become 48.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
  security.acl_.resize((acl_size + 3) & ~DWORD{3});
  auto* acl = reinterpret_cast<ACL*>(security.acl_.data());
  const DWORD inherit = kind == Kind::folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  // On the heap so that its address, held by attributes_, survives moving the object.
  security.descriptor_ = std::make_unique<SECURITY_DESCRIPTOR>();
  // SE_DACL_PROTECTED keeps entries inherited from a parent out, so the one entry for the user is
  // the whole DACL.
  if (!InitializeAcl(acl, static_cast<DWORD>(security.acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, user) ||
      !InitializeSecurityDescriptor(security.descriptor_.get(), SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(security.descriptor_.get(), user, FALSE) ||
      !SetSecurityDescriptorDacl(security.descriptor_.get(), TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(security.descriptor_.get(), SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return fail(last_system_error_text());
  security.attributes_.nLength = sizeof security.attributes_;
  security.attributes_.lpSecurityDescriptor = security.descriptor_.get();
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

}  // namespace wrenfold::platform::windows
