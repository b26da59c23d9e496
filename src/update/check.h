// Asking the update endpoints whether a release newer than the running
// shell exists.
#pragma once

#include <memory>
#include <optional>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"
#include "lib/result.h"
#include "update/offered_update.h"
#include "update/client.h"

namespace wrenfold::update {

inline constexpr const char* kNoValidReleaseText = "Could not fetch a valid release JSON from the remote";

// Asks the endpoints in order, with the configured headers plus "Accept:
// application/json" (unless they hold an Accept header) and the updater's
// User-Agent, over https only. For each endpoint, its placeholders are
// filled in (see endpoint_request_url); a URL that is then invalid ends the
// check with the parser's text.
// When the client requires the manifest's signature, it is asked for
// first, at manifest_signature_url (at most max_manifest_signature_bytes):
// - the request fails before an answer arrives: the error is remembered
//   and the next endpoint asked;
// - a 2xx answer with a body is the signature; any other answer, or a body
//   that breaks off or is too long, is a refusal (kind bad_signature),
//   remembered, and the next endpoint is asked.
// Then the manifest:
// - the request fails before an answer arrives: the error is remembered and
//   the next endpoint asked;
// - 204: no update, at once, whatever earlier endpoints did; with a
//   required signature only when the signature is one over no bytes;
// - another 2xx: with a required signature, the body's bytes are checked
//   (check_manifest_signature, against the clock and the newest issue time
//   in client.manifest_history) before any is read; a refusal is
//   remembered (kinds bad_signature, expired, rolled_back) and the next
//   endpoint asked. The body must be JSON, else the check ends at once with
//   "error decoding response body: ..." (also for a body that breaks off or
//   exceeds client.max_manifest_bytes); a body that is no valid manifest is
//   remembered and the next endpoint asked; a valid manifest forgets any
//   remembered error and ends the asking;
// - any other status: the next endpoint is asked.
// Without a manifest: the remembered error, else kNoValidReleaseText.
// With one, its signature's issue time is stored in
// client.manifest_history (a failure to store it does not end the check),
// then the platform entry is chosen (its failure ends the check even for a
// release that is not newer); a release whose version is greater than the
// current one is offered, otherwise there is no update.
// Raising `cancel` ends the check at once with http::kCancelledText,
// kind cancelled; every other error has kind failed (a stalled endpoint is
// a failed request like any other, remembered as above) unless said above.
// Nothing else is written to disk.
Outcome<std::optional<OfferedUpdate>> check_for_update(const UpdateClient& client,
                                                       const std::shared_ptr<threads::CancelSignal>& cancel = {});

}  // namespace wrenfold::update
