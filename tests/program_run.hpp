// Runs of a built program in a folder of the test's own: the exit status and
// both streams, captured to stdout.txt and stderr.txt in that folder.
#ifndef LRM_TESTS_PROGRAM_RUN_HPP
#define LRM_TESTS_PROGRAM_RUN_HPP

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace program_run {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct run_result {
  int status;  // the exit status, or 128 plus the signal that ended the program
  std::string out;
  std::string err;
  std::string first_err_line() const { return err.substr(0, err.find('\n')); }
};

// Runs program with args in dir, its standard input empty. data_limit_kb > 0
// bounds its data segment, except under the address sanitizer, whose shadow
// memory exceeds any such limit.
inline run_result run_in(const fs::path& dir, const std::string& program,
                         const std::string& args, long data_limit_kb = 0) {
  std::string command = "cd '" + dir.string() + "' && ";
  if (data_limit_kb > 0 && !sanitized)
    command += "ulimit -d " + std::to_string(data_limit_kb) + " && ";
  command += "'" + program + "' " + args + " > stdout.txt 2> stderr.txt < /dev/null";
  const int raw = std::system(command.c_str());
  run_result result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = read_file(dir / "stdout.txt");
  result.err = read_file(dir / "stderr.txt");
  return result;
}

// A fixture whose every test runs in a fresh folder named after it, below
// tests/<runs> of the build tree.
class fixture : public ::testing::Test {
 protected:
  explicit fixture(fs::path runs) : runs_(fs::path(LRM_BINARY_DIR) / "tests" / std::move(runs)) {}

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = runs_ / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << text;
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  run_result run(const std::string& program, const std::string& args,
                 long data_limit_kb = 0) const {
    return run_in(dir_, program, args, data_limit_kb);
  }

  fs::path dir_;

 private:
  fs::path runs_;
};

}  // namespace program_run

#endif
