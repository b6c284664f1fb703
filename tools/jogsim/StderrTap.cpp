#include "StderrTap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace JogSim {
namespace {

constexpr size_t kReadBytes = 4096;
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message": the priority letter and tag, as the platform
// log writes them.
constexpr const char* kComplaints[] = {" E Jog: ", " E JogFile: ", " W Trace: ", " E Trace: "};

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

StderrTap::StderrTap() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  mRead = fds[0];
  mWrite = fds[1];
  mReader = std::make_unique<std::thread>([this] { readLoop(); });
}

StderrTap::~StderrTap() { finish(); }

void StderrTap::attachChild() {
  // The reader thread is not in this process: only the write end is of use here.
  if (mWrite < 0) return;
  dup2(mWrite, STDERR_FILENO);
  close(mWrite);
  close(mRead);
  mWrite = mRead = -1;
  // The copy fork made of the reader's handle names no thread of this process: left alone.
  (void)mReader.release();
}

void StderrTap::finish() {
  if (mWrite >= 0) {
    close(mWrite);  // the pipeline process has ended: the reader sees the end once it read all
    mWrite = -1;
  }
  if (mReader != nullptr && mReader->joinable()) mReader->join();
  mReader.reset();
  if (mRead >= 0) {
    close(mRead);
    mRead = -1;
  }
}

void StderrTap::readLoop() {
  std::string pending;
  char buffer[kReadBytes];
  for (;;) {
    const ssize_t n = read(mRead, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    writeAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      takeLine(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) takeLine(pending);
}

void StderrTap::takeLine(const std::string& line) {
  if (mReasons.size() >= kMaxReasons) return;
  for (const char* complaint : kComplaints) {
    const size_t at = line.find(complaint);
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + 3);  // "Jog: mkdir(...) failed, errno = 20"
    for (const std::string& known : mReasons) {
      if (known == text) return;
    }
    mReasons.push_back(text);
    return;
  }
}

}  // namespace JogSim
