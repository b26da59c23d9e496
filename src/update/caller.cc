/*
 * Decides by origin alone whether a page may drive an update.
 */
#include "update/caller.h"

#include "lib/url/url.h"
#include "lib/url/url_origin.h"

namespace wrenfold::update {

Status verify_update_caller(const std::string& page_url, const std::string& asset_root_url,
                            const std::optional<std::string>& current_core_origin) {
  auto page = url::parse(page_url);
  // An unparsable page URL fails with the parser's text before any origin is compared; an unset
  // core origin matches no page.
  if (!page) return fail(page.error());
  if (url::same_origin(page_url, asset_root_url)) return {};
  if (current_core_origin && *current_core_origin == page->origin()) return {};
  return fail(kNotCurrentReaderText);
}

}  // namespace wrenfold::update
