/*
 * Writes and reads documents as XML text with blobs embedded as base64, using side files as the
 * buffer between blob streams and text. On saving, CreateBlob hands out a writer over a side file,
 * and WriteBlobElement later encodes that file into the document and drops it. On loading, the
 * expat handlers catch the base64 element before the base class sees it and decode its text into a
 * single side file, which OpenBlob offers while the owning element is current. Each further blob
 * overwrites that file, so a blob has to be read before the next one is parsed.
 */
#include "documents/XMLContainer.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "documents/SAXErrors.h"
#include "documents/ValueText.h"
#include "documents/ZipContainer.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/TemporaryFolder.h"

namespace VyrSAX {
namespace {

const char kBase64Element[] = "VyrBase64Data";
const wchar_t kBase64ElementWide[] = L"VyrBase64Data";
// A character's position is its 6-bit value; Base64Value is the inverse and must stay in step.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kEncodeChunk = 4096;

// The text writer over a caller's stream; the stream is never closed here.
class StreamXMLWriter : public MXMLWriterBase {
 public:
  // Keeps only a reference, so the stream must outlive this writer.
  StreamXMLWriter(int textEncoding, std::ostream& stream)
      : MXMLWriterBase(textEncoding), m_Stream(stream) {}
  bool WriteBytes(const void* bytes, size_t count) override {
    m_Stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return m_Stream.good();
  }

 protected:
  bool FlushBytes() override {
    m_Stream.flush();
    return m_Stream.good();
  }

 private:
  std::ostream& m_Stream;
};

// The error code overload keeps a failed removal from throwing, which matters because destructors
// call this.
void RemoveFile(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::remove(detail::ToNativePath(path), ec);
}

// Encodes one to three bytes as four characters, with missing bytes counted as zero bits and shown
// as "=". The two bytes 4D 61 give the values 19, 22 and 4, hence "TWE=".
std::wstring Base64Group(const unsigned char* bytes, size_t count) {
  const uint32_t b0 = bytes[0];
  const uint32_t b1 = count > 1 ? bytes[1] : 0;
  const uint32_t b2 = count > 2 ? bytes[2] : 0;
  std::wstring out;
  out += static_cast<wchar_t>(kAlphabet[b0 >> 2]);
  out += static_cast<wchar_t>(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
  out += count > 1 ? static_cast<wchar_t>(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]) : L'=';
  out += count > 2 ? static_cast<wchar_t>(kAlphabet[b2 & 63]) : L'=';
  return out;
}

// Gives -1 for characters outside the alphabet, "=" included, so callers must test for padding
// themselves.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

MXMLBlobWrite::MXMLBlobWrite(const std::wstring& sidePath, std::string name)
    : m_SidePath(sidePath),
      m_Name(std::move(name)),
      m_Stream(std::make_unique<MFileStreamBinaryOut>(sidePath)) {}

MXMLBlobWrite::~MXMLBlobWrite() {
  // Closed before removal, since some systems refuse to delete an open file.
  m_Stream->Close();
  RemoveFile(m_SidePath);
}

bool MXMLBlobWrite::Close() { return m_Stream->Close(); }

MSAXWriterXMLImp::~MSAXWriterXMLImp() { CleanupBlobs(); }

void MSAXWriterXMLImp::CleanupBlobs() {
  // Each blob writer removes its own side file.
  m_Blobs.clear();
}

bool MSAXWriterXMLImp::Open(const std::wstring& path) {
  // Finishes any earlier document first; if that throws, the new one is not started.
  Close();
  auto writer = std::make_unique<MXMLWriter>(m_TextEncoding);
  writer->SetBlobDataElement(kBase64ElementWide);
  // A second, non-owning pointer with the file writer's own type, needed later for SystemError. It
  // must be cleared whenever m_TextWriter is reset.
  MXMLWriter* file = writer.get();
  m_TextWriter = std::move(writer);
  m_FileWriter = file;
  m_Path = path;
  return file->Open(path);
}

void MSAXWriterXMLImp::ThrowIfTextWriteFailed() const {
  if (m_FileWriter != nullptr && m_FileWriter->SystemError() != 0) {
    throw VyrSDK::FileIO::MSAXError::MFileWrite(m_Path, m_FileWriter->SystemError());
  }
}

bool MSAXWriterXMLImp::OpenStream(std::ostream& stream) {
  Close();
  m_TextWriter = std::make_unique<StreamXMLWriter>(m_TextEncoding, stream);
  // With no file writer, ThrowIfTextWriteFailed does nothing, so a failing stream shows only as a
  // false result.
  m_FileWriter = nullptr;
  m_TextWriter->SetBlobDataElement(kBase64ElementWide);
  return m_TextWriter->StartDocument();
}

// Discards blobs that were created but never written as elements, then flushes the text. Returns
// true when nothing is open, so repeated calls are harmless.
bool MSAXWriterXMLImp::Close() {
  CleanupBlobs();
  if (m_TextWriter == nullptr) return true;
  bool ok = false;
  try {
    ok = m_TextWriter->Flush();
    ThrowIfTextWriteFailed();
  } catch (...) {
    // The writer is dropped before rethrowing, so a later Close or Open does not meet the same
    // error again.
    m_TextWriter.reset();
    m_FileWriter = nullptr;
    throw;
  }
  m_TextWriter.reset();
  m_FileWriter = nullptr;
  return ok;
}

std::shared_ptr<ISAXEncryptor> MSAXWriterXMLImp::GetEncryptor() {
  throw std::logic_error("Not implemented yet");
}

void MSAXWriterXMLImp::SetEncryptor(std::shared_ptr<ISAXEncryptor>) {
  throw std::logic_error("Not implemented yet");
}

// The returned pointer is borrowed: m_Blobs owns the writer until WriteBlobElement takes it out or
// Close clears the map.
ISAXBlobWrite* MSAXWriterXMLImp::CreateBlob(const std::string& name) {
  const auto held = m_Blobs.find(name);
  if (held != m_Blobs.end()) return held->second.get();
  auto blob = std::make_unique<MXMLBlobWrite>(detail::MakeSaveTemporaryPath(), name);
  ISAXBlobWrite* result = blob.get();
  m_Blobs.emplace(name, std::move(blob));
  return result;
}

ISAXBlobWrite* MSAXWriterXMLImp::CreateBlob() {
  std::string name;
  do {
    // The counter advances even when the name is taken: if "blob_0.bin" was created by name, the
    // loop goes on to "blob_1.bin".
    name = "blob_" + std::to_string(m_AutomaticNames++) + ".bin";
  } while (m_Blobs.count(name) != 0);
  return CreateBlob(name);
}

bool MSAXWriterXMLImp::WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) {
  auto* xmlBlob = dynamic_cast<MXMLBlobWrite*>(blob);
  if (xmlBlob == nullptr) {  // another container's blob: taken over and dropped
    delete blob;
    blob = nullptr;
    return false;
  }
  // Takes the blob out of the map for the rest of this call. Its side file is thus removed on
  // return or on an exception, but not before it has been encoded.
  std::unique_ptr<ISAXBlobWrite> owned;
  const auto held = m_Blobs.find(xmlBlob->GetName());
  if (held != m_Blobs.end() && held->second.get() == xmlBlob) {
    owned = std::move(held->second);
    m_Blobs.erase(held);
  }
  blob = nullptr;
  // A blob this writer does not hold (any more) is not ours to write or delete twice.
  if (owned == nullptr) return false;
  // Must come before EncodeSideFile, which opens the file anew and would miss bytes still buffered
  // in the stream.
  bool ok = xmlBlob->Close();
  if (xmlBlob->SystemError() != 0) {
    throw VyrSDK::FileIO::MSAXError::MFileWrite(xmlBlob->SidePath(), xmlBlob->SystemError());
  }
  // The call stands left of && in each step, so it runs even after a failure and the start and end
  // tags stay balanced.
  ok = StartElement(name) && ok;
  ok = StartElement(kBase64ElementWide) && ok;
  ok = EncodeSideFile(xmlBlob->SidePath()) && ok;
  ok = EndElement(kBase64ElementWide) && ok;
  ok = EndElement(name) && ok;
  ThrowIfTextWriteFailed();
  return ok;
}

bool MSAXWriterXMLImp::EncodeSideFile(const std::wstring& sidePath) {
  const std::filesystem::path native = detail::ToNativePath(sidePath);
  FILE* file = native.empty() ? nullptr : fopen(native.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> chunk(kEncodeChunk);
  // Holds bytes that do not yet fill a group of three. A full chunk of 4096 bytes makes 1365
  // groups and leaves one byte for the next chunk; padding it there would put "=" in the middle,
  // where DecodeBase64 stops.
  unsigned char carry[3];
  size_t carried = 0;
  bool ok = true;
  for (size_t n; (n = fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
    std::wstring text;
    for (size_t i = 0; i < n; ++i) {
      carry[carried++] = chunk[i];
      if (carried == 3) {
        text += Base64Group(carry, 3);
        carried = 0;
      }
    }
    ok = WriteValueText(text, false) && ok;
  }
  if (carried > 0) ok = WriteValueText(Base64Group(carry, carried), false) && ok;
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  ok = !ferror(file) && ok;
  fclose(file);
  return ok;
}

MSAXReaderXMLImp::MSAXReaderXMLImp(ISAXReader* owner, SAXObjectRegistry* registry)
    : MSAXReaderImpBase(owner, registry) {
  m_PlaceholdersForSkippedIds = false;
  m_CountStarts = true;
}

MSAXReaderXMLImp::~MSAXReaderXMLImp() {
  // The reader holds the side file open, so it goes before the file is removed.
  m_BlobReader.reset();
  if (m_Base64Output != nullptr) fclose(m_Base64Output);
  if (!m_SidePath.empty()) RemoveFile(m_SidePath);
}

void MSAXReaderXMLImp::ResetParser() {
  MSAXReaderImpBase::ResetParser();
  // Installed after the base class reset so that these handlers are the ones in force. m_SidePath
  // is kept, so later documents reuse the same side file.
  InstallElementHandlers(&MSAXReaderXMLImp::Base64AwareStart, &MSAXReaderXMLImp::Base64AwareEnd);
  if (m_Base64Output != nullptr) fclose(m_Base64Output);
  m_Base64Output = nullptr;
  m_BlobOwner = 0;
}

void MSAXReaderXMLImp::Base64AwareStart(void* userData, const XML_Char* name,
                                        const XML_Char** attributes) {
  if (std::strcmp(name, kBase64Element) != 0) {
    MXMLExpat::StartTag(userData, name, attributes);
    return;
  }
  // A void pointer may only be cast back to the type it came from, hence the step through
  // MXMLExpat before the derived class.
  auto* self = static_cast<MSAXReaderXMLImp*>(static_cast<MXMLExpat*>(userData));
  // The side file, and with it the process's working folder, is named at
  // the document's first blob: a document without one reads whatever the
  // working folder's state (a holder count the disk refused). A folder
  // that cannot be made fails the read as the write it is, naming the
  // folder and the system's reason.
  if (self->m_SidePath.empty()) Guarded(userData, [self] { self->m_SidePath = detail::MakeSaveTemporaryPath(); });
  // No path was made, so decoding does not start.
  if (self->m_SidePath.empty()) return;
  self->BeginBase64();
}

void MSAXReaderXMLImp::Base64AwareEnd(void* userData, const XML_Char* name) {
  if (std::strcmp(name, kBase64Element) != 0) {
    MXMLExpat::EndTag(userData, name);
    return;
  }
  static_cast<MSAXReaderXMLImp*>(static_cast<MXMLExpat*>(userData))->EndBase64();
}

void MSAXReaderXMLImp::Base64Characters(void* userData, const XML_Char* text, int length) {
  static_cast<MSAXReaderXMLImp*>(static_cast<MXMLExpat*>(userData))->DecodeBase64(text, length);
}

// Redirects character data from the element's text to the decoder and empties the side file. The
// old reader is released first because it reads the same file. If the file cannot be opened,
// m_Base64Output stays null and the decoded bytes are dropped.
void MSAXReaderXMLImp::BeginBase64() noexcept {
  XML_SetCharacterDataHandler(m_Parser, &MSAXReaderXMLImp::Base64Characters);
  if (m_Base64Output != nullptr) fclose(m_Base64Output);
  m_BlobReader.reset();
  const std::filesystem::path native = detail::ToNativePath(m_SidePath);
  m_Base64Output = fopen(native.c_str(), "wb");
  m_GroupCount = 0;
  m_Base64Stopped = false;
  // The element this blob belongs to is the one still waiting for delivery.
  m_BlobOwner = GetElementNumber(0);
}

void MSAXReaderXMLImp::EndBase64() noexcept {
  // Closing flushes the decoded bytes, so that OpenBlob can read them all.
  if (m_Base64Output != nullptr) fclose(m_Base64Output);
  m_Base64Output = nullptr;
  XML_SetCharacterDataHandler(m_Parser, &MXMLExpat::CharacterData);
}

// Expat may split one text over several calls, so m_Group and m_GroupCount carry an unfinished
// group from call to call. "TWE=" has the values 19, 22, 4 and padding: the first byte is 76 + 1 =
// 77, the second 96 + 1 = 97, and the "=" then stops decoding.
void MSAXReaderXMLImp::DecodeBase64(const XML_Char* text, int length) noexcept {
  for (int i = 0; i < length && !m_Base64Stopped; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Skips line breaks and other characters outside the alphabet without disturbing the group.
    if (Base64Value(c) < 0 && c != '=') continue;
    m_Group[m_GroupCount++] = c;
    if (m_GroupCount < 4) continue;
    m_GroupCount = 0;
    // Padding has the value -1, which is raised to 0 before the shifts.
    const auto v = [this](int k) { return static_cast<uint32_t>(std::max(Base64Value(m_Group[k]), 0)); };
    unsigned char bytes[3];
    size_t count = 0;
    bytes[count++] = static_cast<unsigned char>((v(0) << 2) | (v(1) >> 4));
    if (m_Group[2] == '=') {
      m_Base64Stopped = true;
    } else {
      bytes[count++] = static_cast<unsigned char>(((v(1) & 15) << 4) | (v(2) >> 2));
      if (m_Group[3] == '=') {
        m_Base64Stopped = true;
      } else {
        bytes[count++] = static_cast<unsigned char>(((v(2) & 3) << 6) | v(3));
      }
    }
    if (m_Base64Output != nullptr) fwrite(bytes, 1, count, m_Base64Output);
  }
}

void MSAXReaderXMLImp::ParseWhole(std::istream& input, ISAXPersistBase* root) {
  PrepareParse(root);
  m_BlobReader.reset();
  ParseDocument(input);
  // Runs only once the whole text is parsed; an exception from ParseDocument skips it.
  m_Registry->ResolveReferences(*m_Owner);
}

void MSAXReaderXMLImp::Read(const std::wstring& path, ISAXPersistBase* root) {
  std::ifstream file(detail::ToNativePath(path), std::ios::binary);
  if (!file.is_open()) {
    // Even without a file the parse is prepared and references are resolved, and no error is
    // raised here.
    PrepareParse(root);
    m_Registry->ResolveReferences(*m_Owner);
    return;
  }
  ParseWhole(file, root);
}

void MSAXReaderXMLImp::ReadStream(std::istream& stream, ISAXPersistBase* root) {
  ParseWhole(stream, root);
}

void MSAXReaderXMLImp::ReadBuffer(const std::vector<uint8_t>&, ISAXPersistBase*) {
  throw std::logic_error("Not implemented");
}

// The reader stays owned here, and the next OpenBlob, blob element or parse invalidates the
// pointer.
bool MSAXReaderXMLImp::OpenBlob(ISAXBlobRead*& blob) {
  m_BlobReader.reset();
  blob = nullptr;
  // Only a blob decoded inside the current element is its blob.
  if (m_BlobOwner == 0 || m_BlobOwner != GetElementNumber(0)) return false;
  m_BlobReader = std::make_unique<MXMLBlobRead>(m_SidePath);
  blob = m_BlobReader.get();
  return true;
}

bool MSAXReaderXMLImp::GetLevelName(std::wstring& name) { return LevelName(0, name); }

std::shared_ptr<ISAXDecryptor> MSAXReaderXMLImp::GetDecryptor() {
  throw std::logic_error("Not implemented yet");
}

void MSAXReaderXMLImp::SetDecryptor(std::shared_ptr<ISAXDecryptor>) {
  throw std::logic_error("Not implemented yet");
}

}  // namespace VyrSAX
