/*
 * Accepts an update command only from a page whose host equals the asset host or whose origin is
 * the current core origin; an unparsable page URL fails with the parser's error.
 */
#include "update/update_caller.h"

#include "core/core_origin.h"
#include "lib/url.h"

namespace wrenfold::update {

Status verify_update_caller(const std::string& page_url, const std::string& asset_host) {
  auto page = url::parse(page_url);
  if (!page) return fail(page.error());
  if (page->host && *page->host == asset_host) return {};
  auto current = core::current_core_origin();
  if (current && *current == page->origin()) return {};
  return fail(kNotCurrentReaderText);
}

}  // namespace wrenfold::update
