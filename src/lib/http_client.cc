/*
 * Runs one HTTP GET through libcurl. http_get checks the URL's scheme and builds an easy handle
 * with certificate checks, proxy, timeouts and trust anchors. It attaches that handle to a multi
 * handle of its own and drives it with perform and poll until libcurl reports the transfer done or
 * the cancel signal is seen. libcurl's header and body callbacks feed a Transfer on http_get's
 * stack, which parses status lines and headers, passes the head to on_headers once, and sends body
 * bytes to on_chunk or collects them. Header lookup, Content-Length parsing and reason phrases are
 * defined here too.
 */
#include "lib/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace wrenfold::http {
namespace {

// libcurl's global setup must run before any handle is made; call_once makes concurrent first
// requests share a single run.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr return each libcurl object to its matching cleanup call on every
// return path.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Keeps an easy handle attached to a multi handle for as long as it lives.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  // Detaches before the easy handle is cleaned up, because http_get declares the Attachment after
  // the easy handle and so destroys it first.
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Folds only ASCII A-Z, so every other byte must match exactly; names of different lengths are
// unequal at once.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strips spaces, tabs, CR and LF at both ends, so " 42\r\n" gives "42"; a text of blanks only
// gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// State shared with the transfer's callbacks; lives on http_get's stack and
// is only touched by the thread running the transfer.
struct Transfer {
  // Read by deliver_head for libcurl's final status code.
  CURL* easy = nullptr;
  HttpResponse response;
  // Set once the head has gone out; after that, header lines are trailers and are ignored, and
  // body chunks skip the head step.
  bool head_delivered = false;
  // Counted before the size check, so the chunk that crosses max_body is never passed on.
  std::uint64_t received = 0;
  std::uint64_t max_body = 0;
  // An error from a callback or from the size limit, which http_get reports in place of libcurl's
  // own result.
  std::optional<Error> callback_error;
  // Point at http_get's parameters, which outlive the transfer; an empty function means no
  // callback.
  const std::function<Step(std::string_view)>* on_chunk = nullptr;
  const std::function<Step(const HttpResponse&)>* on_headers = nullptr;

  // The final response's head is complete once body bytes arrive or the
  // transfer has ended. False when the head callback ends the transfer.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    long code = 0;
    // When libcurl's code for the final response differs from the parsed one, it wins, and any
    // reason that came with the parsed status line is dropped.
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0 &&
        code != response.status) {
      response.status = code;
      response.reason.clear();
    }
    // "HTTP/2 200" parses with no reason and ends up with "OK" here.
    if (response.reason.empty()) response.reason = std::string(standard_reason_phrase(response.status));
    // The head counts as delivered whatever the callback answers; false makes the write callback
    // stop the transfer with the error parked here.
    if (*on_headers) {
      if (Step step = (*on_headers)(response); !step) {
        callback_error = std::move(step.error());
        return false;
      }
    }
    return true;
  }

  void header_line(std::string_view line) {
    if (head_delivered) return;  // trailers after the body
    if (line.starts_with("HTTP/")) {
      // A new response begins: after a redirect or an interim 1xx answer.
      response.status = 0;
      response.reason.clear();
      response.content_length_header.reset();
      response.headers.clear();
      // "HTTP/1.1 404 Not Found", "HTTP/2 200"
      auto blank = line.find(' ');
      // "HTTP/1.1 404 Not Found" gives rest "404 Not Found", code "404" and reason "Not Found"; a
      // line with no blank gives an empty rest.
      std::string_view rest = trim_blanks(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
      std::string_view code = rest.substr(0, rest.find(' '));
      // A code that is not exactly three digits leaves status 0 and no reason, so deliver_head
      // takes libcurl's code instead.
      if (code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
        response.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        response.reason = std::string(trim_blanks(rest.substr(code.size())));
      }
      return;
    }
    auto colon = line.find(':');
    // The blank line ending each head, and any other line without a colon, is skipped.
    if (colon == std::string_view::npos) return;
    // Bounded like the transport's own header buffer: a server cannot grow
    // this list without end.
    if (response.headers.size() < 200)
      response.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                    std::string(trim_blanks(line.substr(colon + 1))));
    // Only the first Content-Length is kept, and it is kept even when the header list is already
    // full.
    if (iequals(line.substr(0, colon), "content-length") && !response.content_length_header) {
      response.content_length_header = std::string(trim_blanks(line.substr(colon + 1)));
    }
  }

  // False ends the transfer.
  bool body_chunk(std::string_view chunk) {
    // The first body byte marks the final head complete, so redirect and 1xx heads never reach
    // on_headers.
    if (!deliver_head()) return false;
    received += chunk.size();
    // With max_body 100, chunks of 60 and 50 bring received to 110, so the second chunk fails with
    // too_large before it is handed on.
    if (max_body != 0 && received > max_body) {
      callback_error = Error{ErrorKind::too_large, std::string(kBodyTooLargeText)};
      return false;
    }
    if (*on_chunk) {
      if (Step step = (*on_chunk)(chunk); !step) {
        callback_error = std::move(step.error());
        return false;
      }
      return true;
    }
    // Collected only without on_chunk; when on_chunk is set, the response's body stays empty.
    response.body.append(chunk);
    return true;
  }
};

std::size_t on_header_data(char* data, std::size_t size, std::size_t count, void* user) {
  // Header data is never refused here; stopping is left to the head and body steps.
  static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t length = size * count;
  if (length == 0) return 0;
  // Returning fewer bytes than were given makes libcurl end the transfer with a write error;
  // http_get then reports callback_error instead.
  return static_cast<Transfer*>(user)->body_chunk(std::string_view(data, length)) ? length : 0;
}

std::string curl_error_text(CURLcode code, const char* detail) {
  // Appends the error buffer's detail only when it adds something: an empty detail, or one equal
  // to libcurl's text, gives the text alone.
  std::string text = curl_easy_strerror(code);
  std::string_view extra = trim_blanks(detail ? std::string_view(detail) : std::string_view());
  if (!extra.empty() && extra != text) {
    text += ": ";
    text += extra;
  }
  return text;
}

// The scheme of `url` as the transfer will see it, lower-case.
Result<std::string> url_scheme(const std::string& url) {
  // Uses libcurl's own URL parser so that the check agrees with the transfer; a URL it rejects
  // fails with the parser's text.
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  char* scheme = nullptr;
  if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  std::string result(scheme);
  curl_free(scheme);
  return result;
}

// The trust anchors for a request with extra ones: the TLS backend's default
// bundle file followed by the extra PEM text. Handing the transfer its
// anchors in memory replaces only the default bundle *file*; a default CA
// folder stays in effect. Reading the file here keeps the system's anchors
// without tying the client to one TLS library. When the default file cannot
// be read, only the extra anchors are trusted.
std::string trust_bundle_with(CURL* easy, const std::string& extra_pem) {
  std::string bundle;
  char* default_file = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &default_file) == CURLE_OK && default_file) {
    std::ifstream in(default_file, std::ios::binary);
    if (in) bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The newline keeps the first extra BEGIN line from joining the file's last line.
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  bundle += extra_pem;
  return bundle;
}

// Builders for results of kind failed and kind cancelled.
std::unexpected<Error> failed(std::string text) { return fail(ErrorKind::failed, std::move(text)); }

std::unexpected<Error> cancelled() { return fail(ErrorKind::cancelled, std::string(kCancelledText)); }

}  // namespace

// Linear scan in receive order, so the first of several headers with that name wins.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

Outcome<HttpResponse> http_get(const std::string& url, const HttpOptions& options,
                               const std::shared_ptr<threads::CancelSignal>& cancel,
                               std::function<Step(std::string_view chunk)> on_chunk,
                               std::function<Step(const HttpResponse& head)> on_headers, std::uint64_t max_body) {
  ensure_curl_initialised();
  // A signal already raised ends the call before any handle is made.
  if (cancel && cancel->raised()) return cancelled();

  auto scheme = url_scheme(url);
  if (!scheme) return failed(std::move(scheme.error()));
  // Checked before the general scheme test, so under https_only an ftp URL gets kInsecureUrlText.
  if (options.https_only && *scheme != "https") return failed(std::string(kInsecureUrlText));
  if (*scheme != "https" && *scheme != "http") return failed("request refused: the URL does not use http or https");
  // A request that starts on https stays on it through every redirect.
  const bool https_start = *scheme == "https";

  // The multi handle is shared with the cancel callback, which may still be
  // running on the raising thread after this call has returned; whoever lets
  // go last cleans it up.
  std::shared_ptr<CURLM> multi(curl_multi_init(), [](CURLM* m) {
    if (m) curl_multi_cleanup(m);
  });
  if (!multi) return failed("could not set up the HTTP transfer");

  // Zeroed so that an error with no detail from libcurl reads as empty; declared before the easy
  // handle because the handle writes into it until cleanup.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  HeaderList headers;
  for (const std::string& header : options.headers) {
    // The returned head is the same pointer after the first append. Releasing first stops reset
    // from freeing the list it is about to keep, and on failure the old list stays owned and is
    // freed.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (!grown) return failed("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }

  EasyHandle easy(curl_easy_init());
  if (!easy) return failed("could not set up the HTTP transfer");
  CURL* e = easy.get();

  // libcurl's callbacks get this object's address, so it must stay in place until the Attachment
  // detaches the handle.
  Transfer transfer;
  transfer.easy = e;
  transfer.max_body = max_body;
  transfer.on_chunk = &on_chunk;
  transfer.on_headers = &on_headers;

  const char* protocols = options.https_only ? "https" : "http,https";
  // With https_only off, an http URL may redirect to http or https; a request that starts on
  // https, or any request under https_only, may redirect only to https.
  const char* redirect_protocols = options.https_only || https_start ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals, which it needs when transfers run on threads other than the
  // main one.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps a proxy's CONNECT answer out of header_line, which would otherwise take the proxy's
  // status line as a response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_data);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (options.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  // An empty proxy means a direct connection, whatever the variables say.
  if (options.proxy_for) {
    if (std::optional<std::string> proxy = options.proxy_for(url)) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  }
  // At least 1 ms, because libcurl reads a zero here as its built-in default.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout.count())));
  if (options.low_speed_bytes > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes));
    // The rate and the time are set together or not at all; the time is held to at least one
    // second.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, options.low_speed_time.count())));
  }
  if (!options.extra_ca_pem.empty()) {
    std::string bundle = trust_bundle_with(e, options.extra_ca_pem);
    // CURL_BLOB_COPY makes libcurl keep its own copy, so `bundle` may end with this block.
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    if (CURLcode rc = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK)
      return failed(curl_error_text(rc, nullptr));
  }

  if (CURLMcode rc = curl_multi_add_handle(multi.get(), e); rc != CURLM_OK) return failed(curl_multi_strerror(rc));
  Attachment attachment(multi.get(), e);

  threads::CancelSignal::Subscription wake_on_cancel;
  // The callback holds its own reference to the multi handle and only wakes a poll in progress;
  // the loop itself notices the raised signal.
  if (cancel) wake_on_cancel = cancel->on_raise([multi] { curl_multi_wakeup(multi.get()); });

  std::optional<CURLcode> outcome;
  while (!outcome) {
    // Checked at the top of each round, so a wakeup from the cancel callback ends the request
    // within one round.
    if (cancel && cancel->raised()) return cancelled();
    int running = 0;
    if (CURLMcode rc = curl_multi_perform(multi.get(), &running); rc != CURLM_OK)
      return failed(curl_multi_strerror(rc));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e) outcome = message->data.result;
    }
    if (outcome) break;
    // Nothing is running and no result was reported: this counts as a failure rather than a wait
    // with no end.
    if (running == 0) return failed("the HTTP transfer ended without a result");
    // Waits up to a second for socket activity or a wakeup, then runs another round.
    if (CURLMcode rc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr); rc != CURLM_OK)
      return failed(curl_multi_strerror(rc));
  }

  // Comes first because stopping from a callback makes libcurl report a write error, which would
  // otherwise hide the real one.
  if (transfer.callback_error) return std::unexpected(std::move(*transfer.callback_error));
  if (*outcome != CURLE_OK) {
    // The request URL was checked above, so a refused protocol comes from a
    // redirect.
    if (*outcome == CURLE_UNSUPPORTED_PROTOCOL && (options.https_only || https_start))
      return failed(std::string(kInsecureRedirectText));
    // libcurl reports this one code for the connect timeout, the whole-request timeout and the
    // low-speed limit, so all three become timed_out.
    const ErrorKind kind = *outcome == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::failed;
    return fail(kind, curl_error_text(*outcome, error_buffer.data()));
  }
  // With an empty body no chunk arrived, so the head goes out here; after a body it was already
  // delivered and this returns true at once.
  if (!transfer.deliver_head()) return std::unexpected(std::move(*transfer.callback_error));
  return std::move(transfer.response);
}

// Every byte must be visible ASCII, then one optional "+" and at least one digit; the overflow
// test stops before the value passes UINT64_MAX.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

std::string_view standard_reason_phrase(long status) {
  // Each phrase is a string literal, valid for the life of the program; codes not listed, such as
  // 306, give an empty text.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace wrenfold::http
