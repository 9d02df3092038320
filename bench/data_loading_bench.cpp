// Data loading: `caldrin optimize iter=1` on a 100 MB caldrin JSON file
// (N = 1e5 records of d = 50 features) against RapidJSON alone reading the
// file whole and parsing it in memory, with the Stan library reader's flags,
// into a handler that keeps nothing. Prints the time ratio and the program's
// peak resident memory over the file's size, each next to its bound.
//
//   data_loading_bench [file]   (default: caldrin_data_loading.json in the
//                                working folder, generated when missing)
#include <driver/rapidjson_assert.hpp>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double time_bound = 3.0;
constexpr double memory_bound = 2.5;
constexpr int repeats = 3;

// Outcomes of 0/1, an intercept column and standard-normal features, every
// real printed with 17 significant digits as a writer of doubles does.
void generate(const std::string& file, int N, int N_test, int d) {
  std::mt19937_64 gen(20261231);
  std::normal_distribution<double> normal;
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out)
    throw std::runtime_error("cannot write " + file);
  std::fprintf(out, "{\"N\": %d, \"N_test\": %d, \"d\": %d, \"y_train\": [", N, N_test, d);
  for (int i = 0; i < N; ++i)
    std::fprintf(out, "%s%d", i ? "," : "", static_cast<int>(gen() & 1));
  auto matrix = [&](const char* name, int rows) {
    std::fprintf(out, "], \"%s\": [", name);
    for (int i = 0; i < rows; ++i) {
      std::fprintf(out, "%s[1", i ? ",\n" : "");
      for (int j = 1; j < d; ++j)
        std::fprintf(out, ",%.17g", normal(gen));
      std::fputc(']', out);
    }
  };
  matrix("x_train", N);
  matrix("x_test", N_test);
  std::fprintf(out, "]}\n");
  if (std::fclose(out) != 0)
    throw std::runtime_error("cannot write " + file);
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// RapidJSON alone: the file read by its size, parsed from memory.
double rapidjson_seconds(const std::string& file) {
  const auto start = clock_type::now();
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in)
    throw std::runtime_error("cannot read " + file);
  std::fseek(in, 0, SEEK_END);
  std::string text(static_cast<std::size_t>(std::ftell(in)), '\0');
  std::fseek(in, 0, SEEK_SET);
  const std::size_t got = std::fread(&text[0], 1, text.size(), in);
  std::fclose(in);
  if (got != text.size())
    throw std::runtime_error("cannot read " + file);
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::BaseReaderHandler<> nothing;
  rapidjson::Reader reader;
  if (!reader.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag
                    | rapidjson::kParseFullPrecisionFlag>(stream, nothing))
    throw std::runtime_error("RapidJSON refuses " + file);
  return seconds_since(start);
}

struct run_cost {
  double seconds;
  double peak_bytes;
};

// The program run to its end, its output discarded.
run_cost program_cost(const std::string& file) {
  const auto start = clock_type::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    const std::string data = "file=" + file;
    execl(CALDRIN_PROGRAM, CALDRIN_PROGRAM, "optimize", "iter=1", "data", data.c_str(),
          "output", "file=data_loading_bench.csv", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)
      || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string(CALDRIN_PROGRAM) + " failed on " + file);
  return {seconds_since(start), usage.ru_maxrss * 1024.0};
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    const std::string file = argc > 1 ? argv[1] : "caldrin_data_loading.json";
    if (!std::ifstream(file))
      generate(file, 100000, 100, 50);
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const double file_bytes = static_cast<double>(in.tellg());

    double alone = 1e300;
    run_cost program{1e300, 0};
    for (int i = 0; i < repeats; ++i) {
      alone = std::min(alone, rapidjson_seconds(file));
      const run_cost run = program_cost(file);
      program.seconds = std::min(program.seconds, run.seconds);
      program.peak_bytes = std::max(program.peak_bytes, run.peak_bytes);
    }
    const double time_ratio = program.seconds / alone;
    const double memory_ratio = program.peak_bytes / file_bytes;
    std::printf("data loading: %s, %.1f MB (best of %d runs)\n", file.c_str(), file_bytes / 1e6,
                repeats);
    std::printf("  %-44s %8.3f s\n", "RapidJSON alone, whole file in memory", alone);
    std::printf("  %-44s %8.3f s\n", "caldrin optimize iter=1", program.seconds);
    std::printf("  %-44s %8.1f MB\n", "caldrin peak resident memory", program.peak_bytes / 1e6);
    std::printf("  %-44s %8.2f   bound <= %.1f  %s\n", "time: caldrin / RapidJSON alone",
                time_ratio, time_bound, time_ratio <= time_bound ? "ok" : "MISSED");
    std::printf("  %-44s %8.2f   bound <= %.1f  %s\n", "memory: caldrin peak / file size",
                memory_ratio, memory_bound, memory_ratio <= memory_bound ? "ok" : "MISSED");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
