#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "documents/SAXPersist.h"
#include "documents/SAXWriterCore.h"
#include "platform/FileReplacement.h"

namespace VyrSAX {

class MSAXWriter {
 protected:
  std::unique_ptr<SAXWriterBase> m_Core;
  std::wstring m_TargetPath;
  std::wstring m_WorkingPath;
  // The working file of a file save; null for a stream, or a save a derived
  // writer makes in place.
  std::unique_ptr<Vorpex::Platform::MFileReplacement> m_Replacement;
  bool m_Finished = false;
};

// Saves one document. A file save writes to a working file beside the target
// (".<target name>.<6 random characters>~vxw", private to the user; see
// platform/FileReplacement.h) and, only when FinishSimpleSave succeeded,
// flushes it to disk, renames it over the target and flushes the folder. A
// failed or abandoned save leaves the previous file as it was and removes
// its working file (and the journal an SQLite container kept beside it);
// working files of killed saves of the same target go at its next save.
//
// A complete save: OpenWithLevel (path, level, -1, true), the root object's
// Write, FinishSimpleSave. Element, text and blob operations before the
// first open fail (false or null).
class SAXWriter : public ISAXWriter, public MSAXWriter {
 public:
  explicit SAXWriter(std::shared_ptr<ISAXContext> context = nullptr);
  // Does not finish a save; removes the working file of an unfinished one.
  ~SAXWriter() override;
  SAXWriter(const SAXWriter&) = delete;
  SAXWriter& operator=(const SAXWriter&) = delete;

  void SetTextEncoding(int mode) override;
  void SetRootElementName(const std::wstring& name) override;
  void SetNamespacePrefix(const std::wstring& prefix) override;
  void SetNamespaceURI(const std::wstring& uri) override;
  bool Open(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor, int compression,
            bool alternativeSignatures) override;
  // False for a level that has no encryptor.
  bool OpenWithLevel(const std::wstring& path, uint32_t encryptionLevel, int compression,
                     bool alternativeSignatures) override;
  void SetContext(std::shared_ptr<ISAXContext> context) override;
  std::shared_ptr<ISAXContext> GetContext() override;
  std::wstring GetFileName() override { return m_TargetPath; }
  bool OpenXml(const std::wstring& path) override;
  bool OpenXmlStream(std::ostream* stream) override;
  // Closes the root element and the container, checks the references
  // (MMissingReference, 536) and moves the working file onto the target.
  // False when closing fails; a flush to disk or a move that fails raises
  // MSAXError::MFileWrite (535) naming the target with the system's reason.
  // Either way the target is unchanged. Errors the container raises pass
  // through, after the working file was removed.
  bool FinishSimpleSave() override;
  bool StartElement(const std::wstring& name) override;
  bool EndElement(const std::wstring& name) override;
  bool WriteReference(const std::wstring& name, const ISAXReference* object) override;
  bool WriteId(const ISAXReference* object) override;
  void GetId(const ISAXReference* object, uint32_t& id) override;
  ISAXBlobWrite* CreateBlob(const std::string& name) override;
  ISAXBlobWrite* CreateBlob() override;
  bool HasSeparateBlobStore() override;
  std::shared_ptr<ISAXEncryptor> GetEncryptor() override;
  void SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) override;
  bool WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) override;
  bool WriteTextElement(const std::wstring& name, const std::wstring& text) override;
  bool WriteDouble(double value, int precision, bool fixed) override;
  bool WriteFloat(float value, int precision, bool fixed) override;
  bool WriteText(const std::wstring& text) override;
  bool WriteAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetReplacementChar(wchar_t replacement) override;
  bool WriteValueText(const std::wstring& text) override;

  void WriteRootStart();
  bool WriteRootEnd();

  // Checks the target (an existing one must be writable) and chooses the
  // working file. MWrongContextForSimpleSAXSave (526) with an incremental
  // database context; false when the target cannot be written.
  bool PrepareSimpleSave(const std::wstring& path);

 private:
  bool PrepareWorkingPath(const std::wstring& path);
  void DiscardWorkingFile() { m_Replacement.reset(); }
  bool Settable() { return m_Core->GetContainer() == nullptr; }
  // Before the first open there is none: element and blob operations then fail.
  ISAXWriterImp* Container() { return m_Core->GetContainer(); }
};

}  // namespace VyrSAX
