/*
 * Converts between UTF-8 and UTF-16 for the Win32 calls, which take int lengths. Each text goes
 * through in pieces of at most kPiece units, with each piece's end moved back so that no UTF-8
 * sequence or surrogate pair is split. Each piece is measured and then converted onto the end of
 * the output. kPiece is INT_MAX / 4, or 536,870,911, so even at three output bytes per unit a
 * piece's 1,610,612,733 bytes stay below INT_MAX.
 */
#include <windows.h>

#include <climits>

#include "platform/windows/wide_text.h"

namespace wrenfold::platform::windows {

namespace {

// The Win32 converters take int lengths; longer texts go in pieces that do
// not split a UTF-8 sequence or a surrogate pair.
constexpr std::size_t kPiece = INT_MAX / 4;

std::size_t utf8_piece_end(std::string_view text, std::size_t from) {
  std::size_t end = std::min(text.size(), from + kPiece);
  if (end == text.size()) return end;
  // Steps back over up to three continuation bytes (10xxxxxx) so the piece ends just before a lead
  // byte. If every byte back to `from` is a continuation byte, the full length is kept.
  std::size_t back = end;
  while (back > from && end - back < 4 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
  return back > from ? back : end;
}

std::size_t utf16_piece_end(std::wstring_view text, std::size_t from) {
  std::size_t end = std::min(text.size(), from + kPiece);
  // A high surrogate in the piece's last place moves to the next piece, together with the unit
  // that follows it.
  if (end < text.size() && end > from && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  return end;
}

bool append_utf8(std::string& out, std::wstring_view piece, DWORD flags) {
  if (piece.empty()) return true;
  const int length = static_cast<int>(piece.size());
  int size = WideCharToMultiByte(CP_UTF8, flags, piece.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size));
  return WideCharToMultiByte(CP_UTF8, flags, piece.data(), length, out.data() + at, size, nullptr, nullptr) == size;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = utf8_piece_end(text, from);
    const int length = static_cast<int>(end - from);
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data() + from, length, nullptr, 0);
    if (size > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(size));
      MultiByteToWideChar(CP_UTF8, 0, text.data() + from, length, out.data() + at, size);
    }
    from = end;
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = utf16_piece_end(text, from);
    append_utf8(out, text.substr(from, end - from), 0);
    from = end;
  }
  return out;
}

std::optional<std::string> to_utf8_exact(std::wstring_view text) {
  std::string out;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = utf16_piece_end(text, from);
    // With WC_ERR_INVALID_CHARS the sizing call fails on an unpaired surrogate, and that ends the
    // whole conversion with nothing.
    if (!append_utf8(out, text.substr(from, end - from), WC_ERR_INVALID_CHARS)) return std::nullopt;
    from = end;
  }
  return out;
}

}  // namespace wrenfold::platform::windows
