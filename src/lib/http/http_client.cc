#include "lib/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace wrenfold::http {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string curl_error_text(CURLcode code, const char* detail) {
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
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  bundle += extra_pem;
  return bundle;
}

std::unexpected<Error> failed(std::string text) { return fail(ErrorKind::failed, std::move(text)); }

std::unexpected<Error> cancelled() { return fail(ErrorKind::cancelled, std::string(kCancelledText)); }

// One GET request: configured once, then performed once. The transport's
// callbacks point at it, so it never moves; it is only touched by the
// thread that performs it.
class Transfer {
 public:
  Transfer(std::function<Step(std::string_view)> on_chunk, std::function<Step(const HttpResponse&)> on_headers,
           std::uint64_t max_body)
      : on_chunk_(std::move(on_chunk)), on_headers_(std::move(on_headers)), max_body_(max_body) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Checks `url` against `options` and sets up the request. Errors (kind
  // failed): the URL's, a refused scheme, or no transfer could be set up.
  Outcome<void> configure(const std::string& url, const HttpOptions& options) {
    auto scheme = url_scheme(url);
    if (!scheme) return failed(std::move(scheme.error()));
    if (options.https_only && *scheme != "https") return failed(std::string(kInsecureUrlText));
    if (*scheme != "https" && *scheme != "http") return failed("request refused: the URL does not use http or https");
    // A request that starts on https stays on it through every redirect.
    https_redirects_only_ = options.https_only || *scheme == "https";

    multi_.reset(curl_multi_init(), [](CURLM* m) {
      if (m) curl_multi_cleanup(m);
    });
    if (!multi_) return failed("could not set up the HTTP transfer");
    for (const std::string& header : options.headers) {
      curl_slist* grown = curl_slist_append(headers_.get(), header.c_str());
      if (!grown) return failed("out of memory");
      (void)headers_.release();
      headers_.reset(grown);
    }
    easy_.reset(curl_easy_init());
    if (!easy_) return failed("could not set up the HTTP transfer");
    return set_options(url, options);
  }

  // Runs the configured request to its end: the final response, or why it
  // ended without one (see http_get).
  Outcome<HttpResponse> perform(const std::shared_ptr<threads::CancelSignal>& cancel) {
    if (CURLMcode rc = curl_multi_add_handle(multi_.get(), easy_.get()); rc != CURLM_OK)
      return failed(curl_multi_strerror(rc));
    Attachment attachment(multi_.get(), easy_.get());

    threads::CancelSignal::Subscription wake_on_cancel;
    if (cancel) wake_on_cancel = cancel->on_raise([multi = multi_] { curl_multi_wakeup(multi.get()); });

    Outcome<CURLcode> ended = run(cancel);
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (callback_error_) return std::unexpected(std::move(*callback_error_));
    if (*ended != CURLE_OK) {
      // The request URL was checked by configure(), so a refused protocol
      // comes from a redirect.
      if (*ended == CURLE_UNSUPPORTED_PROTOCOL && https_redirects_only_)
        return failed(std::string(kInsecureRedirectText));
      const ErrorKind kind = *ended == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::failed;
      return fail(kind, curl_error_text(*ended, error_buffer_.data()));
    }
    if (!deliver_head()) return std::unexpected(std::move(*callback_error_));
    return std::move(response_);
  }

 private:
  // The transfer options: protocols and redirects, certificate checks, the
  // callbacks, request headers, proxy, limits and trust anchors.
  Outcome<void> set_options(const std::string& url, const HttpOptions& options) {
    CURL* e = easy_.get();
    const char* protocols = options.https_only ? "https" : "http,https";
    const char* redirect_protocols = https_redirects_only_ ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header_data);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
    if (options.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    // An empty proxy means a direct connection, whatever the variables say.
    if (options.proxy_for) {
      if (std::optional<std::string> proxy = options.proxy_for(url)) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout.count())));
    if (options.low_speed_bytes > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<std::int64_t>(1, options.low_speed_time.count())));
    }
    if (!options.extra_ca_pem.empty()) {
      std::string bundle = trust_bundle_with(e, options.extra_ca_pem);
      curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
      if (CURLcode rc = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK)
        return failed(curl_error_text(rc, nullptr));
    }
    return {};
  }

  // Drives the attached transfer until the transport reports its result,
  // waking at least once a second and whenever `cancel` is raised.
  Outcome<CURLcode> run(const std::shared_ptr<threads::CancelSignal>& cancel) {
    CURLM* multi = multi_.get();
    for (;;) {
      if (cancel && cancel->raised()) return cancelled();
      int running = 0;
      if (CURLMcode rc = curl_multi_perform(multi, &running); rc != CURLM_OK) return failed(curl_multi_strerror(rc));
      std::optional<CURLcode> result;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) result = message->data.result;
      }
      if (result) return *result;
      if (running == 0) return failed("the HTTP transfer ended without a result");
      if (CURLMcode rc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); rc != CURLM_OK)
        return failed(curl_multi_strerror(rc));
    }
  }

  // The final response's head is complete once body bytes arrive or the
  // transfer has ended. False when the head callback ends the transfer.
  bool deliver_head() {
    if (head_delivered_) return true;
    head_delivered_ = true;
    long code = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0 &&
        code != response_.status) {
      response_.status = code;
      response_.reason.clear();
    }
    if (response_.reason.empty()) response_.reason = std::string(standard_reason_phrase(response_.status));
    if (on_headers_) {
      if (Step step = on_headers_(response_); !step) {
        callback_error_ = std::move(step.error());
        return false;
      }
    }
    return true;
  }

  void header_line(std::string_view line) {
    if (head_delivered_) return;  // trailers after the body
    if (line.starts_with("HTTP/")) {
      // A new response begins: after a redirect or an interim 1xx answer.
      response_.status = 0;
      response_.reason.clear();
      response_.content_length_header.reset();
      response_.headers.clear();
      // "HTTP/1.1 404 Not Found", "HTTP/2 200"
      auto blank = line.find(' ');
      std::string_view rest =
          trim_blanks(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
      std::string_view code = rest.substr(0, rest.find(' '));
      if (code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
        response_.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        response_.reason = std::string(trim_blanks(rest.substr(code.size())));
      }
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // Bounded like the transport's own header buffer: a server cannot grow
    // this list without end.
    if (response_.headers.size() < 200)
      response_.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                     std::string(trim_blanks(line.substr(colon + 1))));
    if (header_name_equals(line.substr(0, colon), "content-length") && !response_.content_length_header) {
      response_.content_length_header = std::string(trim_blanks(line.substr(colon + 1)));
    }
  }

  // False ends the transfer.
  bool body_chunk(std::string_view chunk) {
    if (!deliver_head()) return false;
    received_ += chunk.size();
    if (max_body_ != 0 && received_ > max_body_) {
      callback_error_ = Error{ErrorKind::too_large, std::string(kBodyTooLargeText)};
      return false;
    }
    if (on_chunk_) {
      if (Step step = on_chunk_(chunk); !step) {
        callback_error_ = std::move(step.error());
        return false;
      }
      return true;
    }
    response_.body.append(chunk);
    return true;
  }

  static std::size_t on_header_data(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
    return size * count;
  }

  static std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    std::size_t length = size * count;
    if (length == 0) return 0;
    return static_cast<Transfer*>(user)->body_chunk(std::string_view(data, length)) ? length : 0;
  }

  std::function<Step(std::string_view)> on_chunk_;
  std::function<Step(const HttpResponse&)> on_headers_;
  std::uint64_t max_body_ = 0;
  bool https_redirects_only_ = true;

  // Declared in the order they are set up; they go in reverse. The multi
  // handle is shared with the cancel callback, which may still be running
  // on the raising thread after perform() has returned; whoever lets go
  // last cleans it up.
  std::shared_ptr<CURLM> multi_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  HeaderList headers_;
  EasyHandle easy_;

  HttpResponse response_;
  bool head_delivered_ = false;
  std::uint64_t received_ = 0;
  std::optional<Error> callback_error_;
};

}  // namespace

Outcome<HttpResponse> http_get(const std::string& url, const HttpOptions& options,
                               const std::shared_ptr<threads::CancelSignal>& cancel,
                               std::function<Step(std::string_view chunk)> on_chunk,
                               std::function<Step(const HttpResponse& head)> on_headers, std::uint64_t max_body) {
  ensure_curl_initialised();
  if (cancel && cancel->raised()) return cancelled();
  Transfer transfer(std::move(on_chunk), std::move(on_headers), max_body);
  if (Outcome<void> configured = transfer.configure(url, options); !configured)
    return std::unexpected(std::move(configured.error()));
  return transfer.perform(cancel);
}

}  // namespace wrenfold::http
