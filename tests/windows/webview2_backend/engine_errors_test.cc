// HRESULTs are written as the documentation writes them, and only the
// documented codes count as "no WebView2 Runtime" (faults 8 and 10).
#include <gtest/gtest.h>

#include <windows.h>

#include "webview/webview2/hresult_text.h"
#include "webview/webview2/webview2_loader.h"

namespace wrenfold::webview::webview2 {
namespace {

TEST(HresultText, IsEightHexadecimalDigitsNeverANegativeDecimal) {
  EXPECT_EQ(hresult_code(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "0x80070002");
  EXPECT_EQ(hresult_code(E_FAIL), "0x80004005");
  EXPECT_EQ(hresult_code(S_OK), "0x00000000");
  std::string text = hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(text.find("(HRESULT 0x80070002)"), std::string::npos) << text;
  EXPECT_EQ(text.find("-2147024894"), std::string::npos) << text;
  EXPECT_EQ(text.find("os error"), std::string::npos) << text;
}

TEST(HresultText, WithoutASystemMessageIsJustTheCode) {
  // A code no system message table knows.
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0FE1234)), "HRESULT 0xA0FE1234");
}

TEST(RuntimeMissing, CountsTheDocumentedCodesOnly) {
  EXPECT_TRUE(is_runtime_missing(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(is_runtime_missing(HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)));
  EXPECT_FALSE(is_runtime_missing(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
  EXPECT_FALSE(is_runtime_missing(E_FAIL));
  EXPECT_FALSE(is_runtime_missing(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)));
  EXPECT_FALSE(is_runtime_missing(S_OK));
}

}  // namespace
}  // namespace wrenfold::webview::webview2
