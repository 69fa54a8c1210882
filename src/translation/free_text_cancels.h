#pragma once
// The cancel flags of the free-text translations that carry a request id: `cancel_translate_text`
// sets one, the running request's chat stream sees it and closes its connection.

#include <atomic>
#include <memory>
#include <string>

namespace ql::translation {

using FreeTextCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The flag of a request that starts now; already set when its cancel came first.
FreeTextCancelFlag begin_free_text_request(const std::string& request_id);
// Forgets the request's flag once the request has ended.
void end_free_text_request(const std::string& request_id, const FreeTextCancelFlag& flag);
// Sets the request's flag; an id not yet started is remembered for a short while.
void cancel_free_text_request(const std::string& request_id);

}  // namespace ql::translation
