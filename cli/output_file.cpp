/*
 * Collects output in a buffer, drains it to a temporary file and puts that file in place on
 * commit. fd_ carries the state: while it is 0 or more, the destructor still has a file to close
 * and remove; -1 means that commit or fail has taken that over. Failures name the path the user
 * gave, not the temporary one.
 */
#include "output_file.h"

#include <fmt/format.h>

#include <cerrno>

#include "common.h"
#include "os.h"
#include "platform/output_file.h"

namespace zt {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

}  // namespace

// The file's one opening: by the rule for every written file (a regular
// file or nothing; a link's target; anything else refused untouched).
OutputFile::OutputFile(const std::string& path) : path_(path), buffer_(kBufferBytes) {
  std::string problem = os::createProblem(path);
  if (!problem.empty()) throw Failure{path, problem};
  std::string why;
  target_ = platform::outputTarget(path, &why);
  if (target_.empty()) throw Failure{path, why};
  fd_ = platform::outputCreateBeside(target_, &temporary_, &why);
  if (fd_ < 0) throw Failure{path, fmt::format("cannot be written: {}", why)};
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    os::closeFile(fd_);
    os::removeFile(temporary_);
  }
}

void OutputFile::drain() {
  if (fill_ == 0) return;
  // lastError is read as the argument, before fail closes the file and can change errno.
  if (!os::writeAll(fd_, buffer_.data(), fill_)) fail(os::lastError());
  written_ += fill_;
  fill_ = 0;
}

// For data larger than the whole buffer; write drains first, so the bytes keep their order.
void OutputFile::writeDirect(const char* data, std::size_t n) {
  if (!os::writeAll(fd_, data, n)) fail(os::lastError());
  written_ += n;
}

void OutputFile::fail(const std::string& why) {
  os::closeFile(fd_);
  fd_ = -1;
  os::removeFile(temporary_);
  throw Failure{path_, fmt::format("cannot be written: {}", why)};
}

void OutputFile::commit() {
  drain();
  const int fd = fd_;
  // Given up before the close, so that the destructor cannot close the same descriptor again when
  // a Failure is thrown.
  fd_ = -1;
  if (!os::syncAndClose(fd)) {
    const std::string why = os::lastError();
    os::removeFile(temporary_);
    throw Failure{path_, fmt::format("cannot be written: {}", why)};
  }
  std::string why;
  if (!platform::outputReplace(temporary_, target_, &why)) {
    os::removeFile(temporary_);
    throw Failure{path_, fmt::format("cannot be put in place: {}", why)};
  }
}

}  // namespace zt
