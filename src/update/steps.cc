// The update steps of this shell: the update client set up from the
// compiled-in settings, with the shell's name, version and arguments.
#include "update/steps.h"

#include "update/install_package.h"
#include "update/installer_handover.h"
#include "update/check.h"
#include "update/client.h"

namespace wrenfold::update {
namespace {

// The window shell's clean-up runs once the installer has started, just
// before the process ends: run earlier, it would take the window away from
// the recovery that follows an installer that cannot start.
class ShellHandover : public ProcessHandover {
 public:
  explicit ShellHandover(services::ShellAccess& shell) : shell_(shell) {}
  void before_exit() override { shell_.cleanup_before_exit(); }

 private:
  services::ShellAccess& shell_;
};

class ShellUpdateSteps : public UpdateSteps {
 public:
  ShellUpdateSteps(const UpdateSetup& identity, services::ShellAccess& shell)
      : identity_(identity), handover_(shell) {}

  Status set_up() override {
    auto client = make_update_client(identity_.settings, identity_.product_name, identity_.version, identity_.args);
    if (!client) return fail(client.error());
    client_ = std::move(*client);
    client_->request.get = identity_.http_get;
    client_->install.extract_zip = identity_.zip_extract;
    client_->manifest_history = identity_.manifest_history;
    return {};
  }

  Outcome<bool> check(const std::shared_ptr<threads::CancelSignal>& cancel) override {
    auto offered = check_for_update(*client_, cancel);
    if (!offered) return std::unexpected(std::move(offered.error()));
    offered_ = std::move(*offered);
    return offered_.has_value();
  }

  Outcome<DownloadedPackage> download(const ChunkCallback& on_chunk, const std::function<void()>& on_finished,
                                      const std::shared_ptr<threads::CancelSignal>& cancel) override {
    return download_and_verify(*offered_, on_chunk, on_finished, cancel);
  }

  Outcome<InstallerOnDisk> prepare(const DownloadedPackage& package,
                                   const std::shared_ptr<threads::CancelSignal>& cancel) override {
    return prepare_installer(package, offered_->install, offered_->version, cancel);
  }

  Status install(const InstallerOnDisk& installer) override { return install_update(*offered_, installer, handover_); }

 private:
  const UpdateSetup& identity_;
  ShellHandover handover_;
  std::optional<UpdateClient> client_;
  std::optional<OfferedUpdate> offered_;
};

}  // namespace

std::unique_ptr<UpdateSteps> make_update_steps(const UpdateSetup& identity, services::ShellAccess& shell) {
  return std::make_unique<ShellUpdateSteps>(identity, shell);
}

}  // namespace wrenfold::update
