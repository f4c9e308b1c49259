/*
 * Builds a new Serial record text from "key=value" words. compose_serial starts from the values
 * the daemon keeps for the current record, or for the fallback record. take_word overwrites the
 * named ones once field_named, word_value, value_ok or host_ok accept them. Next,
 * current_values_plain refuses an unnamed value whose text differs from what the daemon keeps. The
 * result is written as 13 quoted values and run through check_record, and only a record with no
 * findings is returned.
 */
#include "serial_set.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "decimal_text.h"
#include "serial_fields.h"

namespace gatesettings {

namespace {

struct Word {
  std::string_view text;
  // cppcheck-suppress unusedStructMember ; read through the entry find_if returns
  int32_t value;
};

// Words accepted besides plain numbers.
constexpr std::array<Word, 11> named_values{{{"server", 0},
                                             {"client", 1},
                                             {"none", 0},
                                             {"even", 1},
                                             {"odd", 2},
                                             {"hardware", 1},
                                             {"xonxoff", 2},
                                             {"rs232", 1},
                                             {"rs485", 0},
                                             {"tcp", 1},
                                             {"udp", 0}}};

// The fields each word belongs to.
bool word_fits(std::string_view word, int index) {
  // Restricts each word to its fields. "none" is accepted for parity and flow, where it means 0,
  // but not for mode, so "mode=none" falls through to the number parse and is refused.
  switch (index) {
    case 1:
      return word == "server" || word == "client";
    case 4:
      return word == "none" || word == "even" || word == "odd";
    case 6:
      return word == "none" || word == "hardware" || word == "xonxoff";
    case 11:
      return word == "rs232" || word == "rs485";
    case 12:
      return word == "tcp" || word == "udp";
    default:
      return false;
  }
}

bool word_value(std::string_view text, int index, int32_t& value) {
  // A named word wins. Otherwise only digits are taken, at most 9 of them, so the value stays
  // below 10^9 and fits int32_t. "parity=odd" gives 2, while "port=-1" is refused because '-' is
  // not a digit.
  const auto* named = std::find_if(named_values.begin(), named_values.end(), [&](const Word& word) {
    return word.text == text && word_fits(text, index);
  });
  if (named != named_values.end()) {
    value = named->value;
    return true;
  }
  if (!plain_number(text) || text.size() > 9) {
    return false;
  }
  value = decimal_prefix(text);
  return true;
}

// Keys match exactly, case included. An unknown key gives nullptr.
const SerialField* field_named(std::string_view key) {
  const auto* field = std::find_if(serial_fields.begin(), serial_fields.end(),
                                   [key](const SerialField& f) { return f.key == key; });
  return field == serial_fields.end() ? nullptr : field;
}

bool host_ok(std::string_view host) {
  // The host must leave room for the '\0' of hostipaddr. It may not hold control characters, space
  // or DEL, nor the quote and comma that end a value in the record.
  if (host.size() >= SerialSettings{}.hostipaddr.size()) {
    return false;
  }
  return std::none_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',' || c == '=' || c == 0x7f;
  });
}

bool value_ok(const SerialField& field, int32_t value) {
  if (field.kind == FieldKind::baud) {
    return baud_rate_known(value);
  }
  return value >= field.min && value <= field.max;
}

TextLine& word_problem(Findings& problems, std::string_view word) {
  return problems.add().add("%.*s: ", static_cast<int>(word.size()), word.data());
}

// The record being composed: each value by its place (1 to 13), the host apart.
struct Composed {
  // Indexed by place, so slot 0 is never used and slot 9 is overridden by `host`.
  std::array<int64_t, serial_field_count + 1> values{};
  std::array<char, 64> host{};
};

// Takes one "name=value" word into `composed`; false with a problem.
bool take_word(std::string_view word, Composed& composed,
               std::array<bool, serial_field_count + 1>& named, Findings& problems) {
  // A word without "=", or with an unknown name before it, is refused together with the list of
  // keys.
  const std::size_t equals = word.find('=');
  const SerialField* field =
      equals == std::string_view::npos ? nullptr : field_named({word.data(), equals});
  if (field == nullptr) {
    word_problem(problems, word)
        .add(
            "expected name=value, the name one of mode, baud, data, parity, stop, flow, quiet, "
            "visible, host, port, interface, protocol, udp_src_port");
    return false;
  }
  // Past the "=", which the word holds.
  const std::string_view text{word.data() + equals + 1, word.size() - equals - 1};
  // The field is marked as named before its value is checked. That way a refused value is not
  // reported a second time by current_values_plain.
  named[static_cast<std::size_t>(field->index)] = true;
  if (field->kind == FieldKind::host) {
    if (!host_ok(text)) {
      word_problem(problems, word)
          .add(
              "a host name or IPv4 address of at most 63 characters, without blanks, quotes, "
              "commas "
              "or \"=\"");
      return false;
    }
    // The host is cleared first so a shorter one leaves no bytes of the old. host_ok already
    // limits it to 63 characters, so the terminating '\0' survives the copy.
    composed.host.fill('\0');
    text.copy(composed.host.data(), composed.host.size() - 1);
    return true;
  }
  int32_t value = 0;
  if (!word_value(text, field->index, value) || !value_ok(*field, value)) {
    word_problem(problems, word)
        .add("must be %.*s", static_cast<int>(field->range.size()), field->range.data());
    return false;
  }
  // A key given twice is accepted; the last word wins.
  composed.values[static_cast<std::size_t>(field->index)] = value;
  return true;
}

// A value of the current record that the daemon reads as something else
// than its text cannot be kept without being named.
bool current_values_plain(std::string_view current, const SerialSettings& settings,
                          const std::array<bool, serial_field_count + 1>& named,
                          Findings& problems) {
  // Walks the current record's values alongside the table and stops at the first optional value
  // the quote count does not reach. Each unnamed numeric value present is compared, as raw text,
  // with the decimal form of the value the daemon kept. A mismatch, such as a value wider than its
  // field, would change when rewritten, so the user must name that key.
  bool ok = true;
  const std::size_t quotes = serial_record_quotes(current);
  SerialValueCursor cursor{current};
  for (const SerialField& field : serial_fields) {
    // The cursor starts on value 1 and advances once for each later field.
    if (field.index > 1) {
      cursor.next();
    }
    if ((field.index == 11 && quotes < quotes_for_rs232) ||
        (field.index == 12 && quotes < quotes_for_protocol) ||
        (field.index == 13 && quotes < quotes_for_udp_src_port)) {
      break;
    }
    std::string_view raw;
    if (named[static_cast<std::size_t>(field.index)] || field.kind == FieldKind::host ||
        !cursor.quoted(raw)) {
      continue;
    }
    TextLine kept;
    kept.add("%" PRId64, kept_value(settings, field.index));
    if (raw != kept.view()) {
      problems.add()
          .add("%.*s: the current record holds ", static_cast<int>(field.key.size()),
               field.key.data())
          .quoted(raw)
          .add(", which the daemon reads as %s; name the value (%.*s=...)", kept.c_str(),
               static_cast<int>(field.key.size()), field.key.data());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool compose_serial(std::span<const char* const> words, std::string_view current,
                    bool from_defaults, RecordText& record, Findings& problems) {
  SerialSettings settings;
  // from_defaults ignores the current record entirely, so even a record the daemon refuses can be
  // replaced.
  if (from_defaults) {
    current = {};
  }
  const bool have_current = !current.empty() && parse_serial_record(current, settings) == 0;
  // A record the daemon does not parse is reported with check_record's reasons, and no base is
  // guessed.
  if (!current.empty() && !have_current) {
    // Its values are not what the daemon runs (it does not run at all).
    check_record(current, problems);
    problems.add().add(
        "the current record is not one the daemon reads; --from-defaults builds on the "
        "fallback's values instead");
    return false;
  }
  if (!have_current) {
    parse_serial_record(fallback_serial_record, settings);
  }
  Composed composed;
  // Each field starts from the value the daemon keeps, not from the record's text.
  for (const SerialField& field : serial_fields) {
    composed.values[static_cast<std::size_t>(field.index)] = kept_value(settings, field.index);
  }
  composed.host = settings.hostipaddr;
  std::array<bool, serial_field_count + 1> named{};
  bool ok = true;
  for (const char* word : words) {
    // take_word is evaluated before `ok`, so every word is checked and all refused words are
    // reported in one run.
    ok = take_word(word, composed, named, problems) && ok;
  }
  if (have_current) {
    ok = current_values_plain(current, settings, named, problems) && ok;
  }
  if (!ok) {
    return false;
  }
  TextLine text;
  for (const SerialField& field : serial_fields) {
    // The output has the form "v","v",... with nothing between, which is the layout check_layout
    // expects.
    text.add(field.index == 1 ? "\"" : ",\"");
    if (field.kind == FieldKind::host) {
      text.add("%s\"", composed.host.data());
    } else {
      text.add("%" PRId64 "\"", composed.values[static_cast<std::size_t>(field.index)]);
    }
  }
  // 13 values of at most 11 characters and a host of 63 always fit.
  record.fill('\0');
  // record was zero-filled, and at most 511 bytes are copied, so its last byte stays '\0'.
  text.view().copy(record.data(), record.size() - 1);
  // The daemon must read back exactly what was asked for.
  Findings check;
  // Checking the built text catches combinations no single word test sees, such as mode 1 with an
  // empty host or 0.0.0.0. Any finding refuses the record.
  check_record(record.data(), check);
  for (std::size_t i = 0; i < check.count(); ++i) {
    problems.add().add("%s", check[i].c_str());
  }
  return check.count() == 0;
}

}  // namespace gatesettings
