/*
 * Forks a child to run the given body, waits for it and records how it ended in a PipelineEnd,
 * which describeEnd turns into words and endLike replays on the calling process. Both test pid
 * first, then exited, then signal, so a failed fork is told apart before the other fields count.
 * While the parent waits, sChild carries the child's pid to the SIGTERM handler.
 */
#include "PipelineProcess.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace JogSim {
namespace {

constexpr int kCannotStartExitCode = 1;
constexpr int kSignalExitBase = 128;  // the shell's code for "ended by signal n"

volatile sig_atomic_t sChild = 0;  // the pipeline process, for the SIGTERM handler

void passTerm(int) {
  // Zero means no child: kill with pid 0 would signal the caller's whole process group.
  if (sChild > 0) kill(static_cast<pid_t>(sChild), SIGTERM);
}

}  // namespace

PipelineEnd runPipelineProcess(const std::function<int()>& body) {
  PipelineEnd end;
  // Buffered text would otherwise be written twice, once by each process.
  fflush(stdout);
  fflush(stderr);
  // Held back until the parent's handlers are in place, so none arrives unhandled in between.
  sigset_t waitSignals, oldMask;
  sigemptyset(&waitSignals);
  sigaddset(&waitSignals, SIGINT);
  sigaddset(&waitSignals, SIGQUIT);
  sigaddset(&waitSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &waitSignals, &oldMask);
  const pid_t pid = fork();
  if (pid == 0) {
    // fork copies the blocked mask; without this, a SIGTERM passed on by the parent would stay
    // pending in the child.
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    exit(body());
  }
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    fprintf(stderr, "jogsim: cannot start the pipeline process: %s\n", strerror(errno));
    return end;
  }

  end.pid = pid;
  // Set before the handler goes in, so a SIGTERM held back until the unmask finds the pid.
  sChild = pid;
  struct sigaction ignore {
  }, term{}, oldInt{}, oldQuit{}, oldTerm{};
  ignore.sa_handler = SIG_IGN;
  term.sa_handler = passTerm;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGTERM, &term, &oldTerm);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  int status = 0;
  pid_t waited;
  // passTerm is installed without SA_RESTART, so a SIGTERM can interrupt the wait with EINTR while
  // the child still has to be reaped.
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sChild = 0;

  if (waited == pid && WIFEXITED(status)) {
    end.exited = true;
    end.exitCode = WEXITSTATUS(status);
  } else if (waited == pid && WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

std::string describeEnd(const PipelineEnd& end) {
  char text[96];
  if (end.pid < 0) {
    snprintf(text, sizeof text, "could not be started");
  } else if (end.exited) {
    snprintf(text, sizeof text, "exited with code %d", end.exitCode);
  } else if (end.signal != 0) {
    snprintf(text, sizeof text, "ended by signal %d (%s)", end.signal, strsignal(end.signal));
  } else {
    snprintf(text, sizeof text, "ended, how is not known");
  }
  return text;
}

void endLike(const PipelineEnd& end) {
  fflush(stdout);
  fflush(stderr);
  if (end.pid < 0) exit(kCannotStartExitCode);
  if (end.exited) exit(end.exitCode);
  if (end.signal != 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A handler, an ignored signal or a blocked one would keep raise from ending this process.
    signal(end.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, end.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(end.signal);
    // Reached if raise returns; SIGTERM, 15, would give 128 + 15 = 143.
    _exit(kSignalExitBase + end.signal);
  }
  exit(kCannotStartExitCode);
}

}  // namespace JogSim
