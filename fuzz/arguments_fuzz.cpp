// The argument parser on a command line: the input's lines are the words
// after the program name. A command line it accepts is printed back as the
// output files' header prints it.
#include <driver/arguments.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words{"model"};
  std::size_t begin = 0;
  while (begin < input.size()) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string::npos)
      end = input.size();
    words.push_back(input.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& word : words)
    argv.push_back(word.c_str());
  argv.push_back(nullptr);

  cmdstan::argument_tree args;
  std::ostringstream out, err;
  if (args.parse(static_cast<int>(words.size()), argv.data(), out, err)
      == cmdstan::parse_status::run) {
    args.print(out, "# ");
    out << args.text("method") << args.text("data.file") << args.text("output.file");
  }
  return 0;
}
