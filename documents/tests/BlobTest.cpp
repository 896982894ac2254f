/*
 * Checks the byte streams that blobs travel through, from packed booleans in memory up to several
 * blobs sharing one zip entry. The memory test runs the binary stream classes over a storage kept
 * in a string, so exact bytes can be compared. The zip tests write through storage, blob and
 * stream, keep the offset and size that a closed blob reports, and hand such ranges to a source
 * that opens them again. The write order matters: begin the blob, write it, close it, and finish
 * the entry before the archive closes. Writes to a full device show that errors come out.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "documents/SAXBlob.h"
#include "documents/SAXErrors.h"
#include "documents/detail/ZipBlob.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestBytes;

// Byte storage in memory for the stream classes.
class MemoryStorage : public ISAXBlobInfoWriteImp, public ISAXBlobInfoReadImp {
 public:
  bool BeginBlob() override { return true; }
  // Accepts the seek without moving; the test rewinds by setting Position itself.
  bool Seek(uint32_t, uint32_t) override { return true; }
  bool AtEnd() override { return Position >= Bytes.size(); }
  uint32_t GetStart() override { return 0; }
  uint32_t GetSize() override { return static_cast<uint32_t>(Bytes.size()); }
  std::string GetName() override { return "memory"; }
  uint32_t GetPosition() override { return static_cast<uint32_t>(Position); }
  // Appends at the end whatever Position is, so a test can read from the start what it has just
  // written.
  int Write(const void* bytes, int count) override {
    Bytes.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
    return count;
  }
  int Read(void* buffer, int count) override {
    // Clamps the request to what is left: asking for 10 bytes with 4 left gives 4, and at the end
    // gives 0. The subtraction needs Position to stay within the size, which reads keep true.
    const size_t n = std::min(static_cast<size_t>(count), Bytes.size() - Position);
    Bytes.copy(static_cast<char*>(buffer), n, Position);
    Position += n;
    return static_cast<int>(n);
  }
  std::string Bytes;
  size_t Position = 0;
};

TEST(BlobStreams, BooleansPackIntoLittleEndianWordsBetweenBeginAndEndBits) {
  MemoryStorage storage;
  MSAXStreamBinaryOutImp out(&storage);
  EXPECT_THROW(out.WriteBool(true), std::out_of_range);
  out.BeginBits();
  out.EndBits();
  EXPECT_EQ(storage.Bytes.size(), 0u);  // an empty run writes nothing
  out.BeginBits();
  // The first word takes flags 0 to 31 from the lowest bit up: flag 0 gives 01, flag 9 gives 02 in
  // the second byte, flag 31 gives 80 in the fourth. Flag 32 opens a second word, so 33 flags take
  // 8 bytes.
  for (int i = 0; i < 33; ++i) out.WriteBool(i == 0 || i == 9 || i == 31 || i == 32);
  out.EndBits();
  out.Write("xy", 2);
  out.BeginBits();
  for (int i = 0; i < 3; ++i) out.WriteBool(i != 1);
  out.EndBits();
  out.Write("z", 1);
  // The length is explicit because the literal contains zero bytes: 8 for 33 flags, 2 for "xy", 4
  // for the flags 1, 0, 1 (value 5) and 1 for "z".
  ASSERT_EQ(storage.Bytes, std::string("\x01\x02\x00\x80\x01\x00\x00\x00xy\x05\x00\x00\x00z", 15));

  MSAXStreamBinaryInImp in(&storage);
  EXPECT_THROW(in.ReadBool(), std::out_of_range);
  // Rewinds in case the refused read moved the position. The EndBits without a BeginBits that
  // follows must consume nothing, or the flags below would come out shifted.
  storage.Position = 0;
  in.EndBits();
  in.BeginBits();
  for (int i = 0; i < 33; ++i) EXPECT_EQ(in.ReadBool(), i == 0 || i == 9 || i == 31 || i == 32) << i;
  in.EndBits();
  char two[2];
  ASSERT_EQ(in.Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "xy");
  in.BeginBits();
  EXPECT_TRUE(in.ReadBool());  // one bit of three; the rest of the word is skipped
  in.EndBits();
  char last = 0;
  ASSERT_EQ(in.Read(&last, 1), 1);
  EXPECT_EQ(last, 'z');
}

TEST(BlobStreams, SideFilesKeepTheirSizeAndRefuseMissingFiles) {
  TempDir dir;
  {
    MFileStreamBinaryOut out(dir.WideFile("side.bin"));
    ASSERT_TRUE(out.IsOpen());
    out.Write("abcdef", 6);
    out.BeginBits();
    out.WriteBool(true);
    out.EndBits();
    // Six bytes of text and one four-byte word for the single flag. The size must be right while
    // the file is open and remain available after Close.
    EXPECT_EQ(out.GetSize(), 10);
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(out.GetSize(), 10);
  }
  MFileStreamBinaryIn in(dir.WideFile("side.bin"));
  EXPECT_EQ(in.GetSize(), 10);
  char buffer[16];
  EXPECT_EQ(in.Read(buffer, 16), 10);
  EXPECT_THROW(MFileStreamBinaryIn(dir.WideFile("absent")), VyrSDK::FileIO::MSAXError::MFileOpenRead);
  // Opening this device works but writing to it fails for lack of space, so the failure has to
  // show in Close at the latest. Without the device the check is passed over.
  MFileStreamBinaryOut full(L"/dev/full");
  if (full.IsOpen()) {
    const std::string big(1 << 16, 'x');
    full.Write(big.data(), static_cast<int>(big.size()));
    EXPECT_FALSE(full.Close());  // the write error is not hidden
  }
}

struct BlobExtent {
  uint32_t Offset;
  uint32_t Size;
};

// Three blobs in one entry: 100 bytes, exactly one buffer, and 40,000 bytes in one write.
std::vector<BlobExtent> WriteThreeBlobs(MZipArchive& archive, const std::string& bytes,
                                        bool& finished) {
  std::vector<BlobExtent> extents;
  MSAXBlobFileInfo storage(&archive, "blob_0001", -1,
                           std::make_shared<VyrSDK::FileIO::Encryption::MSAXEncryptorDummy>());
  size_t at = 0;
  for (uint32_t size : {100u, 16384u, 40000u}) {
    // Marks where the next blob starts in the shared entry; the offsets become 0, 100 and 16484.
    storage.BeginBlob();
    MSAXBlobWrite blob(&storage);
    blob.GetStream()->Write(bytes.data() + at, static_cast<int>(size));
    EXPECT_TRUE(blob.Close());
    extents.push_back({blob.GetOffset(), blob.GetSize()});
    EXPECT_EQ(blob.GetName(), "blob_0001");
    at += size;
  }
  // Handed back through the parameter because the return value carries the extents. If a write
  // throws, the caller's value stays as it was.
  finished = storage.Finish();
  return extents;
}

TEST(ZipBlobEntries, BlobsShareAnEntryAndReadBackWithinTheirExtent) {
  TempDir dir;
  const std::string bytes = TestBytes(100 + 16384 + 40000, 21, false);
  std::vector<BlobExtent> extents;
  {
    MZipArchive archive(true);
    ASSERT_TRUE(archive.OpenWrite(dir.WideFile("b.zip").c_str()));
    bool finished = false;
    extents = WriteThreeBlobs(archive, bytes, finished);
    EXPECT_TRUE(finished);
    ASSERT_TRUE(archive.Close());
  }
  ASSERT_EQ(extents.size(), 3u);
  EXPECT_EQ(extents[1].Offset, 100u);
  EXPECT_EQ(extents[2].Offset, 16484u);
  EXPECT_EQ(extents[2].Size, 40000u);

  MSAXZipBlobSource source(dir.WideFile("b.zip"));
  const auto decryptor = std::make_shared<VyrSDK::FileIO::Encryption::MSAXDecryptorDummy>();
  const auto readBlob = [&](uint32_t offset, uint32_t size, int ask) {
    MSAXBlobRead blob(source.OpenStorage("blob_0001", offset, size, decryptor));
    std::string out(static_cast<size_t>(ask), '\0');
    const int n = blob.GetStream()->Read(out.data(), ask);
    // A negative result would become a huge size, so it counts as nothing read.
    out.resize(static_cast<size_t>(std::max(n, 0)));
    EXPECT_EQ(blob.GetStream()->Read(out.data(), 1), 0);  // nothing beyond the blob
    return out;
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass starts behind the window: reopen
    SCOPED_TRACE(pass);
    EXPECT_EQ(readBlob(0, 100, 1000), bytes.substr(0, 100));
    EXPECT_EQ(readBlob(100, 16384, 20000), bytes.substr(100, 16384));
    EXPECT_EQ(readBlob(16484, 40000, 50000), bytes.substr(16484, 40000));
  }
  // A blob inside the buffered window: exactly its own bytes.
  EXPECT_EQ(readBlob(30, 20, 100), bytes.substr(30, 20));
  // A zero-size blob after a partly read one delivers nothing of it.
  {
    // Leaves 16374 bytes of this blob unread, so the source is not at offset 16484 when the empty
    // blob there is opened.
    MSAXBlobRead first(source.OpenStorage("blob_0001", 100, 16384, decryptor));
    char some[10];
    ASSERT_EQ(first.GetStream()->Read(some, 10), 10);
  }
  EXPECT_EQ(readBlob(16484, 0, 100), "");
  EXPECT_THROW(source.OpenStorage("blob_0009", 0, 1, decryptor),
               VyrSDK::FileIO::MZipArchiveError::MFileNotFound);
}

TEST(ZipBlobEntries, AWriteErrorOfTheEntryIsReported) {
  MZipArchive archive(false);
  if (!archive.OpenWrite(L"/dev/full")) GTEST_SKIP() << "/dev/full is not available";
  const std::string bytes = TestBytes(100 + 16384 + 40000, 22, false);
  // Starts as true, so the test passes only if Finish reports the failure or the exception below
  // is caught.
  bool finished = true;
  try {
    WriteThreeBlobs(archive, bytes, finished);
  } catch (const VyrSDK::FileIO::MZipArchiveError::MInflate&) {
    finished = false;  // the error surfaced while writing; just as good
  }
  EXPECT_FALSE(finished);
  EXPECT_FALSE(archive.Close());
}

}  // namespace
}  // namespace VyrSAX
