// The real shell's window and another site: the reader page's form (POST)
// and link to a site on 127.0.0.2 send it nothing from the window; the link
// reaches the user's browser (a stand-in found through the desktop's
// default handler, as a user's is), the form is refused in the core log;
// a frame of the page still loads the site.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

#include "e2e/shell_process.h"
#include "support/recording_site.h"

namespace wrenfold::testing {
namespace {

// Holds the page's next step until the test opens it: GET /next answers
// "go" once open ("wait" after 30 s).
class Gate {
 public:
  Gate() {
    server_.Get("/next", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 30s, [&] { return open_; });
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content(open_ ? "go" : "wait", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Gate() {
    open();
    server_.stop();
    thread_.join();
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/next"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex mutex_;  // guards open_
  std::condition_variable changed_;
  bool open_ = false;
  std::thread thread_;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The user's browser as the desktop finds it: the default handler of http
// in the shell's own XDG folders, a script that records the URLs it gets.
std::filesystem::path install_browser_stand_in(ShellProcess& shell) {
  const auto record = shell.folder / "browser.txt";
  const auto script = shell.folder / "browser.sh";
  write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(shell.folder / "xdg-data" / "applications");
  std::filesystem::create_directories(shell.folder / "xdg-config");
  write_text(shell.folder / "xdg-data" / "applications" / "stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_text(shell.folder / "xdg-config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
             "x-scheme-handler/https=stand-in-browser.desktop\n");
  shell.env["XDG_DATA_HOME"] = (shell.folder / "xdg-data").string();
  shell.env["XDG_CONFIG_HOME"] = (shell.folder / "xdg-config").string();
  return record;
}

TEST(ShellNavigation, TheReaderPagesFormAndLinkToAnotherSiteSendItNothingWhileAFrameLoadsIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
  testing::RecordingSite other("127.0.0.2");
  ASSERT_TRUE(other.up()) << "cannot listen on 127.0.0.2";
  Gate gate;
  ShellProcess shell{FIXTURE_CORE_PATH};
  const auto browser = install_browser_stand_in(shell);
  shell.env["WF_FIXTURE_PAGE_SCRIPT"] =
      "const other = '" + other.origin() + "';"
      // A frame holding the other site's page: its location cannot be read.
      "const i = document.createElement('iframe'); document.body.append(i);"
      "await new Promise(loaded => { i.onload = () => { try { i.contentWindow.location.href; } "
      "catch (e) { loaded(); } }; i.src = other + '/frame'; });"
      "report({frame: 'loaded'});"
      "const f = document.createElement('form'); f.method = 'post'; f.action = other + '/post';"
      "f.innerHTML = \"<input name='once' value='1'>\"; document.body.append(f); f.submit();"
      // The engine stops the page's loads when the form's navigation starts:
      // asked again until the gate answers.
      "while (await fetch('" + gate.url() + "').then(r => r.text(), () => '') !== 'go') {}"
      "const a = document.createElement('a'); a.href = other + '/link'; document.body.append(a); a.click();";
  const pid_t pid = shell.start();

  ASSERT_TRUE(eventually([&] { return !shell.records("report").empty(); })) << testing::read_file(shell.log_path());
  EXPECT_EQ(shell.records("report").at(0)["value"]["frame"], "loaded");
  EXPECT_TRUE(shell.wait_for_log("refused a page's form sent with POST to " + other.origin() +
                                 " in the window (another site): not sent, and not handed to the browser"))
      << testing::read_file(shell.log_path());
  gate.open();
  EXPECT_TRUE(eventually([&] { return testing::read_file(browser) == other.origin() + "/link\n"; }))
      << "the browser got: " << testing::read_file(browser);

  // The one request the other site got is the frame's.
  EXPECT_EQ(other.requests(), std::vector<std::string>{"GET /frame"});
  EXPECT_EQ(testing::read_file(shell.log_path()).find("did not stop"), std::string::npos)
      << testing::read_file(shell.log_path());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

}  // namespace
}  // namespace wrenfold::testing
