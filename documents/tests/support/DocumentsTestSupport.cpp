/*
 * Runs test code under failing system calls and tight limits, and handles the files and documents
 * around it. RunInChild forks, and the child installs the seccomp filter that RefuseCalls builds
 * from AddRule's instruction groups before it runs the body, so the refusals do not reach the test
 * process. FileSizeLimit changes the calling process itself and undoes that on destruction. The
 * rest reads, writes and lists files, or sends one blob through a given writer.
 */
#include "documents/tests/support/DocumentsTestSupport.h"

#include "documents/SAXBlob.h"
#include "documents/SAXWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "documents/TextConversion.h"

namespace VyrSAX::testing {

std::wstring TempDir::WideFile(const std::string& name) const {
  return Utf8ToWString(File(name));
}

namespace {

// The second number in statm is the resident set in pages; a failed read leaves it zero.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// One rule of the filter: the call numbered `call` gets the filter's answer
// `action` (an error it fails with, or the process killed), or, with a
// flag, only when the low word of its argument `argument` holds it.
void AddRule(std::vector<sock_filter>& program, int call, uint32_t action, int argument = -1, uint32_t flag = 0) {
  const auto code = [](int value) { return static_cast<uint32_t>(value); };
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, code(offsetof(seccomp_data, nr))));
  // A plain rule passes over one instruction, its return; a rule with an argument passes over
  // three: the load, the flag test and the return. Either way the next rule starts, and it loads
  // the call number anew because the accumulator may hold an argument by then.
  const uint8_t ruleLeft = argument < 0 ? 1 : 3;  // instructions to pass over for another call
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, code(call), 0, ruleLeft));
  if (argument >= 0) {
    // Little-endian: the low word of an argument comes first.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                               code(static_cast<int>(offsetof(seccomp_data, args)) + 8 * argument)));
    // JSET matches when any bit of the flag is set, so a flag of one bit is what makes this test
    // exact.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
}

uint32_t FailWith(int error) { return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA); }

// False when the kernel takes no such filter (or this machine is not one
// whose calls the rules know).
bool RefuseCalls(const SystemRefusals& refusals) {
#if defined(__x86_64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::vector<sock_filter> program;
  // Calls of another architecture's numbering run.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(seccomp_data, arch))));
  // A match jumps over the next return and on to the rules; the same call number means another
  // call on another architecture.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (refusals.NamelessFiles) {
    // O_TMPFILE holds O_DIRECTORY, which every folder opened for reading has.
    constexpr uint32_t kNameless = O_TMPFILE & ~O_DIRECTORY;
    // The flags are argument 2 of openat, after the folder descriptor and the path, but argument 1
    // of open.
    AddRule(program, __NR_openat, FailWith(EOPNOTSUPP), 2, kNameless);
#ifdef __NR_open
    AddRule(program, __NR_open, FailWith(EOPNOTSUPP), 1, kNameless);
#endif
  }
  if (refusals.Fsync) AddRule(program, __NR_fsync, FailWith(EIO));
  if (refusals.Fdatasync) AddRule(program, __NR_fdatasync, FailWith(EIO));
  if (refusals.KillAtUnlink) {
    AddRule(program, __NR_unlinkat, SECCOMP_RET_KILL_PROCESS);
#ifdef __NR_unlink
    AddRule(program, __NR_unlink, SECCOMP_RET_KILL_PROCESS);
#endif
  }
  // A rule that does not match falls through to the next, so a call no rule names ends here and
  // runs.
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // A child the filter kills leaves no core.
  if (refusals.KillAtUnlink) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // An unprivileged process may install a filter only after it has given up gaining privileges, so
  // this comes first.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

}  // namespace

ChildRun RunInChild(const std::function<int()>& body, const SystemRefusals& refusals) {
  // Taken before the fork, so that pages the child inherits do not count as its growth.
  const long before = ResidentBytes();
  const bool refusing = refusals.NamelessFiles || refusals.Fsync || refusals.Fdatasync || refusals.KillAtUnlink;
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test process. Only the low
  // eight bits of the body's result reach the parent.
  if (pid == 0) _exit(refusing && !RefuseCalls(refusals) ? kRefusalsNotTaken : body());
  int status = 0;
  rusage usage{};
  ChildRun run;
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return run;
  run.status = WEXITSTATUS(status);
  // Linux gives ru_maxrss in KiB: a peak of 5000 with 4096000 bytes before is a growth of 1024000.
  run.growth = usage.ru_maxrss * 1024 - before;
  return run;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  m_PreviousSoft = limit.rlim_cur;
  // Ignored before the limit drops, since the signal's default action ends the process. The
  // destructor goes the other way round, limit first and handler last.
  m_Handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves; with the hard limit left alone, the destructor may raise the soft
  // one again.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = m_PreviousSoft;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, m_Handler);
}

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool MemoryXMLWriter::WriteBytes(const void* bytes, size_t count) {
  if (FailWrites) return false;
  Bytes.append(static_cast<const char*>(bytes), count);
  return true;
}

bool WriteOneBlobDocument(ISAXWriter& writer, const std::string& bytes) {
  SAXElementScope scope(&writer, L"Document");
  ISAXBlobWrite* blob = writer.CreateBlob("payload");
  if (blob == nullptr) return false;
  blob->GetStream()->Write(bytes.data(), static_cast<int>(bytes.size()));
  return writer.WriteBlobElement(L"Blob", blob);
}

}  // namespace VyrSAX::testing
