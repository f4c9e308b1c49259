// tunnelform: the CGI program behind the device's IPsec settings form. The web
// server runs it once per submission: it stores the settings from the query
// string in the section "IPsec" of the settings file, prints the confirmation
// page and, when everything was saved, starts the IPsec apply script.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "confirmation_page.h"
#include "device_path.h"
#include "ini_file.h"
#include "ipsec_settings.h"
#include "standard_streams.h"

namespace {

class IniSettingsStore final : public tunnelform::SettingsStore {
 public:
  bool put(const char* key, const char* value) override {
    return file_.ok() && ini_puts(tunnelform::ipsec_section, key, value, file_.c_str()) == 1;
  }

 private:
  device::Path file_{"/media/realroot/nvram.ini"};
};

// Starts the apply script in the background. The script gets /dev/null as
// standard output: it must neither write into the page nor keep the web server
// waiting for the end of it. The page itself stays open (close-on-exec, so the
// script does not inherit it) until this program ends: a web server may stop a
// CGI program whose response it takes for complete.
void start_apply_script() {
  const device::ShellCommand command =
      device::ShellCommand().text("sh ").path("/etc/ipsec.sh").text(" &");
  if (!command.ok()) {
    return;
  }
  const int page_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (page_fd >= 0 && null_fd >= 0) {
    (void)::dup2(null_fd, STDOUT_FILENO);
  }
  if (null_fd >= 0) {
    (void)::close(null_fd);
  }
  (void)std::signal(SIGPIPE, SIG_DFL);
  (void)std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
}

}  // namespace

int main() {
  // Before anything is opened: the page goes to descriptor 1, never into a
  // settings file that took its number.
  (void)standard_streams::ensure_open();
  // A client that goes away must not kill the program halfway: the settings
  // are stored by then and the script still has to start.
  (void)std::signal(SIGPIPE, SIG_IGN);

  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread
  if (!tunnelform::method_stores(std::getenv("REQUEST_METHOD"))) {
    // A HEAD request gets the page's header and nothing happens.
    tunnelform::write_cgi_header(STDOUT_FILENO);
    return 0;
  }
  const char* query = std::getenv("QUERY_STRING");  // NOLINT(concurrency-mt-unsafe): one thread
  IniSettingsStore store;
  const bool saved = tunnelform::store_ipsec_settings(query != nullptr ? query : "", store);

  const device::Path header{"/www/pages/header.html"};
  const device::Path footer{"/www/pages/footer.html"};
  tunnelform::write_confirmation_page(STDOUT_FILENO, header.c_str(), footer.c_str(), saved);

  if (saved) {
    start_apply_script();
  }
  return 0;
}
