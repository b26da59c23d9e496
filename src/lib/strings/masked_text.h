// A text with a secret masked out, as the pieces it is made of: what the
// core log writes without copying and what the shell shows of a command
// line share one walk.
#pragma once

#include <string_view>

namespace wrenfold::strings {

// Calls `piece` with the parts of `text` in order, every occurrence of
// `secret` (left to right, without overlap) given as `mask`. Empty pieces
// are skipped. An empty `secret` hides nothing.
template <class Piece>
void for_each_piece(std::string_view text, std::string_view secret, std::string_view mask, Piece&& piece) {
  if (!secret.empty()) {
    for (std::size_t found; (found = text.find(secret)) != std::string_view::npos;) {
      if (found != 0) piece(text.substr(0, found));
      if (!mask.empty()) piece(mask);
      text.remove_prefix(found + secret.size());
    }
  }
  if (!text.empty()) piece(text);
}

}  // namespace wrenfold::strings
