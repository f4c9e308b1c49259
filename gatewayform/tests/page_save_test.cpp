/*
 * Checks compose_page and write_serial_json against settings built in memory. settings_with fills
 * a SettingsText with a fixed stored Serial record and chosen [Link] keys; keys_of and
 * all_problems flatten a result into strings. Tables of accepted, refused and page cases check
 * which record and which [Link] entries a form yields. The last check reads the JSON reply body
 * for the link section shown for missing, stored, refused and unknown keys.
 */
#include "page_save.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "cgi_output.h"
#include "reply_capture.h"
#include "serial_form.h"

namespace gatewayform {
namespace {

// Thirteen quoted values; the tenth, 4001, is the port that the port= forms change to 4002.
constexpr std::string_view stored =
    R"("0","9600","8","0","1","0","0","1","0.0.0.0","4001","1","1","7000")";

// The six fields as the page sends them back unchanged on a file without [Link].
constexpr const char* page_defaults =
    "packet_end_ms=100&packet_size=1400&idle_timeout_s=300&idle_counts_sent=0&"
    "half_close_grace_ms=1000&udp_first_datagram=1";

using Keys = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The file is always marked readable with a [Serial] record found, so only the [Link] keys and the
// header count vary between cases.
gatesettings::SettingsText settings_with(Keys link, int serial_headers = 1) {
  gatesettings::SettingsText settings;
  settings.file_readable = true;
  settings.serial.found = true;
  // Copies at most one byte less than the buffer, leaving room for the terminator.
  stored.copy(settings.serial.text.data(), settings.serial.text.size() - 1);
  settings.serial_headers = serial_headers;
  std::string body;
  for (const auto& [key, value] : link) {
    // A key sergate does not read is in the body only, as the reader has it.
    if (const LinkKeyInfo* info = find_link_key(key); info != nullptr) {
      // The slot index is the key's position in link_keys, found by pointer difference.
      auto& slot = settings.link[static_cast<std::size_t>(info - link_keys.data())];
      slot.found = true;
      value.copy(slot.text.data(), slot.text.size() - 1);
    }
    // Each key, known or not, goes into the section body text as one key=value line.
    body += std::string(key) + "=" + std::string(value) + "\n";
  }
  // An empty list means the file has no [Link] section at all.
  settings.link_body.found = link.size() > 0;
  body.copy(settings.link_body.text.data(), settings.link_body.text.size() - 1);
  return settings;
}

std::string keys_of(const PageChange& change) {
  std::string text;
  for (const ini::Entry& entry : change.keys()) {
    // Entries are joined by single spaces as Section:key=value, the form the tables' keys strings
    // use.
    text += (text.empty() ? "" : " ") + std::string(entry.section) + ":" + std::string(entry.key) +
            "=" + std::string(entry.value);
  }
  return text;
}

std::string all_problems(const gatesettings::Findings& problems) {
  std::string text;
  for (std::size_t i = 0; i < problems.count(); ++i) {
    text += std::string(problems[i].view()) + "\n";
  }
  return text;
}

// Each value as the form sends it, and the [Link] keys stored ("" none).
struct Accepted {
  const char* form;
  const char* keys;
};

// A refused form: a reason it gets.
struct Refused {
  const char* form;
  const char* problem;
};

TEST(ComposePage, EachLinkValueAndRefusalAsGateconfSetLinkHasThem) {
  // Each form sends only Link fields, on a file without [Link], so each accepted value is stored
  // and no record is made.
  const Accepted accepted[] = {
      {"packet_end_ms=auto", "Link:packet_end_ms=auto"},
      {"packet_end_ms=1", "Link:packet_end_ms=1"},
      {"packet_end_ms=60000", "Link:packet_end_ms=60000"},
      {"packet_size=3840", "Link:packet_size=3840"},
      {"idle_timeout_s=0", "Link:idle_timeout_s=0"},
      {"idle_timeout_s=86400", "Link:idle_timeout_s=86400"},
      {"idle_counts_sent=1", "Link:idle_counts_sent=1"},
      {"half_close_grace_ms=0", "Link:half_close_grace_ms=0"},
      {"half_close_grace_ms=60000", "Link:half_close_grace_ms=60000"},
      {"udp_first_datagram=0", "Link:udp_first_datagram=0"},
      // Stored as sergate reads it back, as gateconf set link stores it.
      {"packet_size=+0512+", "Link:packet_size=512"},
      {"packet_end_ms=auto&idle_timeout_s=0", "Link:packet_end_ms=auto Link:idle_timeout_s=0"},
  };
  for (const Accepted& c : accepted) {
    PageChange change;
    gatesettings::Findings problems;
    EXPECT_TRUE(compose_page(c.form, settings_with({}), change, problems))
        << c.form << "\n"
        << all_problems(problems);
    EXPECT_EQ(keys_of(change), c.keys) << c.form;
    EXPECT_TRUE(change.record().empty()) << c.form << ": no Serial field, no record";
  }
  // Refused forms: each reason is looked for as a substring among all reasons, and nothing may be
  // left in the change.
  const Refused refused[] = {
      {"packet_end_ms=0", R"(link: packet_end_ms "0": out of range (1 to 60000, or auto))"},
      {"packet_end_ms=fast",
       R"(link: packet_end_ms "fast": not a whole number (1 to 60000, or auto))"},
      {"packet_size=0", R"(link: packet_size "0": out of range (1 to 3840))"},
      {"packet_size=3841", R"(link: packet_size "3841": out of range (1 to 3840))"},
      {"idle_timeout_s=86401", R"(link: idle_timeout_s "86401": out of range (0 to 86400))"},
      {"idle_timeout_s=-1", R"(link: idle_timeout_s "-1": not a whole number (0 to 86400))"},
      {"idle_counts_sent=2", R"(link: idle_counts_sent "2": not 0 or 1 (0 or 1))"},
      {"half_close_grace_ms=60001",
       R"(link: half_close_grace_ms "60001": out of range (0 to 60000))"},
      {"half_close_grace_ms=", R"(link: half_close_grace_ms "": not a whole number (0 to 60000))"},
      {"udp_first_datagram=yes", R"(link: udp_first_datagram "yes": not 0 or 1 (0 or 1))"},
      {"packet_size=1%004", "packet_size: not a value the gateway reads"},
      // One part refused stores nothing of the other.
      {"port=4002&packet_size=0", R"(link: packet_size "0": out of range (1 to 3840))"},
      {"port=0&packet_end_ms=auto", "port=0: must be 1 to 65535"},
      {"submit=Save", "the form holds no setting of the Serial page"},
  };
  for (const Refused& c : refused) {
    PageChange change;
    gatesettings::Findings problems;
    EXPECT_FALSE(compose_page(c.form, settings_with({}), change, problems)) << c.form;
    EXPECT_NE(all_problems(problems).find(c.problem), std::string::npos) << c.form << "\n"
                                                                         << all_problems(problems);
    // For port=4002&packet_size=0 the Serial record was composed first, so this shows compose_page
    // cleared it again.
    EXPECT_TRUE(change.changes_nothing()) << c.form;
  }
  // The record and the keys of one save.
  PageChange change;
  gatesettings::Findings problems;
  // port=4002 changes the tenth stored value, and packet_end_ms=auto differs from the absent key,
  // so both parts are kept.
  ASSERT_TRUE(compose_page("port=4002&packet_end_ms=auto", settings_with({}), change, problems));
  EXPECT_EQ(change.record(),
            R"("0","9600","8","0","1","0","0","1","0.0.0.0","4002","1","1","7000")");
  EXPECT_EQ(keys_of(change), "Link:packet_end_ms=auto");
}

struct PageCase {
  const char* what;
  Keys link;         // the file's [Link] keys
  std::string form;  // the submitted form
  const char* keys;  // the keys stored ("" none)
  bool record;       // a Serial record is stored
};

TEST(ComposePage, LinkIsWrittenOnlyWhereTheFileWouldChange) {
  // Each case pairs the file's [Link] keys with a form; the expected keys show that a value equal
  // to the stored text, or to the default where nothing is stored, writes nothing.
  const PageCase cases[] = {
      {"an old page without Link fields: the record only",
       {{"packet_end_ms", "fast"}},
       "port=4002",
       "",
       true},
      {"the page's defaults on a file without [Link]: no section made",
       {},
       page_defaults,
       "",
       false},
      {"the values shown sent back",
       {{"packet_end_ms", "auto"}, {"packet_size", "1400"}},
       "packet_end_ms=auto&packet_size=1400&idle_timeout_s=300",
       "",
       false},
      {"one value changed among those shown: that key only",
       {{"packet_end_ms", "auto"}},
       "packet_end_ms=auto&packet_size=1400&idle_timeout_s=300&idle_counts_sent=0&"
       "half_close_grace_ms=3000&udp_first_datagram=1",
       "Link:half_close_grace_ms=3000",
       false},
      {"back to the default over a stored value: stored",
       {{"packet_end_ms", "5"}},
       "packet_end_ms=100",
       "Link:packet_end_ms=100",
       false},
      {"a refused stored value, the default shown and sent: set right",
       {{"packet_end_ms", "fast"}},
       "packet_end_ms=100",
       "Link:packet_end_ms=100",
       false},
  };
  for (const PageCase& c : cases) {
    PageChange change;
    gatesettings::Findings problems;
    EXPECT_TRUE(compose_page(c.form, settings_with(c.link), change, problems))
        << c.what << "\n"
        << all_problems(problems);
    // Only whether a record was composed is checked; the first case is the only one sending a
    // Serial field.
    EXPECT_EQ(keys_of(change), c.keys) << c.what;
    EXPECT_EQ(change.record().empty(), !c.record) << c.what;
  }
  // A Link-only save does not care about a [Serial] it leaves alone.
  PageChange change;
  gatesettings::Findings problems;
  // Two [Serial] headers refuse only a save that sends Serial fields, and this form sends none.
  EXPECT_TRUE(compose_page("packet_end_ms=auto", settings_with({}, 2), change, problems));
  EXPECT_EQ(keys_of(change), "Link:packet_end_ms=auto");
}

std::string serial_json(const gatesettings::SettingsText& settings) {
  ReplyCapture reply;
  CgiOutput out{reply.fd()};
  write_serial_json(out, settings);
  const std::string text = reply.text();
  // Keeps only the body after the blank line that ends the CGI header.
  return text.substr(text.find("\n\n") + 2);
}

TEST(SerialJson, ShowsTheLinkValuesInForce) {
  // With no [Link] keys every field shows its default, marked not stored, and the problems array
  // is empty.
  const std::string none = serial_json(settings_with({}));
  EXPECT_NE(none.find(R"(,"link":{"fields":[{"key":"packet_end_ms","value":"100","default":"100",)"
                      R"("stored":false,"switch":false,"range":"1 to 60000, or auto","meaning":)"),
            std::string::npos)
      << none;
  EXPECT_NE(none.find(R"({"key":"udp_first_datagram","value":"1","default":"1","stored":false,)"
                      R"("switch":true,"range":"0 or 1",)"),
            std::string::npos)
      << none;
  EXPECT_NE(none.find(R"(],"problems":[]}})"), std::string::npos) << none;

  // packet_size=fast is refused and Idle is not a key sergate reads (it is only in the body), so
  // both appear among the problems.
  const std::string set = serial_json(
      settings_with({{"packet_end_ms", "auto"}, {"packet_size", "fast"}, {"Idle", "1"}}));
  EXPECT_NE(set.find(R"({"key":"packet_end_ms","value":"auto","default":"100","stored":true,)"),
            std::string::npos)
      << set;
  // A refused value: the default sergate keeps, and gateconf check's words.
  EXPECT_NE(set.find(R"({"key":"packet_size","value":"1400","default":"1400","stored":false,)"),
            std::string::npos)
      << set;
  // The two reasons are expected in this order: the refused value before the unknown key.
  EXPECT_NE(
      set.find(R"("problems":["[Link] packet_size \"fast\": not a whole number (1 to 3840); )"
               R"(sergate keeps the default 1400","[Link] \"Idle\": not a key sergate reads)"),
      std::string::npos)
      << set;
}

}  // namespace
}  // namespace gatewayform
