// The request headers the web forms (webform/) judge and the text tunnelform
// sends back: any bytes as the four headers (Sec-Fetch-Site, Origin, Referer,
// Host, split at LF) and as a stored value. Another site's request never
// changes anything, the device's own page at its address always may; a body
// is planned within its buffer; an escaped value can never end its JSON
// string or open a tag.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ascii_case.h"
#include "fuzz_check.h"
#include "request_body.h"
#include "request_origin.h"
#include "stored_values.h"

namespace {

// The input's parts at LF; missing parts are unset headers.
std::array<std::string, 4> split(std::string_view data, std::array<bool, 4>& present) {
  std::array<std::string, 4> parts{};
  present.fill(false);
  for (std::size_t i = 0; i < parts.size() && !data.empty(); ++i) {
    const std::size_t end = data.find('\n');
    parts[i] = std::string(data.substr(0, end));
    present[i] = true;
    data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 1);
  }
  return parts;
}

void check_origin(const std::array<std::string, 4>& parts, const std::array<bool, 4>& present) {
  const auto header = [&](std::size_t i) { return present[i] ? parts[i].c_str() : nullptr; };
  const webform::RequestOrigin request{header(0), nullptr, header(1), header(2), header(3)};
  const webform::Sender sender = webform::judge_sender(request, "router.lan");
  // The program sees a header up to its first NUL, as the environment holds it.
  const std::string_view fetch_site{parts[0].c_str()};
  if (present[0] && !basics::same_text_any_case(fetch_site, "same-origin") &&
      !basics::same_text_any_case(fetch_site, "none")) {
    FUZZ_CHECK(sender == webform::Sender::other_site);
  }
  if (!present[0] && !present[1] && !present[2]) {
    FUZZ_CHECK(sender == webform::Sender::script);  // a script: no browser to misuse
  }
  // The device's own page at a plain host and port passes exactly when the
  // host is one no other site can stand for.
  if (present[3] && !parts[3].empty() &&
      parts[3].find_first_of("/?#@ \0", 0, 6) == std::string::npos &&
      parts[3].find("://") == std::string::npos) {
    const std::string own = "http://" + parts[3];
    const std::string page = own + "/config/ipsec.shtml";
    const webform::RequestOrigin own_page{nullptr, nullptr, own.c_str(), page.c_str(),
                                          parts[3].c_str()};
    const webform::Sender judged = webform::judge_sender(own_page, "router.lan");
    FUZZ_CHECK(judged != webform::Sender::script && judged != webform::Sender::unnamed);
    if (webform::is_address_literal(parts[3])) {
      FUZZ_CHECK(judged == webform::Sender::own_page);
    }
    // Another host in the Origin is refused whatever else the request says.
    const std::string other = "http://x" + parts[3];
    const webform::RequestOrigin forged{header(0), nullptr, other.c_str(), header(2),
                                        parts[3].c_str()};
    FUZZ_CHECK(!webform::may_change(webform::judge_sender(forged, "")));
  }
}

void check_body_plan(const std::array<std::string, 4>& parts) {
  const webform::BodyPlan plan = webform::plan_body("POST", parts[0].c_str(), parts[1].c_str());
  FUZZ_CHECK(plan.length <= webform::body_size);
  FUZZ_CHECK((plan.use == webform::BodyUse::form) == (plan.length > 0));
}

void check_escape(std::string_view value) {
  static std::array<char, 6 * 4096> out{};
  if (value.size() > 4096) {
    value = value.substr(0, 4096);
  }
  const std::string_view json{out.data(), webform::escape_json(value, out)};
  FUZZ_CHECK(json.size() <= 6 * value.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7f && json[i] != '<' && json[i] != '>' && json[i] != '&');
    if (json[i] == '\\') {
      ++i;  // the escaped character
      FUZZ_CHECK(i < json.size());
    } else {
      FUZZ_CHECK(json[i] != '"');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::array<bool, 4> present{};
  const std::array<std::string, 4> parts = split(input, present);
  check_origin(parts, present);
  check_body_plan(parts);
  check_escape(input);
  return 0;
}
