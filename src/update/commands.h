// The update commands pages may call: check_update, update_status and
// cancel_update. Each first passes the update caller check.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "update/context.h"

namespace wrenfold::update {

// The last progress record.
Result<nlohmann::json> update_status(UpdateContext& context, const std::string& page_url);

// Raises the cancel signal of the download in progress.
Result<std::string> cancel_update(UpdateContext& context, const std::string& page_url);

// Runs an update on the context's task runner and hands its text to `done`
// when the run has ended (on the thread that ran it).
void check_update(UpdateContext& context, const std::string& page_url,
                  std::function<void(Result<std::string>)> done);

}  // namespace wrenfold::update
