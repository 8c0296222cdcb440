// Peak resident memory of sealing a file to disk through the stream and opening it back,
// for a 64 MiB and a 4 GiB file, each in a child process of its own (this program run with
// --child): goal under 64 MiB, and the 4 GiB run within 8 MiB of the 64 MiB one. The files
// live in a fresh folder under /tmp, removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/p384.hpp"
#include "crypto/random.hpp"
#include "net/body_copy.hpp"
#include "net/file_body.hpp"
#include "net/sealed_body.hpp"
#include "util/blocking.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace tarq;

// Runs as parent and child. The parent writes a random file, starts itself again on that folder
// and reads the child's peak memory from the kernel when it exits. The child seals the file to a
// second one and opens that into a third, then reports success only through its exit code. The
// parent's own memory use while preparing the input is thus kept apart from the work being
// measured.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The folder is taken by value so that the coroutine frame owns it across suspensions.
asio::awaitable<void> seal_and_open(fs::path folder) {
  const auto recipient = crypto::p384::generate();
  const auto point = crypto::p384::public_point(recipient.get());
  const auto scalar = crypto::p384::secret_scalar(recipient.get());

  auto plain = co_await net::FileSource::open(folder / "plain");
  net::SealingSource sealing(std::move(plain), point);
  auto sealed =
      co_await net::FileSink::create(folder / "plain.pqc", platform::ExistingTarget::kKeep);
  co_await net::copy_body(sealing, *sealed);
  // The envelope must be finished before the same path is opened for reading below.
  co_await sealed->finish();

  auto envelope = co_await net::FileSource::open(folder / "plain.pqc");
  auto opened_file =
      co_await net::FileSink::create(folder / "opened", platform::ExistingTarget::kKeep);
  net::OpeningSink opening(std::move(opened_file), scalar.span());
  co_await net::copy_body(*envelope, opening);
  co_await opening.finish();
}

int run_child(const fs::path& folder) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, seal_and_open(folder), [&](std::exception_ptr error) { failure = error; });
  // Returns once the coroutine has completed, so failure is already set when it is read below.
  io.run();
  util::shutdown_blocking_pool();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "stream_memory_bench: %s\n", error.what());
      return 1;
    }
  }
  // Compares sizes only; a mismatch fails the run just as an exception does.
  return fs::file_size(folder / "opened") == fs::file_size(folder / "plain") ? 0 : 1;
}

void write_plaintext(const fs::path& path, std::uint64_t size) {
  std::vector<std::uint8_t> piece(kMiB);
  crypto::fill_random(piece);
  std::ofstream out(path, std::ios::binary);
  // The last write is cut to what is left, and the same minimum is subtracted, so the unsigned
  // counter lands on exactly 0: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
  for (std::uint64_t left = size; left > 0; left -= std::min<std::uint64_t>(left, kMiB))
    out.write(reinterpret_cast<const char*>(piece.data()), std::min<std::uint64_t>(left, kMiB));
}

// Peak resident memory of one child run, in KiB; 0 when the child failed.
long measure(const char* self, std::uint64_t size, double& seconds) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/tarq-stream-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  write_plaintext(folder / "plain", size);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(self, self, "--child", folder.c_str(), nullptr);
    ::_exit(127);
  }
  // wait4 fills in the usage of this one child, so the second run's figure is not mixed with the
  // first's.
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Frees the disk before the next run: the plaintext, envelope and opened copy of the 4 GiB file
  // take about 12 GiB together.
  fs::remove_all(folder);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child")
    return run_child(argv[2]);

  const char* self = "/proc/self/exe";
  double small_seconds = 0, large_seconds = 0;
  const long small = measure(self, 64 * kMiB, small_seconds);
  const long large = measure(self, 4096 * kMiB, large_seconds);
  if (small == 0 || large == 0) {
    std::printf("stream_memory_bench: a child run failed\n");
    return 1;
  }
  // Linux reports ru_maxrss in KiB, so 20 480 becomes 20.0 MiB.
  const double small_mib = small / 1024.0, large_mib = large / 1024.0;
  std::printf("seal + open through the stream, 64 MiB file: peak RSS %6.1f MiB (%.1f s)\n",
              small_mib, small_seconds);
  std::printf("seal + open through the stream,  4 GiB file: peak RSS %6.1f MiB (%.1f s)\n",
              large_mib, large_seconds);
  std::printf(
      "4 GiB peak RSS %.1f MiB (goal < 64 MiB) %s; %.1f MiB above the 64 MiB run "
      "(goal <= 8 MiB) %s\n",
      large_mib, large_mib < 64 ? "ok" : "MISSED", large_mib - small_mib,
      large_mib - small_mib <= 8 ? "ok" : "MISSED");
  return 0;
}
