#include "documents/detail/ByteSpool.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "documents/SAXErrors.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/RandomBytes.h"

namespace VyrSAX::detail {
namespace {

constexpr size_t kPiece = size_t{1} << 20;
// The name a spool file has for a moment where the folder's file system
// takes no nameless files: ".spool.", mkostemps' six random letters, "~vxs".
constexpr std::string_view kNamedPrefix = ".spool.";
constexpr std::string_view kNamedSuffix = "~vxs";
constexpr size_t kRandomLetters = 6;

namespace E = VyrSDK::FileIO::MSAXError;

// Whether `name` is one a spool file is given for a moment: the prefix,
// mkostemps' six letters and the suffix.
bool IsNamedSpool(std::string_view name) {
  if (name.size() != kNamedPrefix.size() + kRandomLetters + kNamedSuffix.size()) return false;
  if (!name.starts_with(kNamedPrefix) || !name.ends_with(kNamedSuffix)) return false;
  const std::string_view letters = name.substr(kNamedPrefix.size(), kRandomLetters);
  return std::all_of(letters.begin(), letters.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Whether `name` in the folder open as `folder` (AT_FDCWD: the working
// folder) still leads to the open file `file`.
bool NameLeadsTo(int folder, const char* name, int file) {
  struct stat held {}, found {};
  return ::fstat(file, &held) == 0 && ::fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == found.st_dev && held.st_ino == found.st_ino;
}

// A file in `folder` that no name leads to (O_TMPFILE). Where the file
// system has no such files, a new file of the folder, private to the user,
// whose name goes as soon as it is made: the spool takes the disk the
// document takes whatever the temporary folder is, and no name stays. -1
// with errno set when none can be made.
//
// The named file is locked (flock) before its name goes, so that a sweep
// of another save (RemoveLeftSpools) takes it for a file still in use; a
// sweep that came first, between the file's making and its lock, has only
// taken away the name that goes anyway.
int OpenNamelessFile(const std::wstring& folder) {
  const std::filesystem::path native = ToNativePath(folder);
  if (native.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int file = ::open(native.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return file;
  std::string named =
      (native / (std::string(kNamedPrefix) + std::string(kRandomLetters, 'X') + std::string(kNamedSuffix))).string();
  const int created = ::mkostemps(named.data(), static_cast<int>(kNamedSuffix.size()), O_CLOEXEC);
  if (created < 0) return -1;
  // A file system that takes no locks keeps every such file from every sweep alike.
  while (::flock(created, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (NameLeadsTo(AT_FDCWD, named.c_str(), created) && ::unlink(named.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    ::close(created);
    errno = error;
    return -1;
  }
  return created;
}

// Whether any process holds a record lock (fcntl or lockf, of a process or
// of an open file) on any byte of the open file `file`, asked without
// taking one: taking and dropping a process's record lock would drop that
// process's own locks of the file. True when it cannot be told.
bool RecordLocked(int file) {
  struct flock asked {};
  asked.l_type = F_WRLCK;
  asked.l_whence = SEEK_SET;
  asked.l_start = 0;
  asked.l_len = 0;  // to the end of any size
  if (::fcntl(file, F_OFD_GETLK, &asked) != 0) return true;
  return asked.l_type != F_UNLCK;
}

}  // namespace

void RemoveLeftSpools(const std::wstring& folder) {
  const std::filesystem::path native = ToNativePath(folder);
  if (native.empty()) return;
  const int folderFile = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFile < 0) return;
  DIR* listing = ::fdopendir(folderFile);
  if (listing == nullptr) {
    ::close(folderFile);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsNamedSpool(entry->d_name)) continue;
    // Never through a link, and never waiting on a pipe.
    const int file = ::openat(folderFile, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) continue;
    // What a spool leaves before its name goes: an empty regular file of
    // this user with no other name; and no save holds its lock, nor any
    // process a lock of another kind (a file in use). Its rights tell
    // nothing: a file system that keeps none (FAT, SMB) gives every file
    // the same.
    struct stat info {};
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        info.st_size == 0 && info.st_nlink == 1 && !RecordLocked(file) &&
        ::flock(file, LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(folderFile, entry->d_name, file)) {
      ::unlinkat(folderFile, entry->d_name, 0);
    }
    ::close(file);
  }
  ::closedir(listing);
}

// The file's bytes are these bytes encrypted at their offset.
struct ByteSpool::Cipher {
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption Stream;

  // False when no random key can be drawn.
  bool Start() {
    uint8_t key[32];
    uint8_t iv[CryptoPP::AES::BLOCKSIZE];
    if (!VyrSDK::FileIO::detail::FillRandomBytes(key, sizeof key) ||
        !VyrSDK::FileIO::detail::FillRandomBytes(iv, sizeof iv)) {
      return false;
    }
    Stream.SetKeyWithIV(key, sizeof key, iv, sizeof iv);
    std::memset(key, 0, sizeof key);
    return true;
  }
  void Apply(uint64_t offset, uint8_t* out, const uint8_t* in, size_t count) {
    Stream.Seek(offset);
    Stream.ProcessData(out, in, count);
  }
};

ByteSpool::ByteSpool(uint64_t memoryLimit, std::wstring folder, std::wstring reportedPath)
    : m_MemoryLimit(memoryLimit), m_Folder(std::move(folder)), m_ReportedPath(std::move(reportedPath)) {}

ByteSpool::~ByteSpool() {
  if (m_File >= 0) ::close(m_File);
}

void ByteSpool::ThrowWriteError(int error) const { throw E::MFileWrite(m_ReportedPath, error != 0 ? error : EIO); }

void ByteSpool::Append(const void* bytes, size_t count) {
  if (count == 0) return;
  if (m_File < 0 && !m_Folder.empty() && m_Size + count > m_MemoryLimit) MoveToFile();
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (m_Pieces.empty() || m_LastUsed == kPiece) {
      if (m_File >= 0 && !m_Pieces.empty()) {
        FlushTail();
      } else {
        m_Pieces.emplace_back(new uint8_t[kPiece]);
        m_LastUsed = 0;
      }
    }
    const size_t n = std::min(count, kPiece - m_LastUsed);
    std::memcpy(m_Pieces.back().get() + m_LastUsed, from, n);
    m_LastUsed += n;
    m_Size += n;
    from += n;
    count -= n;
  }
}

void ByteSpool::MoveToFile() {
  auto cipher = std::make_unique<Cipher>();
  if (!cipher->Start()) ThrowWriteError(EIO);
  const int file = OpenNamelessFile(m_Folder);
  if (file < 0) ThrowWriteError(errno);
  m_File = file;
  m_Cipher = std::move(cipher);
  m_FileBytes = 0;
  for (size_t i = 0; i < m_Pieces.size(); ++i) {
    WriteToFile(m_Pieces[i].get(), i + 1 < m_Pieces.size() ? kPiece : m_LastUsed);
  }
  // One piece stays, the tail of bytes not written yet.
  m_Pieces.resize(std::min<size_t>(m_Pieces.size(), 1));
  m_LastUsed = 0;
}

void ByteSpool::FlushTail() {
  if (m_File < 0 || m_Pieces.empty() || m_LastUsed == 0) return;
  WriteToFile(m_Pieces.back().get(), m_LastUsed);
  m_LastUsed = 0;
}

void ByteSpool::WriteToFile(const uint8_t* bytes, size_t count) {
  m_Scratch.resize(kPiece);
  while (count > 0) {
    const size_t n = std::min(count, kPiece);
    m_Cipher->Apply(m_FileBytes, m_Scratch.data(), bytes, n);
    for (size_t done = 0; done < n;) {
      const ssize_t written = ::pwrite(m_File, m_Scratch.data() + done, n - done,
                                       static_cast<off_t>(m_FileBytes + done));
      if (written < 0 && errno == EINTR) continue;
      // A write cut short with no reason is a full disk.
      if (written <= 0) ThrowWriteError(written < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(written);
    }
    m_FileBytes += n;
    bytes += n;
    count -= n;
  }
}

void ByteSpool::ReadAt(uint64_t offset, void* out, size_t count) {
  auto* to = static_cast<uint8_t*>(out);
  if (m_File >= 0) {
    // The bytes not in the file yet are the tail's.
    while (count > 0 && offset < m_FileBytes) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_FileBytes - offset));
      for (size_t done = 0; done < n;) {
        const ssize_t got = ::pread(m_File, to + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw E::MFileOpenRead(m_ReportedPath);
        done += static_cast<size_t>(got);
      }
      m_Cipher->Apply(offset, to, to, n);
      offset += n;
      to += n;
      count -= n;
    }
    if (count > 0) std::memcpy(to, m_Pieces.back().get() + (offset - m_FileBytes), count);
    return;
  }
  while (count > 0) {
    const size_t within = static_cast<size_t>(offset % kPiece);
    const size_t n = std::min(count, kPiece - within);
    std::memcpy(to, m_Pieces[static_cast<size_t>(offset / kPiece)].get() + within, n);
    offset += n;
    to += n;
    count -= n;
  }
}

VyrSDK::FileIO::Encryption::PieceSource ByteSpool::Pieces(uint64_t offset, uint64_t length) {
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  return [this, offset, end = offset + length, buffer](const uint8_t*& piece) mutable -> size_t {
    if (offset >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(end - offset, kPiece));
    if (m_File < 0) {
      // Straight from memory: a piece never crosses the end of one of ours.
      const size_t within = static_cast<size_t>(offset % kPiece);
      const size_t inPiece = std::min(n, kPiece - within);
      piece = m_Pieces[static_cast<size_t>(offset / kPiece)].get() + within;
      offset += inPiece;
      return inPiece;
    }
    buffer->resize(n);
    ReadAt(offset, buffer->data(), n);
    piece = buffer->data();
    offset += n;
    return n;
  };
}

void ByteSpool::Clear() {
  m_Size = 0;
  m_LastUsed = 0;
  if (m_File >= 0) {
    m_Pieces.resize(std::min<size_t>(m_Pieces.size(), 1));
    if (::ftruncate(m_File, 0) != 0) ThrowWriteError(errno);
    m_FileBytes = 0;
    return;
  }
  m_Pieces.clear();
}

}  // namespace VyrSAX::detail
