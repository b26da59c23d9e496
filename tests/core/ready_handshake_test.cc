#include "core/ready_handshake.h"

#include <gtest/gtest.h>

namespace wrenfold::core {
namespace {

const std::string kToken(64, 'a');

// Only "READY" followed by a space counts. A tab, a leading space or lower case is refused. After
// the space, spaces, U+3000 and U+00A0 around the address are trimmed, and any non-empty rest,
// even "x", is returned.
TEST(ReadyLine, IsRecognisedOnlyByItsExactPrefix) {
  struct Case {
    const char* line;
    std::optional<std::string_view> address;
  } cases[] = {
      {"READY http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
      {"READY    http://127.0.0.1:5173/", "http://127.0.0.1:5173/"},
      {"READY \u3000http://127.0.0.1:5173/\u00a0", "http://127.0.0.1:5173/"},
      {"READY x", "x"},
      {"ready http://127.0.0.1:5173/", std::nullopt},
      {"READY", std::nullopt},
      {"READYhttp://127.0.0.1:5173/", std::nullopt},
      {" READY http://127.0.0.1:5173/", std::nullopt},
      {"READY\thttp://127.0.0.1:5173/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ready_address(c.line), c.address) << c.line;
}

TEST(BuildReaderUrl, AcceptsOnlyAnExplicitLoopbackPortAtTheRoot) {
  const std::string reader = "http://127.0.0.1:5173/?token=" + kToken;
  struct Case {
    const char* address;
    std::string result;  // the reader URL, or the error text
  } cases[] = {
      {"http://127.0.0.1:5173/", reader},
      {"http://127.0.0.1:5173", reader},
      {"http://127.0.0.1:5173/?a=1#top", reader},
      {"HTTP://127.0.0.1:05173/", reader},
      {"http://127.1:5173/", reader},
      {"http://0x7f.0.0.1:5173/", reader},
      {"http://2130706433:5173/", reader},
      {"http://127.0.0.1.:5173/", reader},
      {"http://127.0.0.1:5173/.", reader},
      {"http://127.0.0.1:5173/a/..", reader},
      {"http://localhost:5173/", kUnexpectedReadyAddress},
      {"https://127.0.0.1:5173/", kUnexpectedReadyAddress},
      {"http://127.0.0.1/", kUnexpectedReadyAddress},
      {"http://127.0.0.1:80/", kUnexpectedReadyAddress},
      {"http://127.0.0.1:5173/app", kUnexpectedReadyAddress},
      {"http://user@127.0.0.1:5173/", kUnexpectedReadyAddress},
      {"http://:secret@127.0.0.1:5173/", kUnexpectedReadyAddress},
      {"http://[::1]:5173/", kUnexpectedReadyAddress},
      {"http://127.0.0.2:5173/", kUnexpectedReadyAddress},
      {"ws://127.0.0.1:5173/", kUnexpectedReadyAddress},
      {"127.0.0.1:5173", kInvalidReadyAddress},
      {"http://127.0.0.1:99999/", kInvalidReadyAddress},
      {"http://256.0.0.1:5173/", kInvalidReadyAddress},
      {"/relative", kInvalidReadyAddress},
      {"", kInvalidReadyAddress},
  };
  for (const auto& c : cases) {
    auto built = build_reader_url(c.address, kToken);
    // On success the reader URL is compared, otherwise the error text.
    EXPECT_EQ(built ? built->url : built.error(), c.result) << c.address;
  }
}

TEST(BuildReaderUrl, RecordsTheOriginOfTheReaderUrl) {
  auto built = build_reader_url("http://127.0.0.1:5173/?x#y", kToken);
  ASSERT_TRUE(built);
  // The origin is scheme, host and port only, with no trailing slash, query or fragment.
  EXPECT_EQ(built->origin, "http://127.0.0.1:5173");
}

}  // namespace
}  // namespace wrenfold::core
