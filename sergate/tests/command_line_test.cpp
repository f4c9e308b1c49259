/*
 * Checks command-line parsing with a fake baud lookup: which argument lists lead to running, help
 * or rejection, which values end up in CommandLine, and the exact usage text. Arguments are
 * handled in order, so the first decisive option settles the outcome, and options the parser does
 * not know are passed over.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Stands in for getbaudrate: the listed rates give their speed codes.
int fake_baud_lookup(const char* rate) {
  if (std::strcmp(rate, "9600") == 0) {
    return 13;
  }
  if (std::strcmp(rate, "115200") == 0) {
    return 4098;
  }
  // Any other rate yields 0, which the parser rejects, as "9601" and "fast" show.
  return 0;
}

// args is taken by value so the char pointers stay valid until parse_command_line returns; the
// program name is put in front and argv ends with a null pointer, as getopt expects.
CommandLineAction parse(std::vector<std::string> args, CommandLine& out) {
  args.insert(args.begin(), "sergate");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  opterr = 0;  // keep getopt's complaints about unknown options out of the test log
  return parse_command_line(static_cast<int>(args.size()), argv.data(), fake_baud_lookup, out);
}

TEST(CommandLine, DecidesRunHelpOrInvalid) {
  // A -i path may have 31 characters but not 32.
  const std::string path31(31, 'p');
  const std::string path32(32, 'p');
  const struct {
    std::vector<std::string> args;
    CommandLineAction action;
  } cases[] = {
      {{}, CommandLineAction::run},
      {{"-h"}, CommandLineAction::help},
      {{"--help"}, CommandLineAction::help},
      {{"-v", "-i", "/dev/ttyUSB0"}, CommandLineAction::run},
      {{"-b", "9600", "-d", "5", "-p", "2", "-s", "2", "-f", "2"}, CommandLineAction::run},
      {{"--baudrate", "115200", "--data=8", "--parity", "0", "--stop", "1", "--flowcontrol", "0"},
       CommandLineAction::run},
      {{"-b", "9601"}, CommandLineAction::invalid},
      {{"-b", "fast"}, CommandLineAction::invalid},
      {{"-d", "4"}, CommandLineAction::invalid},
      {{"-d", "9"}, CommandLineAction::invalid},
      {{"-d", "eight"}, CommandLineAction::invalid},
      {{"-d", "65541"}, CommandLineAction::run},  // kept in 16 bits: 5
      {{"-p", "3"}, CommandLineAction::invalid},
      {{"-p", "-1"}, CommandLineAction::invalid},
      {{"-s", "0"}, CommandLineAction::invalid},
      {{"-s", "3"}, CommandLineAction::invalid},
      {{"-f", "3"}, CommandLineAction::invalid},
      {{"-i", path31}, CommandLineAction::run},
      {{"-i", path32}, CommandLineAction::invalid},
      {{"--engine", "anything"}, CommandLineAction::run},
      {{"-x", "--unknown"}, CommandLineAction::run},
      {{"-d", "9", "-h"}, CommandLineAction::invalid},  // in order: the bad value comes first
      {{"-h", "-d", "9"}, CommandLineAction::help},
  };
  for (const auto& c : cases) {
    CommandLine out;
    std::string shown;
    for (const std::string& a : c.args) {
      shown += a + " ";
    }
    EXPECT_EQ(parse(c.args, out), c.action) << shown;
  }
}

TEST(CommandLine, KeepsTheValuesGiven) {
  CommandLine out;
  ASSERT_EQ(
      parse({"-v", "-i", "/dev/ttyUSB1", "-b", "9600", "-d", "7", "-p", "1", "-s", "2", "-f", "1"},
            out),
      CommandLineAction::run);
  EXPECT_TRUE(out.verbose);
  EXPECT_STREQ(out.portname.data(), "/dev/ttyUSB1");
  // 13 is what the fake lookup returned for 9600; the parser stores it unchanged.
  EXPECT_EQ(out.baudrate, 13);
  EXPECT_EQ(out.data, 7);
  EXPECT_EQ(out.parity, 1);
  EXPECT_EQ(out.stop, 2);
  EXPECT_EQ(out.flow, 1);

  CommandLine defaults;
  ASSERT_EQ(parse({}, defaults), CommandLineAction::run);
  // Without -i the port defaults to /dev/ttyS0 and verbose stays off.
  EXPECT_STREQ(defaults.portname.data(), "/dev/ttyS0");
  EXPECT_FALSE(defaults.verbose);

  CommandLine shorter;
  // A later -i replaces the earlier one completely, and the shorter name leaves nothing of the
  // longer one behind.
  ASSERT_EQ(parse({"-i", "/dev/ttyUSB10", "-i", "/dev/x"}, shorter), CommandLineAction::run);
  EXPECT_STREQ(shorter.portname.data(), "/dev/x");

  CommandLine empty;
  // An empty -i is accepted and leaves an empty name.
  ASSERT_EQ(parse({"-i", ""}, empty), CommandLineAction::run);
  EXPECT_EQ(empty.portname[0], '\0');
}

TEST(CommandLine, UsageTextIsExact) {
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream collects the output in a malloc'd buffer; fclose flushes it and sets text and
  // size, and the buffer is freed at the end.
  FILE* stream = open_memstream(&text, &size);
  print_usage(stream, "./sergate");
  ASSERT_EQ(std::fclose(stream), 0);
  // The text must match exactly, including the program name passed in on the first line.
  EXPECT_EQ(std::string(text, size),
            "Usage: ./sergate [options]\n\nOptions:\n"
            "-h | --help          Print this message\n"
            "-i | --interface     Interface of serial\n"
            "-b | --baudrate      baudrate [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200]\n"
            "-d | --data          data bit [5, 6, 7, 8]\n"
            "-p | --parity        parity [1: even, 2: odd, 0: none]\n"
            "-s | --stop          stop bit [1, 2]\n"
            "-f | --flowcontrol   flow control [2: Xon/Xoff, 1: hardware, 0: none]\n"
            "-v | --verbose          Verbose debug\n");
  std::free(text);
}

}  // namespace
