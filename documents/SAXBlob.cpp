/*
 * Moves bytes and packed flags between callers and either a blob storage or a stdio file. Both
 * kinds of stream share the bit helpers and pass them a callback that moves one 4-byte
 * little-endian word. Flags form runs: BeginBits, then the WriteBool or ReadBool calls, then
 * EndBits. A reader must use the same runs as the writer, because each run starts on a fresh word.
 * MSAXBlobWrite wraps a storage in such a stream and takes over its name, start and size on Close.
 */
#include "documents/SAXBlob.h"

#include <bitset>
#include <cerrno>

#include "documents/SAXErrors.h"
#include "documents/ValueText.h"
#include "documents/detail/NativePath.h"

namespace VyrSAX {
namespace {

void LittleEndian(uint32_t word, unsigned char bytes[4]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

// The bit-packing rules shared by every stream; `put` and `get` move 4 bytes.
template <class Put>
void WriteBit(detail::BitState& bits, bool value, Put&& put) {
  // Flags fill the word from the lowest bit: true, false, true gives 5, stored as the bytes 5, 0,
  // 0, 0.
  std::bitset<32> word(bits.Word);
  word.set(bits.Index, value);  // std::out_of_range outside a run
  bits.Word = static_cast<uint32_t>(word.to_ulong());
  // A full word goes out at once, so a run of 40 flags writes 4 bytes here and 4 more when it
  // ends.
  if (++bits.Index == 32) {
    bits.Index = 0;
    unsigned char bytes[4];
    LittleEndian(bits.Word, bytes);
    put(bytes);
    bits.Word = 0;
  }
}

template <class Put>
void EndWriteBits(detail::BitState& bits, Put&& put) {
  // Index 0 means no flag is waiting: after exactly 32 flags the word has already been written,
  // and another would shift everything the reader takes next.
  if (bits.Index != 0 && bits.Index != 32) {
    unsigned char bytes[4];
    LittleEndian(bits.Word, bytes);
    put(bytes);
  }
  bits = detail::BitState{};
}

template <class Get>
bool ReadBit(detail::BitState& bits, Get&& get) {
  // The next word is fetched only when a flag is asked for, so a run of exactly 32 flags does not
  // consume the 4 bytes after it.
  if (bits.Pending) {
    // Zeroed first, so bytes that the callback does not deliver read as false flags.
    unsigned char bytes[4] = {0, 0, 0, 0};
    get(bytes);
    bits.Word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    bits.Pending = false;
  }
  const bool value = std::bitset<32>(bits.Word).test(bits.Index);  // std::out_of_range outside a run
  if (++bits.Index == 32) {
    bits.Pending = true;
    bits.Word = 0;
    bits.Index = 0;
  }
  return value;
}

void EndReadBits(detail::BitState& bits) {
  // Drops the unused rest of the word: after 3 flags the other 29 bits are the writer's padding.
  // Index 32 makes a read without BeginBits throw.
  bits.Index = 32;
  bits.Pending = true;
  bits.Word = 0;
}

detail::BitState InputStart() {
  detail::BitState bits;
  // The readers' BeginBits resets Index alone and relies on Pending being set here or by
  // EndReadBits; otherwise the first flag would come from a stale word.
  bits.Pending = true;
  return bits;
}

// A 32-bit number as stored, signed or not.
bool As32Bits(int64_t value, uint32_t& bits) {
  // Accepts both spellings of the same bits: -1 and 4294967295 both give 0xFFFFFFFF, while
  // 4294967296 is refused.
  if (value < INT32_MIN || value > int64_t{UINT32_MAX}) return false;
  bits = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool ParseBlobReference(const std::wstring& text, uint32_t& offset, uint32_t& size, std::wstring& name) {
  MStreamTextIn in(text);
  int64_t storedOffset = 0;
  int64_t storedSize = 0;
  in >> storedOffset >> storedSize >> name;
  // On false the outputs may already be changed, for example the offset when only the size is out
  // of range.
  return !in.fail() && As32Bits(storedOffset, offset) && As32Bits(storedSize, size);
}

int MSAXStreamBinaryOutImp::Write(const void* bytes, int count) {
  return m_Storage->Write(bytes, count);
}

void MSAXStreamBinaryOutImp::BeginBits() {
  m_Bits.Index = 0;
  m_Bits.Pending = false;
}

void MSAXStreamBinaryOutImp::EndBits() {
  EndWriteBits(m_Bits, [this](const unsigned char* b) { m_Storage->Write(b, 4); });
}

void MSAXStreamBinaryOutImp::WriteBool(bool value) {
  WriteBit(m_Bits, value, [this](const unsigned char* b) { m_Storage->Write(b, 4); });
}

MSAXStreamBinaryInImp::MSAXStreamBinaryInImp(ISAXBlobInfoReadImp* storage)
    : m_Storage(storage), m_Bits(InputStart()) {}

int MSAXStreamBinaryInImp::Read(void* buffer, int count) { return m_Storage->Read(buffer, count); }
void MSAXStreamBinaryInImp::BeginBits() { m_Bits.Index = 0; }
void MSAXStreamBinaryInImp::EndBits() { EndReadBits(m_Bits); }

bool MSAXStreamBinaryInImp::ReadBool() {
  return ReadBit(m_Bits, [this](unsigned char* b) { m_Storage->Read(b, 4); });
}

int MSAXStreamBinaryInImp::GetSize() { return static_cast<int>(m_Storage->GetSize()); }
int MSAXStreamBinaryInImp::GetPosition() { return static_cast<int>(m_Storage->GetPosition()); }

MFileStreamBinaryOut::MFileStreamBinaryOut(const std::wstring& path) {
  const std::filesystem::path native = detail::ToNativePath(path);
  // A failed open raises nothing here; Write then returns 0.
  if (!native.empty()) m_File = fopen(native.c_str(), "wb");
}

MFileStreamBinaryOut::~MFileStreamBinaryOut() { Close(); }

int MFileStreamBinaryOut::Write(const void* bytes, int count) {
  if (m_File == nullptr || count <= 0) return 0;
  // Cleared so that NoteFailure cannot pick up an error left by an earlier call.
  errno = 0;
  const size_t written = fwrite(bytes, 1, static_cast<size_t>(count), m_File);
  if (written != static_cast<size_t>(count)) NoteFailure();
  return static_cast<int>(written);
}

void MFileStreamBinaryOut::NoteFailure() {
  m_Failed = true;
  // Keeps the first nonzero system error; later failures do not replace it.
  if (m_SystemError == 0) m_SystemError = errno;
}

void MFileStreamBinaryOut::BeginBits() {
  m_Bits.Index = 0;
  m_Bits.Pending = false;
}

void MFileStreamBinaryOut::EndBits() {
  EndWriteBits(m_Bits, [this](const unsigned char* b) { Write(b, 4); });
}

void MFileStreamBinaryOut::WriteBool(bool value) {
  WriteBit(m_Bits, value, [this](const unsigned char* b) { Write(b, 4); });
}

bool MFileStreamBinaryOut::Close() {
  // A repeated Close, such as the destructor's after an explicit one, touches no file and answers
  // from the saved state.
  if (m_File == nullptr) return m_SavedSize >= 0 && !m_Failed;
  // The position has to be taken before fclose, since GetSize answers from it afterwards.
  m_SavedSize = static_cast<int32_t>(ftell(m_File));
  errno = 0;
  // Buffered bytes may reach the disk only now, so a full disk can show up here although each
  // Write succeeded.
  if (fclose(m_File) != 0) NoteFailure();
  m_File = nullptr;
  return !m_Failed;
}

int32_t MFileStreamBinaryOut::GetSize() const {
  return m_File != nullptr ? static_cast<int32_t>(ftell(m_File)) : m_SavedSize;
}

MFileStreamBinaryIn::MFileStreamBinaryIn(const std::wstring& path) {
  const std::filesystem::path native = detail::ToNativePath(path);
  if (!native.empty()) m_File = fopen(native.c_str(), "rb");
  // Unlike the output stream, a failed open throws, so the other methods can use m_File without a
  // null check.
  if (m_File == nullptr) throw VyrSDK::FileIO::MSAXError::MFileOpenRead(path);
  // The size is the position at the end of the file; the stream then goes back to the start for
  // the first Read.
  fseek(m_File, 0, SEEK_END);
  m_Size = static_cast<int32_t>(ftell(m_File));
  fseek(m_File, 0, SEEK_SET);
  m_Bits = InputStart();
}

MFileStreamBinaryIn::~MFileStreamBinaryIn() {
  if (m_File != nullptr) fclose(m_File);
}

int MFileStreamBinaryIn::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  // Near the end of the file the result is smaller than count, and 0 once nothing is left.
  return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), m_File));
}

void MFileStreamBinaryIn::BeginBits() { m_Bits.Index = 0; }
void MFileStreamBinaryIn::EndBits() { EndReadBits(m_Bits); }

bool MFileStreamBinaryIn::ReadBool() {
  return ReadBit(m_Bits, [this](unsigned char* b) { Read(b, 4); });
}

int MFileStreamBinaryIn::GetPosition() { return static_cast<int>(ftell(m_File)); }

MSAXBlobWrite::MSAXBlobWrite(ISAXBlobInfoWriteImp* storage)
    : m_Stream(std::make_unique<MSAXStreamBinaryOutImp>(storage)), m_Storage(storage) {}

bool MSAXBlobWrite::Close() {
  // Copies the extent into the members, then gives up the stream, so nothing more can be written
  // through it.
  FetchExtent();
  m_Stream.reset();
  return true;
}

void MSAXBlobWrite::FetchExtent() {
  m_Name = m_Storage->GetName();
  m_Offset = m_Storage->GetStart();
  m_Size = m_Storage->GetSize();
}

}  // namespace VyrSAX
