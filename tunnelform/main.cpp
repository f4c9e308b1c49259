// tunnelform: the CGI program behind the device's IPsec settings form. The web
// server runs it once per submission: a POST, from a script or the device's
// own page, stores the settings of its body (or, without one, its query
// string) in the section "IPsec" of the settings file, prints the
// confirmation page and, when they were stored, has the IPsec apply script
// run. A plain GET is the page asking what is stored; a GET with settings in
// its query, and a request of another site's page, change nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <span>
#include <string_view>
#include <thread>

#include "apply_runs.h"
#include "confirmation_page.h"
#include "daemon_exports.h"
#include "device_names.h"
#include "device_path.h"
#include "ini_file.h"
#include "ipsec_settings.h"
#include "request_body.h"
#include "request_origin.h"
#include "request_route.h"
#include "settings_disk.h"

#include "standard_streams.h"
#include "stored_values.h"
#include "unique_fd.h"

namespace {

class IniSettingsStore final : public tunnelform::SettingsStore {
 public:
  bool put_all(std::span<const tunnelform::Setting> settings) override {
    std::array<const char*, tunnelform::ipsec_keys.size()> keys{};
    std::array<const char*, tunnelform::ipsec_keys.size()> values{};
    if (!file_.ok() || settings.size() > keys.size()) {
      return false;
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
      keys[i] = settings[i].key;
      values[i] = settings[i].value;
    }
    return ini_putkeys(tunnelform::ipsec_section, keys.data(), values.data(),
                       static_cast<int>(settings.size()), file_.c_str()) == 1;
  }

 private:
  device::Path file_{"/media/realroot/nvram.ini"};
};

class IniSettingsReader final : public tunnelform::SettingsReader {
 public:
  bool get(const char* key, std::span<char> out) override {
    return file_.ok() && ini_readvalue(tunnelform::ipsec_section, key, out.data(),
                                       static_cast<int>(out.size()), file_.c_str()) >= 0;
  }

 private:
  device::Path file_{"/media/realroot/nvram.ini"};
};

// The apply script's whole environment: a fixed PATH and, on a PC, the device
// root. Nothing of the request (QUERY_STRING may hold the pre-shared key of a
// script's submission, and every header the client chose) reaches the script.
class ScriptEnvironment {
 public:
  ScriptEnvironment() {
    entries_[0] = fixed_path;
    const std::string_view root = device::root();
    constexpr std::string_view name = "DEVICE_ROOT=";
    if (!root.empty() && name.size() + root.size() < root_entry_.size()) {
      root.copy(root_entry_.data() + name.copy(root_entry_.data(), name.size()), root.size());
      entries_[1] = root_entry_.data();
    }
  }
  [[nodiscard]] char* const* get() const { return const_cast<char* const*>(entries_.data()); }

 private:
  static constexpr const char* fixed_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::array<char, device::max_path + 16> root_entry_{};
  std::array<const char*, 3> entries_{};
};

// How long the runner waits for one run of the apply script before it stops
// it, so that a script that hangs cannot keep every later submission from
// being applied.
constexpr std::chrono::seconds script_limit{120};
constexpr std::chrono::milliseconds script_poll{20};

// The lock file and the mark of the apply runs (see apply_runs.h), on the
// device's memory file system: a reboot applies the settings anyway.
class FileApplyControl final : public tunnelform::ApplyControl {
 public:
  // Sets the mark (false when it cannot be made): the submission's own part.
  static bool set_mark() {
    const device::Path mark_path{mark_file};
    const UniqueFd mark(::open(mark_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    return mark.ok();
  }

  // `marked`: whether the submission could set its mark.
  explicit FileApplyControl(bool marked)
      : marked_(marked),
        lock_(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600)) {}

  bool usable() override { return marked_ && lock_.ok(); }
  bool try_lock() override {
    int result = 0;
    do {
      result = ::flock(lock_.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }
  void unlock() override { (void)::flock(lock_.get(), LOCK_UN); }
  bool take_mark() override { return ::unlink(mark_path_.c_str()) == 0; }
  bool marked() override { return ::access(mark_path_.c_str(), F_OK) == 0; }

  // "sh /etc/ipsec.sh" in a process group of its own, waited for up to
  // script_limit; a script still running then is stopped with its children.
  void run_script() override {
    const device::ShellCommand command = device::ShellCommand().text("sh ").path("/etc/ipsec.sh");
    if (!command.ok()) {
      return;
    }
    const ScriptEnvironment environment;
    const pid_t pid = ::fork();
    if (pid < 0) {
      return;
    }
    if (pid == 0) {
      (void)::setpgid(0, 0);
      ::execle("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr),
               environment.get());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + script_limit;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ORLUNE_printf("apply script stopped after %lld s",
                      static_cast<long long>(script_limit.count()));
        (void)::kill(-pid, SIGKILL);
        (void)::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(script_poll);
    }
  }

 private:
  static constexpr const char* mark_file = "/var/run/ipsec-apply.pending";
  device::Path lock_path_{"/var/run/ipsec-apply.lock"};
  device::Path mark_path_{mark_file};
  bool marked_;
  UniqueFd lock_;
};

// Has the apply script run for this submission: sets the mark, then leaves
// the runs to a process of their own, detached from the request. It reads
// nothing and writes nothing of the page (standard input and output are
// /dev/null), so the web server ends the request when this program ends. The
// page itself stays open (close-on-exec) until then: a web server may stop a
// CGI program whose response it takes for complete.
void start_apply_runner() {
  const bool marked = FileApplyControl::set_mark();
  const pid_t pid = ::fork();
  if (pid != 0) {
    return;  // the runner goes on alone; init collects it
  }
  (void)::setsid();
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    (void)::dup2(null_fd, STDIN_FILENO);
    (void)::dup2(null_fd, STDOUT_FILENO);
    (void)::close(null_fd);
  }
  (void)std::signal(SIGPIPE, SIG_DFL);
  FileApplyControl control{marked};
  tunnelform::run_pending_applies(control);
  ::_exit(0);
}

// NOLINTBEGIN(concurrency-mt-unsafe): one thread
webform::Sender request_sender() {
  const webform::RequestOrigin request{
      std::getenv("HTTP_SEC_FETCH_SITE"), std::getenv("HTTP_SEC_FETCH_MODE"),
      std::getenv("HTTP_ORIGIN"),         std::getenv("HTTP_REFERER"),
      std::getenv("HTTP_HOST"),           std::getenv("HTTPS")};
  const device::Path settings{"/media/realroot/nvram.ini"};
  std::array<char, 512> names{};
  webform::read_device_names(settings.ok() ? settings.c_str() : nullptr, names);
  return webform::judge_sender(request, names.data());
}

webform::BodyPlan request_body_plan(const char* method) {
  return webform::plan_body(method, std::getenv("CONTENT_TYPE"), std::getenv("CONTENT_LENGTH"));
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace

int main() {
  // Before anything is opened: the page goes to descriptor 1, never into a
  // settings file that took its number.
  (void)standard_streams::ensure_open();
  // A client that goes away must not kill the program halfway: the settings
  // are stored by then and the script still has to start.
  (void)std::signal(SIGPIPE, SIG_IGN);

  const char* method = std::getenv("REQUEST_METHOD");  // NOLINT(concurrency-mt-unsafe): one thread
  const char* query = std::getenv("QUERY_STRING");     // NOLINT(concurrency-mt-unsafe): one thread
  const std::string_view query_text = query != nullptr ? query : "";
  const device::Path header{"/www/pages/header.html"};
  const device::Path footer{"/www/pages/footer.html"};
  const auto answer = [&](tunnelform::Outcome outcome, std::string_view detail = {}) {
    tunnelform::write_confirmation_page(STDOUT_FILENO, header.c_str(), footer.c_str(), outcome,
                                        detail);
  };
  const webform::Sender sender = request_sender();
  switch (tunnelform::route_request(method, query_text, sender)) {
    case tunnelform::Route::header_only:
      tunnelform::write_head_only(STDOUT_FILENO);
      return 0;
    case tunnelform::Route::stored_values: {
      IniSettingsReader settings;
      tunnelform::write_stored_values(STDOUT_FILENO, settings);
      return 0;
    }
    case tunnelform::Route::refused:
      ORLUNE_printf("%s", sender == webform::Sender::other_site
                              ? "cross-site request refused"
                              : "request from an unknown page refused");
      answer(tunnelform::Outcome::refused_sender, webform::refusal_reason(sender));
      return 0;
    case tunnelform::Route::use_post:
      answer(tunnelform::Outcome::use_post);
      return 0;
    case tunnelform::Route::wrong_method:
      answer(tunnelform::Outcome::wrong_method);
      return 0;
    case tunnelform::Route::submission:
      break;
  }

  // A POST with a body takes its settings from the body alone.
  std::array<char, webform::body_size> body{};
  std::string_view form = query_text;
  const webform::BodyPlan plan = request_body_plan(method);
  if (plan.use == webform::BodyUse::refused ||
      (plan.use == webform::BodyUse::form &&
       !webform::read_body(STDIN_FILENO, std::span<char>(body.data(), plan.length),
                           std::chrono::steady_clock::now() + webform::body_limit))) {
    ORLUNE_printf("request body refused");
    answer(tunnelform::Outcome::bad_body);
    return 0;
  }
  if (plan.use == webform::BodyUse::form) {
    form = std::string_view(body.data(), plan.length);
  }

  IniSettingsStore store;
  switch (tunnelform::store_ipsec_settings(form, store)) {
    case tunnelform::StoreResult::stored:
      tunnelform::write_confirmation_page(STDOUT_FILENO, header.c_str(), footer.c_str(),
                                          tunnelform::Outcome::saved, {},
                                          !settings_disk::mounted());
      start_apply_runner();
      return 0;
    case tunnelform::StoreResult::nothing:
      answer(tunnelform::Outcome::nothing_to_store);
      return 0;
    case tunnelform::StoreResult::refused:
      answer(tunnelform::Outcome::value_refused);
      return 0;
    case tunnelform::StoreResult::failed:
      answer(tunnelform::Outcome::not_written);
      return 0;
  }
  return 0;
}
