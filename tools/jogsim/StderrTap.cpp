#include "StderrTap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace JogSim {
namespace {

constexpr size_t kReadBytes = 4096;
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message": the priority letter and tag, as the platform
// log writes them.
// A warning of Jog's is a setting it refused (a folder name too long, say) and what it used
// instead.
constexpr const char* kComplaints[] = {
    " E Jog: ", " W Jog: ", " E JogFile: ", " W Trace: ", " E Trace: "};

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
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  mShared = new (memory) Shared();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  mCopier = fork();
  if (mCopier == 0) {
    close(fds[1]);
    copyLoop(fds[0], mShared);
  }
  close(fds[0]);
  if (mCopier < 0) {
    close(fds[1]);
    return;
  }
  mWrite = fds[1];
}

StderrTap::~StderrTap() {
  finish();
  if (mShared != nullptr) {
    mShared->~Shared();
    munmap(mShared, sizeof(Shared));
  }
}

void StderrTap::attachChild() {
  if (mWrite < 0) return;
  dup2(mWrite, STDERR_FILENO);
  close(mWrite);
  mWrite = -1;
  mCopier = -1;  // not this process's child
}

void StderrTap::finish() {
  if (mWrite >= 0) {
    close(mWrite);  // the copier sees the end once the pipeline process's end is closed too
    mWrite = -1;
  }
  if (mCopier > 0) {
    while (waitpid(mCopier, nullptr, 0) < 0 && errno == EINTR) {
    }
    mCopier = -1;
    const uint32_t count = mShared->count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count && i < kMaxReasons; ++i)
      mReasons.emplace_back(mShared->texts[i]);
  }
}

void StderrTap::copyLoop(int in, Shared* shared) {
  // The terminal's signals go to the whole group: this process lives on to the end of the pipe,
  // or the pipeline process would die of a broken pipe on its next line.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  std::string pending;
  char buffer[kReadBytes];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    writeAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      takeLine(pending.substr(0, end), shared);
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) takeLine(pending, shared);
  _exit(0);  // nothing of jogsim's own runs here: no exit handlers, no library unload
}

void StderrTap::takeLine(const std::string& line, Shared* shared) {
  const uint32_t count = shared->count.load(std::memory_order_relaxed);
  if (count >= kMaxReasons) return;
  for (const char* complaint : kComplaints) {
    const size_t at = line.find(complaint);
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + 3);  // "Jog: mkdir(...) failed, errno = 20"
    for (uint32_t i = 0; i < count; ++i) {
      if (text == shared->texts[i]) return;
    }
    snprintf(shared->texts[count], kReasonBytes, "%s", text.c_str());
    shared->count.store(count + 1, std::memory_order_release);
    return;
  }
}

}  // namespace JogSim
